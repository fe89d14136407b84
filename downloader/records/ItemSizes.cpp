/*
 * Reads an item command's four sizes through IntMember and refuses the item when any of them is of
 * a wrong kind or out of range. Only after all four are read is each length compared with the
 * configuration's file-size limit.
 */
#include "downloader/records/ItemSizes.h"

#include <limits>

#include "downloader/channel/AppConfig.h"
#include "engine/command/IntMember.h"

namespace brannix {

namespace {

constexpr std::int64_t kNoMax = std::numeric_limits<std::int64_t>::max();

IntMember length(const Json::Value& v, const char* key)
{
    // Lengths accept a number or decimal text from 0 up to the largest 64-bit value.
    return IntMember::read(v, key, 0, kNoMax, IntMember::Text::Decimal);
}

bool readable(const IntMember& m)
{
    // Any other state, such as a wrong kind or a value out of range, makes the member unreadable.
    return m.state() == IntMember::State::Absent || m.state() == IntMember::State::Value;
}

}  // namespace

ItemSizes ItemSizes::read(const Json::Value& v, bool encrypt, const AppConfig& cfg)
{
    const IntMember lenSvr = length(v, "lenSvr");
    const IntMember lenSvrSec = length(v, "lenLocSec");
    const IntMember lenLoc = length(v, "lenLoc");
    const IntMember blockSize = IntMember::read(v, "blockSize", 0, std::numeric_limits<int>::max());

    ItemSizes sizes;
    if (!readable(lenSvr) || !readable(lenSvrSec) || !readable(lenLoc) || !readable(blockSize)) {
        // On this refusal every size stays 0, because the sizes are returned before any value is
        // copied in.
        sizes.refusal = errReadCfg;
        return sizes;
    }
    sizes.lenSvr = lenSvr.value();
    sizes.lenSvrSec = lenSvrSec.value();
    sizes.lenLoc = lenLoc.value();
    sizes.blockSize = static_cast<int>(blockSize.value());
    // A size-limit refusal still returns the sizes that were read, unlike errReadCfg.
    if (cfg.fileSizeMax(sizes.lenSvr) || cfg.fileSizeMax(sizes.lenLoc) || (encrypt && cfg.fileSizeMax(sizes.lenSvrSec)))
        sizes.refusal = errSizeMax;
    return sizes;
}

}  // namespace brannix
