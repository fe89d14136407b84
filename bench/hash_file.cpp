// Hashes one file with CryptoCalculator and prints "<digest> <seconds>".
#include <chrono>
#include <cstdio>
#include <string>

#include "core/hash/CryptoCalculator.h"

// Times one calc call over the file in argv[1], with argv[2] or "md5" as the type, taking the
// digest from the entComplete signal; exit status 2 without a file argument, 1 when no digest
// arrived.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [md5|sha1|crc]\n", argv[0]);
        return 2;
    }
    const std::string tp = argc > 2 ? argv[2] : "md5";
    std::string digest;
    CryptoCalculator calc;
    // Connected before calc so that a digest the call emits is caught; an empty digest at the end
    // gives exit status 1.
    calc.entComplete.connect([&digest](std::string d) { digest = d; });
    const auto start = std::chrono::steady_clock::now();
    calc.calc(argv[1], tp);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%s %.4f\n", digest.c_str(), took.count());
    return digest.empty() ? 1 : 0;
}
