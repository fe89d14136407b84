#include "downloader/database/FolderNames.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <boost/algorithm/string/trim.hpp>

namespace brannix {

namespace {

using Row = FolderNames::Row;

// The longest file name, in bytes, that Linux file systems take (NAME_MAX).
constexpr std::size_t kNameMax = 255;

// Completed rows first, then the rows an earlier pass kept, then the rest; row order within.
std::vector<Row*> servingOrder(std::vector<Row>& rows)
{
    std::vector<Row*> order;
    order.reserve(rows.size());
    for (Row& row : rows) order.push_back(&row);
    const auto rank = [](const Row* row) { return row->complete ? 0 : row->wasNamed ? 1 : 2; };
    std::stable_sort(order.begin(), order.end(), [&rank](const Row* a, const Row* b) { return rank(a) < rank(b); });
    return order;
}

void markRepeats(const std::vector<Row*>& order)
{
    std::unordered_set<std::string> served;
    served.reserve(order.size());
    for (Row* row : order) {
        const bool seen = !row->resource.empty() && !served.insert(row->resource).second;
        // A completed row is never a repeat: it would count twice as done.
        row->repeat = seen && !row->complete;
    }
}

void giveDistinctPaths(const std::vector<Row*>& order)
{
    // Every path a row holds or is given, with whether a row kept it already: a new number
    // never takes another row's name.
    std::unordered_map<std::string, bool> paths;
    paths.reserve(order.size());
    for (const Row* row : order) {
        if (!row->repeat && !row->pathLoc.empty()) paths.emplace(row->pathLoc, false);
    }
    // Per path that met another, the next number to try: a thousand equal names cost a
    // thousand lookups, not a million.
    std::unordered_map<std::string, int> nextNumber;
    for (Row* row : order) {
        row->named = !row->repeat && !row->pathLoc.empty();
        row->renamed = row->named && row->wasRenamed;
        if (!row->named) continue;
        bool& kept = paths[row->pathLoc];
        if (!kept) {
            kept = true;
            continue;
        }
        const std::string met = row->pathLoc;
        int& n = nextNumber.try_emplace(met, 1).first->second;
        std::string path = FolderNames::numbered(met, n);
        while (paths.count(path) != 0) path = FolderNames::numbered(met, ++n);
        ++n;
        paths.emplace(path, true);
        row->pathLoc = path;
        row->moved = true;
        row->renamed = true;
    }
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

void FolderNames::settle(std::vector<Row>& rows)
{
    const std::vector<Row*> order = servingOrder(rows);
    markRepeats(order);
    giveDistinctPaths(order);
}

std::string FolderNames::resourceOf(const std::string& fid, const std::string& pathSvr, const std::string& url,
                                    const std::string& fields)
{
    if (!fid.empty()) return "id:" + fid;
    if (!pathSvr.empty()) return "path:" + pathSvr;
    // The request is sent to the trimmed URL.
    const std::string trimmed = boost::algorithm::trim_copy(url);
    if (trimmed.empty()) return std::string();
    return "url:" + trimmed + '\0' + fields;
}

std::string FolderNames::numbered(const std::string& path, int n)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string name = path.substr(nameStart);
    std::size_t dot = name.rfind('.');
    // A leading dot begins a hidden name, not an extension.
    if (dot == std::string::npos || dot == 0) dot = name.size();
    // "x.tar.gz" is one archive: "x(1).tar.gz".
    if (endsWith(name.substr(0, dot), ".tar") && dot > 4) dot -= 4;
    std::string stem = name.substr(0, dot);
    const std::string tail = "(" + std::to_string(n) + ")" + name.substr(dot);
    // The number must not make the name longer than a file name can be: the stem gives way, cut
    // between UTF-8 characters.
    if (stem.size() + tail.size() > kNameMax && tail.size() < kNameMax) {
        std::size_t cut = kNameMax - tail.size();
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem.resize(cut);
    }
    return path.substr(0, nameStart) + stem + tail;
}

}  // namespace brannix
