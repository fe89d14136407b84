// Fuzzes quorel's command handling: each input is a page's session, one command text per line,
// handed to a real UploaderNat whose events are collected and checked (CommandFuzz). Paths are
// confined to a scratch folder; the hash and upload stages the commands start run to their end
// (no network: an upload fails at its first request) before the next input. No window exists,
// so the dialog and paste commands only apply their configuration.

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>

#include "fuzz/CommandFuzz.h"
#include "shell/app/CurlGlobal.h"
#include "uploader/channel/UploaderNat.h"

namespace {

CommandFuzz* harness = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A failing command writes one line to std::cerr; millions of them would drown the fuzzer's.
    std::cerr.rdbuf(nullptr);
    static const CurlGlobal curl;
    harness = new CommandFuzz("quorel");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    harness->run(std::make_shared<quorel::UploaderNat>(), data, size);
    return 0;
}
