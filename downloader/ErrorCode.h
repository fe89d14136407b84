#pragma once

namespace brannix {

// Failure codes of downloads, sent to the page as "code" of "down_error"; the values are fixed.
enum ErrorCode : unsigned short {
    errPost = 0,
    errRecv = 1,
    errReadFileLoc = 2,
    errSizeMax = 4,
    errUrlEmpty = 5,
    errDbEmpty = 6,
    errFdEmpty = 7,
    errQueryFailure = 8,
    errChildSizeMax = 9,
    errConnectSvr = 11,
    errUrlNotFount = 12,
    errSvrError = 13,
    errReadCfg = 14,
    errDiskFull = 15,
    errNameEmpty = 16,
    errLenSvrUnMatch = 17,
    errSameFile = 18,
    errPathNotFound = 19,
    errAccessDenied = 20,
    // The whole file's MD5 is not the "md5" the item gave.
    errDigestMismatch = 21,
};

}  // namespace brannix
