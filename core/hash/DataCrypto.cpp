/*
 * Gives the base digest an update that ignores its input, and picks the concrete digest from a
 * name compared without regard to letter case.
 */
#include "core/hash/DataCrypto.h"

#include <boost/algorithm/string/predicate.hpp>

#include "core/hash/CrcCrypto.h"
#include "core/hash/Md5Crypto.h"
#include "core/hash/Sha1Crypto.h"

void DataCrypto::update(const unsigned char*, std::size_t) {}

std::unique_ptr<DataCrypto> DataCrypto::create(const std::string tp)
{
    if (boost::iequals(tp, "sha1")) return std::make_unique<Sha1Crypto>();
    if (boost::iequals(tp, "crc")) return std::make_unique<CrcCrypto>();
    return std::make_unique<Md5Crypto>();
}
