// The folder hash pass's share of the folder hashed so far, as "md5_process" tells it.

#include "uploader/jobs/ChildMd5.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Progress.h"
#include "tests/support/ScratchDir.h"
#include "tests/unit/uploader/RecordingPage.h"
#include "uploader/channel/AppConfig.h"
#include "uploader/records/FolderData.h"

namespace {

using quorel::AppConfig;
using quorel::ChildMd5;
using quorel::FileData;
using quorel::FolderData;
using uploadtest::RecordingPage;

// Each file is hashed by its own ChildMd5 sharing one Progress, so the percent after each file is
// the folder's bytes hashed so far. For example, 3000 of 4000 gives "75.00%".
TEST(ChildMd5, TellsTheShareOfTheWholeFolderHashedSoFar)
{
    struct Case {
        const char* name;
        std::vector<std::int64_t> sizes;
        // The last "md5_process" after each file.
        std::vector<std::string> percents;
    };
    const Case cases[] = {
        {"two files", {3000, 1000}, {"75.00%", "100.00%"}},
        {"a third each", {1000, 1000, 1000}, {"33.33%", "66.67%", "100.00%"}},
        {"an empty file is not hashed", {0, 500}, {"", "100.00%"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDir dir;
        RecordingPage page;
        auto folder = std::make_shared<FolderData>();
        folder->m_id = "folder-1";
        // The folder's size is the sum of its files, and the same total is set on the Progress
        // below.
        for (std::int64_t size : c.sizes) folder->m_lenLoc += size;
        auto cfg = std::make_shared<const AppConfig>();
        auto stopped = std::make_shared<std::atomic_bool>(false);
        engine::Progress hashed;
        hashed.setBytesTotal(folder->m_lenLoc);
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            auto file = std::make_shared<FileData>();
            file->m_pathLoc = dir.writePattern("f" + std::to_string(i), static_cast<std::uint64_t>(c.sizes[i]));
            file->m_lenLoc = c.sizes[i];
            std::string digest;
            // `hashed` is shared by every child, which is how each file's percent covers the files
            // before it.
            ChildMd5 child(file, folder, page.nat(), cfg, stopped, hashed);
            child.entComplete.connect([&digest](const std::string& md5) { digest = md5; });
            child.scan();
            // A zero-size file gets no digest through entComplete.
            EXPECT_EQ(digest.empty(), c.sizes[i] == 0) << "file " << i;
            const std::vector<Json::Value> ticks = page.named("md5_process");
            // page.named returns every "md5_process" so far. An empty first file leaves none, so
            // the expected value is "".
            const std::string last = ticks.empty() ? "" : ticks.back()["percent"].asString();
            EXPECT_EQ(last, c.percents[i]) << "file " << i;
            if (!ticks.empty()) {
                EXPECT_EQ(ticks.back()["id"], "folder-1");
            }
        }
        // Once every file is done, the shared Progress holds the whole folder's size.
        EXPECT_EQ(hashed.bytesDone(), folder->m_lenLoc);
    }
}

}  // namespace
