/*
 * Runs the shell with this downloader's profile and returns its exit code.
 */
#include "downloader/channel/BrannixProfile.h"
#include "shell/app/ShellMain.h"

int main(int argc, char** argv)
{
    return runShell(brannix::brannixProfile(), argc, argv);
}
