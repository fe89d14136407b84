#pragma once

// Block sizes of both programs: blocks are read and written through mappings, which start
// only at multiples of the page size.
class BlockSize {
public:
    static constexpr int kDefault = 1048576;

    // `value` when it is positive and a multiple of the page size; otherwise kDefault, with a
    // log line naming the configuration key.
    static int checked(int value, const char* key);
};
