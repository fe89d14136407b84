#pragma once

#include "shell/app/ProgramProfile.h"

namespace brannix {

// The download companion's texts, lock file, default port, logging and dispatcher.
ProgramProfile brannixProfile();

}  // namespace brannix
