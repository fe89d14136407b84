#include "shell/ShellMain.h"
#include "uploader/QuorelProfile.h"

int main(int argc, char** argv)
{
    return runShell(quorel::quorelProfile(), argc, argv);
}
