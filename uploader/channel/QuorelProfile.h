#pragma once

#include "shell/app/ProgramProfile.h"

namespace quorel {

// The upload companion's texts, lock file, default port and dispatcher.
ProgramProfile quorelProfile();

}  // namespace quorel
