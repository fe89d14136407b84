/*
 * Checks engine::Events builders by writing each Json::Value they return with the compact writer
 * and comparing the result to exact text. rows() pairs every builder call with the text the page
 * is expected to get. Members come out sorted by key, because JsonCpp keeps object members in key
 * order. A second test checks that folderMd5CompleteText, which assembles its text directly,
 * matches what the compact writer would make of the same members.
 */
#include "engine/Events.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace Events = engine::Events;

// One event as the page receives it: the compact text the dispatcher writes.
struct Row {
    // The builder name is streamed on failure, to tell the rows apart.
    const char* builder;
    Json::Value event;
    std::string text;
};

std::string compact(const Json::Value& v)
{
    return Json::FastWriter().write(v);
}

// The record has a name with quotes that must be escaped and a length above 2^32, so the rows test
// both escaping and 64-bit integers.
Json::Value record()
{
    Json::Value file(Json::objectValue);
    file["id"] = "child";
    file["nameLoc"] = "a \"b\".txt";
    // The cast stores the length as a 64-bit integer, since the literal does not fit in int.
    file["lenLoc"] = Json::Int64(5368709120);
    return file;
}

// These members are merged at the top level of the folder down-complete and down-error events.
Json::Value summary()
{
    Json::Value v(Json::objectValue);
    v["fileCount"] = 3;
    v["cmpCount"] = 2;
    v["timeUse"] = "00:00:07";
    return v;
}

Json::Value listOf(const Json::Value& element)
{
    Json::Value list(Json::arrayValue);
    list.append(element);
    return list;
}

// The four strings are placed by position. The expected texts show them as percent, time, speed,
// and lenPost or lenRecv.
const Events::Tick kTick{"42%", "00:01:10", "1.50MB/s", "12.00MB"};

