#pragma once

#include <cstddef>
#include <string>

// Growth for texts of tens of megabytes written piece by piece (a folder's description). Each
// 4 KiB page a process touches for the first time costs a fault, and on virtual machines a
// fault is dear; a text that doubles its storage as it grows touches about twice its size in
// fresh pages and copies itself each time. Here the first storage is large at once (64 MiB of
// address space: its pages take memory only once written), so that most texts never move, and
// each storage asks the kernel for huge pages (2 MiB, one fault each) where it supports them;
// elsewhere it is plain storage.
class LargeText {
public:
    // Makes sure `room` more bytes fit in `text` without a new storage; when they do not, the
    // text moves to a storage of at least twice its capacity (and at least `room` more).
    static void reserveRoom(std::string& text, std::size_t room);

private:
    // Asks for huge pages over the whole pages inside [data, data + size).
    static void adviseHugePages(char* data, std::size_t size);
};
