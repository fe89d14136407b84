#include "core/io/File.h"

#include <algorithm>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/iostreams/copy.hpp>
#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/device/back_inserter.hpp>
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>

#include "core/io/MemFile.h"
#include "core/util/UnitConvert.h"

namespace Vantor {
namespace IO {

namespace {

std::shared_ptr<MemFile> memFileWith(const char* data, std::size_t len)
{
    auto file = std::make_shared<MemFile>();
    file->Open();
    file->Write(data, 1, len);
    return file;
}

}  // namespace

File::File() : m_Buffer(new char[m_BufferLen]) {}

File::~File()
{
    Close();
}

std::int64_t File::file_size(const std::string& s)
{
    return static_cast<std::int64_t>(boost::filesystem::file_size(s));
}

std::string File::file_len(const std::string& v)
{
    return UnitConvert::toUnit(file_size(v));
}

std::shared_ptr<MemFile> File::read_all(const std::string& path)
{
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return nullptr;
    std::fseek(in, 0, SEEK_END);
    const long size = std::ftell(in);
    std::fseek(in, 0, SEEK_SET);
    std::vector<char> bytes(static_cast<std::size_t>(std::max(size, 0L)), '\0');
    std::fread(bytes.data(), 1, bytes.size(), in);
    std::fclose(in);
    std::shared_ptr<MemFile> file = memFileWith(bytes.data(), bytes.size());
    file->Seek(0, 0);
    return file;
}

std::shared_ptr<MemFile> File::gunzip(const char* path)
{
    const std::shared_ptr<MemFile> packed = read_all(path);
    if (!packed) return nullptr;
    namespace io = boost::iostreams;
    io::filtering_istream in;
    in.push(io::gzip_decompressor());
    in.push(io::array_source(reinterpret_cast<const char*>(packed->GetBuffer(false)),
                             static_cast<std::size_t>(packed->Size())));
    std::vector<char> out;
    io::copy(in, io::back_inserter(out));
    return memFileWith(out.data(), out.size());
}

bool File::WriteAll(const char* path, shared_chars data, const long& len)
{
    return writeBytes(path, data.get(), static_cast<std::size_t>(std::max(len, 0L)));
}

bool File::WriteAll(const char* path, const std::string& data)
{
    return writeBytes(path, data.data(), data.size());
}

bool File::writeBytes(const char* path, const char* data, std::size_t len)
{
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) return true;
    std::fwrite(data, 1, len, out);
    std::fclose(out);
    return true;
}

bool File::Open(const std::string& path)
{
    Close();
    m_FilePath = path;
    m_HFile = std::fopen(path.c_str(), "rb");
    return m_HFile != nullptr;
}

bool File::Seek(const long& pos, const int& origin)
{
    return m_HFile != nullptr && std::fseek(m_HFile, pos, origin) == 0;
}

bool File::Read()
{
    m_ReadedLength = m_HFile ? std::fread(m_Buffer.get(), 1, m_BufferLen, m_HFile) : 0;
    return m_ReadedLength > 0;
}

std::size_t File::Read(const int& readLen, char* buf, int bufLen)
{
    if (bufLen <= 0) return 0;
    std::fill(buf, buf + bufLen, '\0');
    const int wanted = std::min(readLen, bufLen);
    if (m_HFile == nullptr || wanted <= 0) return 0;
    return std::fread(buf, 1, static_cast<std::size_t>(wanted), m_HFile);
}

void File::Close()
{
    if (m_HFile != nullptr) std::fclose(m_HFile);
    m_HFile = nullptr;
}

}  // namespace IO
}  // namespace Vantor
