#pragma once

namespace brannix {

// Kind of a download item; the values reach the page and the folder database.
enum DownType { dtFile = 0, dtFolder = 1, dtUrl = 2, dtUrlFd = 3 };

}  // namespace brannix
