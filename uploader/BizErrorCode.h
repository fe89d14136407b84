#pragma once

namespace quorel {

// Error codes of the uploader's "post_error" and "md5_error" events; the values reach the page
// and never change.
enum BizErrorCode : unsigned short {
    errPost = 0,         // the block was not accepted
    errRecv = 1,         // receiving the answer failed
    errReadFileLoc = 2,  // the local file cannot be opened or read
    errUnValidate = 3,   // a command value of a wrong kind or out of range ("post_file" "lenSvr")
    errSizeMax = 4,      // the file is larger than a limit
    errSizeZero = 5,     // the file is empty
    errOpended = 6,      // never sent; kept so that the numbers after it stay
    errFdChildMax = 7,   // the folder holds more files and folders than allowed
    errFdSizeMax = 8,    // the folder is larger than allowed
    errFdFileMax = 9,    // a file of the folder is larger than allowed
    errFdCountMax = 10,  // the folder holds more files than allowed
    errSvr = 11,         // status 500, or an answer that is not JSON
    errConnectSvr = 12,  // the server cannot be reached
    errTimeout = 13,     // a stall, a transfer below the speed floor or a connect time-out
    errUrlNotFount = 14, // libcurl reported a remote file not found
    errMd5NotMatch = 15, // the server's block digest differs
    errReadFiles = 16,   // a folder's files cannot be listed, read or recorded
};

}  // namespace quorel
