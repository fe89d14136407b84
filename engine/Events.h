#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <json/json.h>

// The event catalogue: one builder per event name that quorel, brannix or their shell send to
// the page, with the members, kinds and texts the page reads. Events leave through the
// dispatcher's sendJson; the only event sent as text is a folder's "md5_complete", whose folder
// form is already written as text.
namespace engine::Events {

// A transfer's progress tick, as its progress meter writes it.
struct Tick {
    std::string percent;   // "42%"
    std::string time;      // time left
    std::string speed;     // "1.50MB/s"
    std::string doneText;  // bytes done: "lenPost" of an upload, "lenRecv" of a download
};

// --- the shell ---

// {"name":"load_complete","browser","version"}: the answer to "init".
Json::Value loadComplete(const std::string& browser, const std::string& version);
// {"name":"load_complete_edge"}: the greeting of a new connection.
Json::Value loadCompleteEdge();
// {"name":"stage_wait","id","place"}: item `id` waits for its stage at `place` in the queue.
Json::Value stageWait(const std::string& id, std::size_t place);

// --- quorel: records for the page ---

// {"name":"open_files","files"}: the full forms of the new file records.
Json::Value openFiles(Json::Value files);
// {"name":"open_folders","folders"}: the short forms of the new folder records.
Json::Value openFolders(Json::Value folders);
// {"name":"add_folder_error","path"}: the folder to add does not exist.
Json::Value addFolderError(const std::string& path);
// {"name":"update_folder_complete","id"} and its refusal with a text.
Json::Value updateFolderComplete(const std::string& id);
Json::Value updateFolderError(const std::string& id, const std::string& msg);
// {"name":"update_childs_complete","id"} and its refusal with a text.
Json::Value updateChildsComplete(const std::string& id);
Json::Value updateChildsError(const std::string& id, const std::string& msg);

// --- quorel: the hash ---

// {"name":"md5_process","id","percent"}: a file's hash reports whole percents ("42%").
Json::Value md5Process(const std::string& id, int percent);
// The same event for a folder's hash pass: the percent of all its bytes with two decimals
// ("42.17%").
Json::Value folderMd5Process(const std::string& id, double percent);
// {"name":"md5_complete","id","md5"}: a file's digest.
Json::Value md5Complete(const std::string& id, const std::string& md5);
// {"data":folder,"id","name":"md5_complete"} as compact text with its line feed, around the
// folder's form already written as text (without its line feed).
std::string folderMd5CompleteText(const std::string& id, const std::string& folderText);
// {"name":"md5_error","id","value"}: the code as a decimal text. A folder gone at check time
// sends no code.
Json::Value md5Error(const std::string& id, std::optional<int> code);

// --- quorel: the scan ---

// {"name":"scan_process","id","count","size"}: files found so far and their size as text.
Json::Value scanProcess(const std::string& id, int count, const std::string& size);
// The members "scan_complete" adds to the folder's form, which the folder record writes as text.
Json::Value scanCompleteHead();

// --- quorel: the upload ---

// {"name":"post_process","id","percent","time","speed","lenPost","lenSvr"}.
Json::Value postProcess(const std::string& id, const Tick& tick, std::int64_t lenSvr);
// A folder's "post_process": the file's members plus the files done and the file count.
Json::Value folderPostProcess(const std::string& id, const Tick& tick, std::int64_t lenSvr, int fileIndex,
                              int fileCount);
// {"name":"post_complete","id"}.
Json::Value postComplete(const std::string& id);
// A folder's "post_complete": the files completed ("completes") and the file count.
Json::Value folderPostComplete(const std::string& id, int completes, int fileCount);
// {"name":"post_error","id","value","msg"}: the code as a number and the failure's text. A
// folder's limit (7, 8, 9) and its file that could not be hashed carry no text (no `msg`); a
// folder that names a failing file sends that file's members under the folder's id.
Json::Value postError(const std::string& id, int code, const std::optional<std::string>& msg,
                      const Json::Value& file = Json::Value(Json::objectValue));
// {"name":"post_stoped","id"}: a stage ended by a stop.
Json::Value postStoped(const std::string& id);

// --- brannix: records for the page ---

// The record's JSON form under the name of the command that built it.
Json::Value initFileCmp(Json::Value record);
Json::Value addFile(Json::Value record);
Json::Value addUrl(Json::Value record);
Json::Value addFolder(Json::Value record);
Json::Value addJson(Json::Value record);
// {"name":"add_urls_end"}: every URL of "add_urls" was answered.
Json::Value addUrlsEnd();
// {"name":"open_folder","path"}: the download folder the user chose.
Json::Value openFolder(const std::string& path);

// --- brannix: the download ---

// {"name":"down_begin","id"}: the block download starts.
Json::Value downBegin(const std::string& id);
// {"name":"down_process","id","percent","time","speed","lenRecv","lenLoc","elapsed"}.
Json::Value downProcess(const std::string& id, const Tick& tick, std::int64_t lenLoc, const std::string& elapsed);
// A folder's "down_process": the file's members plus the files done ("index") and the count.
Json::Value folderDownProcess(const std::string& id, const Tick& tick, std::int64_t lenLoc, const std::string& elapsed,
                              int index, int fileCount);
// {"name":"down_complete","id","time"}.
Json::Value downComplete(const std::string& id, const std::string& time);
// A folder's "down_complete": its summary's members.
Json::Value folderDownComplete(const std::string& id, const Json::Value& summary);
// {"name":"down_error","id","code"}, with the "path" concerned when given.
Json::Value downError(const std::string& id, int code, const std::optional<std::string>& path = std::nullopt);
// A folder's "down_error": its summary's members and the code.
Json::Value folderDownError(const std::string& id, int code, const Json::Value& summary);
// {"name":"down_stoped","id"}.
Json::Value downStoped(const std::string& id);

// --- brannix: probing URLs ---

// {"name":"query_end","id"} with the probed record's members.
Json::Value queryEnd(const std::string& id, Json::Value record);
// How far the probing of a URL list is.
struct QueryTick {
    std::string percent;     // probed share, as text
    std::int64_t lenSvr;     // bytes found so far
    std::string sizeSvr;     // the same as text
    int fileCount;
    int errCount;            // probes that failed
    int fileIndex;           // probes handed out
};
// {"name":"query_process","id","percent","lenSvr","sizeSvr","fileCount","errCount","fileIndex"}.
Json::Value queryProcess(const std::string& id, const QueryTick& tick);

}  // namespace engine::Events
