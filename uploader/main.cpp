/*
 * Entry point: runs runShell with quorelProfile() and the command line.
 */
#include "shell/app/ShellMain.h"
#include "uploader/channel/QuorelProfile.h"

int main(int argc, char** argv)
{
    return runShell(quorel::quorelProfile(), argc, argv);
}
