/*
 * Serves data-folder files for both download routes, each of which finds a pathSvr and calls
 * serveFile. serveFile resolves the name through ConfinedFolder and swaps in an encrypted copy
 * when downloads are encrypted. It leaves byte ranges to RangeAnswer. The copies live under the
 * hidden .state folder, which ConfinedFolder refuses as a request name. They are made under a
 * mutex, so two requests never build one at the same moment.
 */
#include "server/reference/DownloadFiles.h"

#include <filesystem>
#include <system_error>

#include <sys/stat.h>

#include "server/contract/RangeAnswer.h"

namespace refserver {

namespace fs = std::filesystem;

using contract::RangeAnswer;
using contract::Reply;

const std::string DownloadFiles::kPrefix = "/files/";
const std::string DownloadFiles::kFolder = "/folder";

DownloadFiles::DownloadFiles(const ConfinedFolder& data, const contract::KeyCipher& cipher, bool encrypt)
    : m_data(data), m_encrypt(encrypt), m_encryptor(cipher),
      m_copies((fs::path(data.root()) / ".state" / "encrypted").string()) {}

Reply DownloadFiles::serve(const contract::ReceivedRequest& request) {
    // path() keeps the percent-encoding, so the "/files/" prefix is cut first and the rest
    // decoded; e.g. "/files/a%20b.txt" gives "a b.txt".
    return serveFile(contract::urlDecode(request.path().substr(kPrefix.size())), request);
}

Reply DownloadFiles::serveFolderFile(const contract::ReceivedRequest& request) {
    const auto header = request.header("pathSvr");
    // A missing header gives an empty name, which existingFile refuses, so the reply is
    // notFound().
    return serveFile(header ? contract::urlDecode(*header) : std::string(), request);
}

Reply DownloadFiles::serveFile(const std::string& pathSvr, const contract::ReceivedRequest& request) {
    const auto path = m_data.existingFile(pathSvr);
    if (!path)
        return RangeAnswer::notFound();
    const auto answer = RangeAnswer::of(m_encrypt ? encryptedCopy(*path, pathSvr) : *path, request);
    return answer ? answer->reply() : RangeAnswer::notFound();
}

// A copy is named by the file's name, size and change time, so a file written again gets a
// new copy; the copies of its earlier versions are removed.
std::string DownloadFiles::encryptedCopy(const std::string& path, const std::string& pathSvr) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        throw std::system_error(errno, std::generic_category(), "stat " + path);
    const std::string stem = contract::KeyCipher::md5Hex(pathSvr);
    // E.g. size 4096 with change time 12 seconds and 5 nanoseconds gives "<stem>-4096-12.5".
    const std::string copy = m_copies + "/" + stem + "-" + std::to_string(status.st_size) + "-" +
                             std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
    std::lock_guard<std::mutex> lock(m_copyMt);
    std::error_code error;
    // The check runs under the lock, so a request that waited here finds the copy the one before
    // it made.
    if (fs::is_regular_file(copy, error))
        return copy;
    fs::create_directories(m_copies);
    // Every name starting with the stem and '-' goes: copies of earlier versions and any leftover
    // ".tmp".
    for (const auto& entry : fs::directory_iterator(m_copies))
        if (entry.path().filename().string().rfind(stem + "-", 0) == 0)
            fs::remove(entry.path(), error);
    const std::string temporary = copy + ".tmp";
    m_encryptor.encryptFile(path, temporary, kEncryptBlock);
    // The copy is written under ".tmp" and then renamed, so the final name appears only after
    // encryption finished.
    fs::rename(temporary, copy);
    return copy;
}

}  // namespace refserver