std::vector<Row> rows()
{
    // Rows that need care: the folder percent 100/3 is written with two decimals as "33.33%".
    // md5Error writes its code as the string "2", while postError writes a number. A std::nullopt
    // argument leaves out its member, but an empty string writes it. When a record is merged in,
    // the builder's id "d1" replaces the record's "child". File and folder variants share one
    // event name.
    return {
        {"loadComplete", Events::loadComplete("edge", "2,7,122,25521"),
         R"({"browser":"edge","name":"load_complete","version":"2,7,122,25521"})"},
        {"loadCompleteEdge", Events::loadCompleteEdge(), R"({"name":"load_complete_edge"})"},
        {"stageWait", Events::stageWait("f1", 3), R"({"id":"f1","name":"stage_wait","place":3})"},

        {"openFiles", Events::openFiles(Json::Value(Json::arrayValue)), R"({"files":[],"name":"open_files"})"},
        {"openFolders", Events::openFolders(listOf(record())),
         R"({"folders":[{"id":"child","lenLoc":5368709120,"nameLoc":"a \"b\".txt"}],"name":"open_folders"})"},
        {"addFolderError", Events::addFolderError("/gone"), R"({"name":"add_folder_error","path":"/gone"})"},
        {"updateFolderComplete", Events::updateFolderComplete("d1"), R"({"id":"d1","name":"update_folder_complete"})"},
        {"updateFolderError", Events::updateFolderError("d1", "busy"),
         R"({"id":"d1","msg":"busy","name":"update_folder_error"})"},
        {"updateChildsComplete", Events::updateChildsComplete("d1"), R"({"id":"d1","name":"update_childs_complete"})"},
        {"updateChildsError", Events::updateChildsError("d1", "busy"),
         R"({"id":"d1","msg":"busy","name":"update_childs_error"})"},

        {"md5Process", Events::md5Process("f1", 100), R"({"id":"f1","name":"md5_process","percent":"100%"})"},
        {"folderMd5Process", Events::folderMd5Process("d1", 100.0 / 3.0),
         R"({"id":"d1","name":"md5_process","percent":"33.33%"})"},
        {"md5Complete", Events::md5Complete("f1", "0cc175b9c0f1b6a831c399e269772661"),
         R"({"id":"f1","md5":"0cc175b9c0f1b6a831c399e269772661","name":"md5_complete"})"},
        {"md5Error", Events::md5Error("f1", 2), R"({"id":"f1","name":"md5_error","value":"2"})"},
        {"md5Error without code", Events::md5Error("d1", std::nullopt), R"({"id":"d1","name":"md5_error"})"},

        {"scanProcess", Events::scanProcess("d1", 12, "1.50MB"),
         R"({"count":12,"id":"d1","name":"scan_process","size":"1.50MB"})"},
        {"scanCompleteHead", Events::scanCompleteHead(), R"({"name":"scan_complete"})"},

        {"postProcess", Events::postProcess("f1", kTick, 4294967296),
         R"({"id":"f1","lenPost":"12.00MB","lenSvr":4294967296,"name":"post_process","percent":"42%",)"
         R"("speed":"1.50MB/s","time":"00:01:10"})"},
        {"folderPostProcess", Events::folderPostProcess("d1", kTick, 7, 2, 9),
         R"({"fileCount":9,"fileIndex":2,"id":"d1","lenPost":"12.00MB","lenSvr":7,"name":"post_process",)"
         R"("percent":"42%","speed":"1.50MB/s","time":"00:01:10"})"},
        {"postComplete", Events::postComplete("f1"), R"({"id":"f1","name":"post_complete"})"},
        {"folderPostComplete", Events::folderPostComplete("d1", 8, 9),
         R"({"completes":8,"fileCount":9,"id":"d1","name":"post_complete"})"},
        {"postError", Events::postError("f1", 2, std::string()), R"({"id":"f1","msg":"","name":"post_error","value":2})"},
        {"postError without text", Events::postError("d1", 8, std::nullopt), R"({"id":"d1","name":"post_error","value":8})"},
        {"postError of a folder's file", Events::postError("d1", 6, std::nullopt, record()),
         R"({"id":"d1","lenLoc":5368709120,"name":"post_error","nameLoc":"a \"b\".txt","value":6})"},
        {"postError of a folder's file with text", Events::postError("d1", 1, std::string("refused"), record()),
         R"({"id":"d1","lenLoc":5368709120,"msg":"refused","name":"post_error","nameLoc":"a \"b\".txt","value":1})"},
        {"postStoped", Events::postStoped("f1"), R"({"id":"f1","name":"post_stoped"})"},

        {"initFileCmp", Events::initFileCmp(record()),
         R"({"id":"child","lenLoc":5368709120,"name":"init_file_cmp","nameLoc":"a \"b\".txt"})"},
        {"addFile", Events::addFile(record()),
         R"({"id":"child","lenLoc":5368709120,"name":"add_file","nameLoc":"a \"b\".txt"})"},
        {"addUrl", Events::addUrl(record()), R"({"id":"child","lenLoc":5368709120,"name":"add_url","nameLoc":"a \"b\".txt"})"},
        {"addFolder", Events::addFolder(record()),
         R"({"id":"child","lenLoc":5368709120,"name":"add_folder","nameLoc":"a \"b\".txt"})"},
        {"addJson", Events::addJson(record()),
         R"({"id":"child","lenLoc":5368709120,"name":"add_json","nameLoc":"a \"b\".txt"})"},
        {"addUrlsEnd", Events::addUrlsEnd(), R"({"name":"add_urls_end"})"},
        {"openFolder", Events::openFolder("/home/u/My Downloads"), R"({"name":"open_folder","path":"/home/u/My Downloads"})"},

        {"downBegin", Events::downBegin("f1"), R"({"id":"f1","name":"down_begin"})"},
        {"downProcess", Events::downProcess("f1", kTick, 4294967296, "00:00:05"),
         R"({"elapsed":"00:00:05","id":"f1","lenLoc":4294967296,"lenRecv":"12.00MB","name":"down_process",)"
         R"("percent":"42%","speed":"1.50MB/s","time":"00:01:10"})"},
        {"folderDownProcess", Events::folderDownProcess("d1", kTick, 7, "00:00:05", 2, 9),
         R"({"elapsed":"00:00:05","fileCount":9,"id":"d1","index":2,"lenLoc":7,"lenRecv":"12.00MB",)"
         R"("name":"down_process","percent":"42%","speed":"1.50MB/s","time":"00:01:10"})"},
        {"downComplete", Events::downComplete("f1", ""), R"({"id":"f1","name":"down_complete","time":""})"},
        {"folderDownComplete", Events::folderDownComplete("d1", summary()),
         R"({"cmpCount":2,"fileCount":3,"id":"d1","name":"down_complete","timeUse":"00:00:07"})"},
        {"downError", Events::downError("f1", 14), R"({"code":14,"id":"f1","name":"down_error"})"},
        {"downError with a path", Events::downError("f1", 3, std::string("/dl")),
         R"({"code":3,"id":"f1","name":"down_error","path":"/dl"})"},
        {"folderDownError", Events::folderDownError("d1", 13, summary()),
         R"({"cmpCount":2,"code":13,"fileCount":3,"id":"d1","name":"down_error","timeUse":"00:00:07"})"},
        {"downStoped", Events::downStoped("f1"), R"({"id":"f1","name":"down_stoped"})"},
        {"queryEnd", Events::queryEnd("u1", record()),
         R"({"id":"u1","lenLoc":5368709120,"name":"query_end","nameLoc":"a \"b\".txt"})"},
        {"queryProcess", Events::queryProcess("l1", Events::QueryTick{"50.00%", 4294967296, "4.00GB", 4, 1, 3}),
         R"({"errCount":1,"fileCount":4,"fileIndex":3,"id":"l1","lenSvr":4294967296,"name":"query_process",)"
         R"("percent":"50.00%","sizeSvr":"4.00GB"})"},
    };
}

TEST(EventsTest, EachBuilderWritesItsMembersKindsAndTexts)
{
    // Every expected text gets the trailing newline FastWriter writes.
    for (const Row& row : rows()) EXPECT_EQ(compact(row.event), row.text + "\n") << row.builder;
}

// A folder's hash result is written as text around the folder's form, as the compact writer
// would write the same members.
TEST(EventsTest, FolderMd5CompleteTextWrapsTheFolderText)
{
    // The quote in the id checks that the id is escaped in both places where it is written.
    const std::string folder = R"({"files":[{"md5":"ab"}],"id":"d\"1"})";
    const std::string text = Events::folderMd5CompleteText("d\"1", folder);
    EXPECT_EQ(text, R"({"data":{"files":[{"md5":"ab"}],"id":"d\"1"},"id":"d\"1","name":"md5_complete"})" "\n");

    // The same event is rebuilt from the parsed folder text, so the hand-built text must match the
    // compact writer byte for byte.
    Json::Value data;
    ASSERT_TRUE(Json::Reader().parse(folder, data));
    Json::Value event;
    event["data"] = data;
    event["id"] = "d\"1";
    event["name"] = "md5_complete";
    EXPECT_EQ(text, compact(event));
}

}  // namespace
