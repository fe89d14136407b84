// Fuzzes brannix's command handling: each input is a page's session, one command text per line,
// handed to a real DownNat whose events are collected and checked (CommandFuzz). Paths are
// confined to a scratch folder; the downloads the commands start run to their end (no network:
// a block request fails at once) before the next input.

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>

#include "fuzz/CommandFuzz.h"
#include "shell/app/CurlGlobal.h"
#include "downloader/channel/DownNat.h"

namespace {

CommandFuzz* harness = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A failing command writes one line to std::cerr; millions of them would drown the fuzzer's.
    std::cerr.rdbuf(nullptr);
    static const CurlGlobal curl;
    harness = new CommandFuzz("brannix");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    harness->run(std::make_shared<brannix::DownNat>(), data, size);
    return 0;
}
