#pragma once

namespace brannix {

// Failure codes of downloads, sent to the page as "code" of "down_error"; the values are fixed.
// Several names are quorel's too, with other numbers: each program's page reads its own table.
enum ErrorCode : unsigned short {
    errPost = 0,            // a transfer failed (send, unexpected answer, other status)
    errRecv = 1,            // receiving the answer failed
    errReadFileLoc = 2,     // the local file cannot be created, written or read
    errSizeMax = 4,         // the file is larger than allowed
    errUrlEmpty = 5,        // the item has no address
    errDbEmpty = 6,         // the folder's database is missing
    errFdEmpty = 7,         // the download folder cannot be created
    errQueryFailure = 8,    // probing the address failed
    errChildSizeMax = 9,    // a file of the folder is larger than allowed
    errConnectSvr = 11,     // the proxy cannot be found or used
    errUrlNotFount = 12,    // never sent; a folder counts it among network failures
    errSvrError = 13,       // a request failed: error status, stall, time-out, wrong answer
    errReadCfg = 14,        // the block database cannot be read or created
    errDiskFull = 15,       // the disk has no room for the file
    errNameEmpty = 16,      // the file has no local name
    errLenSvrUnMatch = 17,  // the server's file changed size or version
    errSameFile = 18,       // the item is marked as existing already
    errPathNotFound = 19,   // the download folder is missing
    errAccessDenied = 20,   // the download folder may not be written
    errDigestMismatch = 21, // the whole file's MD5 is not the "md5" the item gave
};

}  // namespace brannix
