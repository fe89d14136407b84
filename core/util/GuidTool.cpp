#include "core/util/GuidTool.h"

#include <algorithm>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

std::string GuidTool::gen(bool igoSeparator)
{
    // One Mersenne twister per thread, seeded from the system's random source on first use.
    thread_local boost::uuids::random_generator_mt19937 generator;
    std::string text = boost::uuids::to_string(generator());
    if (igoSeparator)
        text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    return text;
}

std::string GuidTool::create(bool igoSeparator)
{
    return gen(igoSeparator);
}
