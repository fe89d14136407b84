#pragma once

#include "shell/app/ProgramProfile.h"

// Runs one program: single-instance lock, libcurl, the Qt application with its hidden window and
// tray icon, and the WebSocket server on the port of the command line. Returns the exit code.
int runShell(const ProgramProfile& profile, int argc, char** argv);
