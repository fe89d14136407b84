/*
 * Decrypts an encrypted download into a temporary file beside it, and replaces the original only
 * on commit. dec checks the layout, removes any earlier temp file, maps the source and a target of
 * the plain length, and copies block by block through SecDataReader and SecDataWriter. Any failure
 * or exception deletes the temp file. commit renames the temp file over the original and syncs the
 * folder; the destructor removes a temp file that was never committed, so dec must precede commit.
 */
#include "downloader/jobs/decrypt/FileDecrypt.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <utility>

#include <boost/filesystem.hpp>

#include "core/io/Directory.h"
#include "core/io/FilePart.h"
#include "core/io/MapFileReader.h"
#include "core/io/MapFileWriter.h"
#include "core/util/GuidTool.h"
#include "core/util/LogText.h"
#include "downloader/jobs/decrypt/SecDataReader.h"
#include "downloader/jobs/decrypt/SecDataWriter.h"

namespace brannix {

namespace {

constexpr int kAesBlock = 16;
constexpr std::size_t kTempNameLength = 6;

void removeQuietly(const std::string& path)
{
    boost::system::error_code ec;
    boost::filesystem::remove(path, ec);
}

}  // namespace

FileDecrypt::FileDecrypt(const std::string& key, Vantor::IO::ChosenFolder folder, std::int64_t windowSize)
    : m_key(key), m_folder(std::move(folder)), m_windowSize(windowSize)
{
}

FileDecrypt::~FileDecrypt()
{
    discard();
}

bool FileDecrypt::validLayout(std::int64_t lenSvr, std::int64_t lenSvrSec, int blockSize)
{
    // For example, lenSvr 100, lenSvrSec 112 and blockSize 4096 pass. A blockSize of 100 fails as
    // it is not a multiple of 16, and a lenSvrSec below lenSvr fails.
    return blockSize > 0 && blockSize % kAesBlock == 0 && lenSvr >= 0 && lenSvrSec >= lenSvr;
}

std::int64_t FileDecrypt::windowStart(std::int64_t pos)
{
    // Rounds pos down to a multiple of kWindowAlign.
    return pos - pos % kWindowAlign;
}

std::int64_t FileDecrypt::windowLength(std::int64_t windowSize, std::int64_t local, std::int64_t len)
{
    // At least windowSize, and longer when the range starting at local runs past it.
    return std::max(windowSize, local + len);
}

bool FileDecrypt::windowHolds(const std::shared_ptr<FilePart>& window, std::int64_t pos, std::int64_t len)
{
    if (!window || window->getData() == nullptr) return false;
    const std::int64_t start = window->getPos();
    // True only when [pos, pos+len) lies wholly inside a mapped window.
    return pos >= start && pos + len <= start + static_cast<std::int64_t>(window->getLength());
}

DecryptResult FileDecrypt::dec(const std::string& pathLoc, std::int64_t lenSvr, std::int64_t lenSvrSec,
                               int blockSize)
{
    // Each dec starts with no leftover temp file from an earlier call.
    discard();
    if (!validLayout(lenSvr, lenSvrSec, blockSize)) return DecryptResult::badLayout;
    DecryptResult result = DecryptResult::readFailed;
    try {
        result = decryptInto(pathLoc, lenSvr, lenSvrSec, blockSize);
    } catch (const std::exception& e) {
        std::cerr << "decryption failed: " << LogText::clip(e.what()) << std::endl;
    } catch (...) {
        std::cerr << "decryption failed by an unknown exception" << std::endl;
    }
    // Only an ok result keeps the temp file for commit.
    if (result != DecryptResult::ok) discard();
    return result;
}

DecryptResult FileDecrypt::decryptInto(const std::string& pathLoc, std::int64_t lenSvr, std::int64_t lenSvrSec,
                                       int blockSize)
{
    m_pathLoc = pathLoc;
    MapFileReader source;
    // A source shorter than lenSvrSec is refused before any temp file exists.
    if (!source.open(pathLoc) || source.getLength() < lenSvrSec) {
        std::cerr << "decryption: cannot read the encrypted file " << LogText::clip(pathLoc) << std::endl;
        return DecryptResult::readFailed;
    }
    m_pathTemp = tempPathBeside(pathLoc);
    MapFileWriter target;
    // The plain length set here is what getLength returns for the final byte-count check.
    target.setLength(lenSvr);
    if (!target.open(m_folder, m_pathTemp)) {
        std::cerr << "decryption: cannot create the plain file beside " << LogText::clip(pathLoc) << std::endl;
        // A lack of space is reported as diskFull so the caller can tell it apart from read
        // failures.
        return target.noSpace() ? DecryptResult::diskFull : DecryptResult::readFailed;
    }
    return decryptBlocks(source, target, lenSvrSec, blockSize) ? DecryptResult::ok : DecryptResult::readFailed;
}

bool FileDecrypt::decryptBlocks(MapFileReader& source, MapFileWriter& target, std::int64_t lenSvrSec, int blockSize)
{
    SecDataReader reader(m_key, m_windowSize);
    reader.init(source);
    SecDataWriter writer(m_windowSize);
    writer.init(target);
    // Ceiling division: lenSvrSec 10000 with blockSize 4096 gives 3 blocks.
    const std::int64_t count = (lenSvrSec + blockSize - 1) / blockSize;
    for (std::int64_t i = 0; i < count; ++i) {
        const auto bytes = reader.read(i, blockSize);
        if (!bytes || !writer.write(bytes->data(), bytes->size())) return false;
    }
    reader.free();
    // The writer must have produced exactly lenSvr bytes; any more or fewer fails the decryption.
    return writer.free() && writer.written() == target.getLength();
}

bool FileDecrypt::commit()
{
    // Nothing is committed unless the last dec succeeded.
    if (m_pathTemp.empty()) return false;
    boost::system::error_code ec;
    boost::filesystem::rename(m_pathTemp, m_pathLoc, ec);
    if (ec) {
        std::cerr << "decryption: cannot replace " << LogText::clip(m_pathLoc) << ": " << ec.message() << std::endl;
        // A failed rename removes the temp file and leaves the original file in place.
        discard();
        return false;
    }
    // Cleared so that neither discard nor the destructor removes the renamed file.
    m_pathTemp.clear();
    // The page hears of the plain file only once the rename is durable too.
    if (!Vantor::IO::Directory::syncFolderOf(m_pathLoc)) {
        std::cerr << "decryption: cannot make the rename of " << m_pathLoc << " durable" << std::endl;
        return false;
    }
    return true;
}

// A short random name in the folder of `pathLoc` that no file holds yet.
std::string FileDecrypt::tempPathBeside(const std::string& pathLoc)
{
    const std::string folder = boost::filesystem::path(pathLoc).parent_path().string();
    std::string path;
    do {
        // Six characters of a generated id; the loop draws again while a file of that name exists.
        const std::string name = GuidTool::gen(true).substr(0, kTempNameLength);
        path = folder.empty() ? name : Vantor::IO::Directory::pathCombin(folder, name);
    } while (boost::filesystem::exists(path));
    return path;
}

void FileDecrypt::discard()
{
    // Errors from the removal are ignored, and the path is cleared either way.
    if (!m_pathTemp.empty()) removeQuietly(m_pathTemp);
    m_pathTemp.clear();
}

}  // namespace brannix
