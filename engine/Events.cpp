/*
 * Builds each page event as a Json::Value object. Small helpers start it with its name and, for
 * item events, its id, and each builder adds its own members. Folder variants extend the matching
 * file event. Record-based events take a caller's object and force name and id over its members.
 * Byte counts go in as 64-bit numbers, while percents, sizes and times stay text. One builder
 * returns finished text instead: the folder md5_complete line, assembled by hand around text
 * already written.
 */
#include "engine/Events.h"

#include <cstdio>
#include <utility>

namespace engine::Events {

namespace {

// {"name":name} with further members to come.
Json::Value named(const char* name)
{
    Json::Value event(Json::objectValue);
    event["name"] = name;
    return event;
}

// {"name":name,"id":id}.
Json::Value named(const char* name, const std::string& id)
{
    Json::Value event = named(name);
    event["id"] = id;
    return event;
}

// `record`'s members under `name`.
Json::Value recordNamed(const char* name, Json::Value record)
{
    // Any name member the record already carries is replaced.
    record["name"] = name;
    return record;
}

// `members` (an object's members) under `name` and `id`; both replace members of that name.
Json::Value withMembers(const char* name, const std::string& id, Json::Value members)
{
    // Set after the members are taken in, so a name or id member of a summary or file record never
    // wins over the event's own.
    members["name"] = name;
    members["id"] = id;
    return members;
}

void putTick(Json::Value& event, const Tick& tick)
{
    // Shared by the upload and download progress events; the tick's texts go out unchanged.
    event["percent"] = tick.percent;
    event["time"] = tick.time;
    event["speed"] = tick.speed;
}

}  // namespace

Json::Value loadComplete(const std::string& browser, const std::string& version)
{
    Json::Value event = named("load_complete");
    event["browser"] = browser;
    event["version"] = version;
    return event;
}

Json::Value loadCompleteEdge()
{
    return named("load_complete_edge");
}

Json::Value stageWait(const std::string& id, std::size_t place)
{
    Json::Value event = named("stage_wait", id);
    // Widened to Json::UInt64 so the queue place keeps its full unsigned width.
    event["place"] = Json::UInt64(place);
    return event;
}

Json::Value openFiles(Json::Value files)
{
    Json::Value event = named("open_files");
    event["files"] = std::move(files);
    return event;
}

Json::Value openFolders(Json::Value folders)
{
    Json::Value event = named("open_folders");
    event["folders"] = std::move(folders);
    return event;
}

Json::Value addFolderError(const std::string& path)
{
    Json::Value event = named("add_folder_error");
    event["path"] = path;
    return event;
}

Json::Value updateFolderComplete(const std::string& id)
{
    return named("update_folder_complete", id);
}

Json::Value updateFolderError(const std::string& id, const std::string& msg)
{
    Json::Value event = named("update_folder_error", id);
    event["msg"] = msg;
    return event;
}

Json::Value updateChildsComplete(const std::string& id)
{
    return named("update_childs_complete", id);
}

Json::Value updateChildsError(const std::string& id, const std::string& msg)
{
    Json::Value event = named("update_childs_error", id);
    event["msg"] = msg;
    return event;
}

Json::Value md5Process(const std::string& id, int percent)
{
    Json::Value event = named("md5_process", id);
    // Whole percents as text: 42 becomes "42%".
    event["percent"] = std::to_string(percent) + "%";
    return event;
}

Json::Value folderMd5Process(const std::string& id, double percent)
{
    char text[32];
    // %.2f rounds to two decimals and %% writes the sign, so 42.166 gives "42.17%"; snprintf
    // truncates rather than overruns the buffer.
    std::snprintf(text, sizeof text, "%.2f%%", percent);
    // Shares the md5_process name with md5Process; only the percent text differs.
    Json::Value event = named("md5_process", id);
    event["percent"] = text;
    return event;
}

Json::Value md5Complete(const std::string& id, const std::string& md5)
{
    Json::Value event = named("md5_complete", id);
    event["md5"] = md5;
    return event;
}

std::string folderMd5CompleteText(const std::string& id, const std::string& folderText)
{
    Json::FastWriter writer;
    writer.omitEndingLineFeed();
    // The id goes through the writer for its quoting and escapes. Members are placed in ascending
    // name order (data, id, name), as the writer lists object members, and the line feed the
    // writer was told to omit is added here.
    return "{\"data\":" + folderText + ",\"id\":" + writer.write(Json::Value(id)) + ",\"name\":\"md5_complete\"}\n";
}

Json::Value md5Error(const std::string& id, std::optional<int> code)
{
    Json::Value event = named("md5_error", id);
    // Without a code the value member is absent rather than null; a code of 5 goes out as "5".
    if (code) event["value"] = std::to_string(*code);
    return event;
}

Json::Value scanProcess(const std::string& id, int count, const std::string& size)
{
    Json::Value event = named("scan_process", id);
    event["count"] = count;
    event["size"] = size;
    return event;
}

Json::Value scanCompleteHead()
{
    return named("scan_complete");
}

Json::Value postProcess(const std::string& id, const Tick& tick, std::int64_t lenSvr)
{
    Json::Value event = named("post_process", id);
    putTick(event, tick);
    // Json::Int64 keeps byte counts past 32 bits; lenPost is the meter's done text, not a number.
    event["lenSvr"] = Json::Int64(lenSvr);
    event["lenPost"] = tick.doneText;
    return event;
}

Json::Value folderPostProcess(const std::string& id, const Tick& tick, std::int64_t lenSvr, int fileIndex,
                              int fileCount)
{
    // Built on the file event, so both share members; only two are added.
    Json::Value event = postProcess(id, tick, lenSvr);
    event["fileIndex"] = fileIndex;
    event["fileCount"] = fileCount;
    return event;
}

Json::Value postComplete(const std::string& id)
{
    return named("post_complete", id);
}

Json::Value folderPostComplete(const std::string& id, int completes, int fileCount)
{
    Json::Value event = postComplete(id);
    event["completes"] = completes;
    event["fileCount"] = fileCount;
    return event;
}

Json::Value postError(const std::string& id, int code, const std::optional<std::string>& msg, const Json::Value& file)
{
    // The file's members come first, and name, id and value are set over them; with no msg, a msg
    // member of the file record stays in the event.
    Json::Value event = withMembers("post_error", id, file);
    event["value"] = code;
    if (msg) event["msg"] = *msg;
    return event;
}

Json::Value postStoped(const std::string& id)
{
    return named("post_stoped", id);
}

Json::Value initFileCmp(Json::Value record)
{
    return recordNamed("init_file_cmp", std::move(record));
}

Json::Value addFile(Json::Value record)
{
    return recordNamed("add_file", std::move(record));
}

Json::Value addUrl(Json::Value record)
{
    return recordNamed("add_url", std::move(record));
}

Json::Value addFolder(Json::Value record)
{
    return recordNamed("add_folder", std::move(record));
}

Json::Value addJson(Json::Value record)
{
    return recordNamed("add_json", std::move(record));
}

Json::Value addUrlsEnd()
{
    return named("add_urls_end");
}

Json::Value openFolder(const std::string& path)
{
    Json::Value event = named("open_folder");
    event["path"] = path;
    return event;
}

Json::Value downBegin(const std::string& id)
{
    return named("down_begin", id);
}

Json::Value downProcess(const std::string& id, const Tick& tick, std::int64_t lenLoc, const std::string& elapsed)
{
    Json::Value event = named("down_process", id);
    putTick(event, tick);
    // Int64 for the local length, as lenSvr in the upload events.
    event["lenLoc"] = Json::Int64(lenLoc);
    event["lenRecv"] = tick.doneText;
    event["elapsed"] = elapsed;
    return event;
}

Json::Value folderDownProcess(const std::string& id, const Tick& tick, std::int64_t lenLoc, const std::string& elapsed,
                              int index, int fileCount)
{
    Json::Value event = downProcess(id, tick, lenLoc, elapsed);
    event["index"] = index;
    event["fileCount"] = fileCount;
    return event;
}

Json::Value downComplete(const std::string& id, const std::string& time)
{
    Json::Value event = named("down_complete", id);
    event["time"] = time;
    return event;
}

Json::Value folderDownComplete(const std::string& id, const Json::Value& summary)
{
    // Only the summary's members and the folder's id go out: no time member is added.
    return withMembers("down_complete", id, summary);
}

Json::Value downError(const std::string& id, int code, const std::optional<std::string>& path)
{
    Json::Value event = named("down_error", id);
    event["code"] = code;
    if (path) event["path"] = *path;
    return event;
}

Json::Value folderDownError(const std::string& id, int code, const Json::Value& summary)
{
    Json::Value event = withMembers("down_error", id, summary);
    // Set after the summary, so it overrides any code the summary carried.
    event["code"] = code;
    return event;
}

Json::Value downStoped(const std::string& id)
{
    return named("down_stoped", id);
}

Json::Value queryEnd(const std::string& id, Json::Value record)
{
    // Name and id are forced over any the probed record carries.
    return withMembers("query_end", id, std::move(record));
}

Json::Value queryProcess(const std::string& id, const QueryTick& tick)
{
    Json::Value event = named("query_process", id);
    event["percent"] = tick.percent;
    // Only lenSvr is widened to Int64; the other members keep their QueryTick types.
    event["lenSvr"] = Json::Int64(tick.lenSvr);
    event["sizeSvr"] = tick.sizeSvr;
    event["fileCount"] = tick.fileCount;
    event["errCount"] = tick.errCount;
    event["fileIndex"] = tick.fileIndex;
    return event;
}

}  // namespace engine::Events
