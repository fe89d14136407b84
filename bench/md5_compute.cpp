// MD5 computed on one 1 MiB buffer in memory, fed COUNT times (default 1024), by libcrypto (the
// file digests' MD5) and by Crypto++ in turn; prints "<libcrypto MB/s> <Crypto++ MB/s>".
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <cryptopp/md5.h>

#include "core/hash/Md5Crypto.h"

namespace {

constexpr std::size_t kBuffer = 1048576;

template <typename Feed>
double megabytesPerSecond(int count, Feed feed)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) feed();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return count * (kBuffer / 1e6) / took.count();
}

}  // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 1024;
    std::vector<unsigned char> buffer(kBuffer);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<unsigned char>(i * 131 + 7);

    Md5Crypto evp;
    const double libcrypto = megabytesPerSecond(count, [&] { evp.update(buffer.data(), buffer.size()); });
    const std::string evpDigest = evp.toString();

    CryptoPP::Weak::MD5 cryptopp;
    const double cryptoppRate = megabytesPerSecond(count, [&] { cryptopp.Update(buffer.data(), buffer.size()); });
    unsigned char digest[CryptoPP::Weak::MD5::DIGESTSIZE];
    cryptopp.Final(digest);

    std::printf("%.1f %.1f\n", libcrypto, cryptoppRate);
    return evpDigest.size() == 32 ? 0 : 1;
}
