#pragma once

#include <cstddef>
#include <memory>
#include <string>

// An incremental digest: fed with update(), finished once with toString().
class DataCrypto {
public:
    virtual ~DataCrypto() = default;
    virtual void update(const unsigned char* input, std::size_t length);
    virtual std::string toString() = 0;

    // "sha1" and "crc" (any letter case) choose those digests; any other text MD5.
    static std::unique_ptr<DataCrypto> create(const std::string tp);
};
