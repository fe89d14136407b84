#pragma once

#include <string>
#include <vector>

namespace brannix {

// The repeat and naming rule over the file rows of one folder download. A row that names the
// same resource as another row is a repeat and is not fetched. Of the other rows, those whose
// local paths meet (distinct server names can clean to the same local name) get distinct paths:
// the later row "stem(1).ext", the next "stem(2).ext", ..., each number chosen so that no other
// row holds that path. Paths are compared byte for byte, as the file system does.
//
// Rows that may already hold bytes come first: completed rows, then rows kept by an earlier
// pass, then the rest, each group in row order. So a second pass over the same rows changes
// nothing, and a row that got its name later (from a probe, or added by the same description
// sent again) gives way to the rows named before it. One sort, then hash lookups only.
class FolderNames {
public:
    struct Row {
        int idSql = 0;
        // What the server serves for the row (resourceOf); empty: the row repeats nothing.
        std::string resource;
        // The full local path; empty while the row has no name. A pass may give it another.
        std::string pathLoc;
        bool complete = false;
        // The row as the previous pass left it.
        bool wasRepeat = false;
        bool wasNamed = false;
        bool wasRenamed = false;

        // This pass: the row repeats another; it holds `pathLoc` as its own; that path is not the
        // one its name gave (now or in an earlier pass); `pathLoc` was changed now.
        bool repeat = false;
        bool named = false;
        bool renamed = false;
        bool moved = false;
    };

    // Settles `rows`, given in row order.
    static void settle(std::vector<Row>& rows);

    // The resource of a file row: a server folder's file is its server id, else its server
    // path; a file known by its URL alone is that URL with the values sent along with it.
    static std::string resourceOf(const std::string& fid, const std::string& pathSvr, const std::string& url,
                                  const std::string& fields);

    // `path` with "(n)" before the extension of its last part: "d/a.txt" -> "d/a(1).txt",
    // "d/x.tar.gz" -> "d/x(1).tar.gz"; a name without extension, or a hidden name like
    // ".gitkeep", gets it at its end. A name that would grow past 255 bytes loses the end of its
    // stem instead.
    static std::string numbered(const std::string& path, int n);
};

}  // namespace brannix
