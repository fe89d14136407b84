#include "downloader/BrannixProfile.h"
#include "shell/ShellMain.h"

int main(int argc, char** argv)
{
    return runShell(brannix::brannixProfile(), argc, argv);
}
