#pragma once

#include <cstddef>
#include <string>

// Growth for texts of tens of megabytes written piece by piece (a folder's description). Each
// 4 KiB page a process touches for the first time costs a fault, and on virtual machines a
// fault is dear: a text that doubles its storage as it grows touches twice its size in fresh
// pages. Here each new storage asks the kernel for huge pages (2 MiB, one fault each) where it
// supports them (elsewhere it is plain storage), and grows by half, so that the old and the new
// storage together stay near twice the text.
class LargeText {
public:
    // Makes sure `room` more bytes fit in `text` without a new storage; when they do not, the
    // text moves to a storage of at least one and a half times its capacity (and at least
    // `room` more).
    static void reserveRoom(std::string& text, std::size_t room);

private:
    // Asks for huge pages over the whole pages inside [data, data + size).
    static void adviseHugePages(char* data, std::size_t size);
};
