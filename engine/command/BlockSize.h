#pragma once

// Block sizes of both programs: positive multiples of the page size, so that every block starts
// on a page boundary (quorel's block reader, OffsetBlockReader, reads from page boundaries only).
class BlockSize {
public:
    static constexpr int kDefault = 1048576;

    // `value` when it is positive and a multiple of the page size; otherwise kDefault, with a
    // log line naming the configuration key.
    static int checked(int value, const char* key);
};
