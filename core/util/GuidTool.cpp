#include "core/util/GuidTool.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

std::string GuidTool::gen(bool igoSeparator)
{
    // One Mersenne twister per thread, seeded from the system's random source on first use.
    thread_local boost::uuids::random_generator_mt19937 generator;
    static const char kDigits[] = "0123456789abcdef";
    const boost::uuids::uuid id = generator();
    // Written digit by digit (a folder's scan makes one per file): the canonical form puts a
    // dash after the 4th, 6th, 8th and 10th byte.
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (!igoSeparator && (i == 4 || i == 6 || i == 8 || i == 10)) text += '-';
        text += kDigits[id.data[i] >> 4];
        text += kDigits[id.data[i] & 0x0f];
    }
    return text;
}

std::string GuidTool::create(bool igoSeparator)
{
    return gen(igoSeparator);
}
