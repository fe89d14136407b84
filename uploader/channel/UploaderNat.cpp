/*
 * Dispatches one page connection's JSON commands, by name, to handlers that read them through
 * CommandReader. The handlers keep the selected folder records and pass work to the TaskMgr, with
 * this dispatcher as the receiver of the workers' events. The configuration lives in m_cfg and is
 * filled once, by the first "init" that carries a config; records and workers get copies of it
 * through configSnapshot. Most file and folder commands first offer a running worker for their id
 * to this connection, and only start new work when none was handed over. The window's dialogs and
 * paste come back through the SelectionTarget methods, which the Selection helper turns into
 * records and events.
 */
#include "uploader/channel/UploaderNat.h"

#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>
#include <vector>

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "core/util/LogText.h"
#include "engine/Events.h"
#include "engine/command/Refusal.h"
#include "shell/app/AppBiz.h"
#include "shell/app/MainWindow.h"
#include "shell/channel/SingleData.h"
#include "uploader/channel/CommandReader.h"
#include "uploader/channel/InitSettings.h"
#include "uploader/channel/Selection.h"
#include "uploader/database/DbFolder.h"
#include "uploader/jobs/TaskMgr.h"
#include "uploader/records/FileData.h"
#include "uploader/records/FolderData.h"

namespace quorel {

namespace Events = engine::Events;

namespace {

using engine::command::Refusal;

// Filter text for "any file"; it is the same text that m_FileFilter starts with.
const char* const kAnyFiles = "Any files(*)";

// The final event of a refused "check_file": the same event as the worker's "md5_error".
Json::Value md5Refused(const Refusal& refusal)
{
    return Events::md5Error(refusal.id(), refusal.code());
}

// The final event of a refused upload: the same event as the worker's "post_error", with an
// empty message.
Json::Value postRefused(const Refusal& refusal)
{
    return Events::postError(refusal.id(), refusal.code(), std::string());
}

// The event of a folder the page added that names nothing: the path alone.
Json::Value addFolderRefused(const Refusal& refusal)
{
    return Events::addFolderError(refusal.detail().value_or(std::string()));
}

}  // namespace

UploaderNat::UploaderNat() : UploaderNat(std::make_shared<TaskMgr>()) {}

UploaderNat::UploaderNat(std::shared_ptr<TaskMgr> tasks)
    : m_reader(m_cfg), m_tsk(std::move(tasks)), m_seler(std::make_unique<Selection>(*this))
{
    // Binding runs in the constructor, so every command name is known before the first message
    // arrives.
    bindMethods();
}

UploaderNat::~UploaderNat() = default;

void UploaderNat::bindMethods()
{
    bindMethod("init", [this](Json::Value& v) { init(v); });
    bindMethod("open_files", [this](Json::Value& v) { open_files(v); });
    bindMethod("open_folders", [this](Json::Value& v) { open_folders(v); });
    bindMethod("add_file", [this](Json::Value& v) { add_file(v); });
    // A third argument that is a function builds the event sent when the reader refuses the
    // command. AfterClose::Runs instead marks stop_file as still run after the connection closed.
    bindMethod("add_folder", [this](Json::Value& v) { add_folder(v); }, addFolderRefused);
    bindMethod("check_file", [this](Json::Value& v) { check_file(v); }, md5Refused);
    bindMethod("post_file", [this](Json::Value& v) { post_file(v); }, postRefused);
    bindMethod("scan_folder", [this](Json::Value& v) { scan_folder(v); });
    bindMethod("check_folder", [this](Json::Value& v) { check_folder(v); });
    bindMethod("post_folder", [this](Json::Value& v) { post_folder(v); }, postRefused);
    bindMethod("update_folder", [this](Json::Value& v) { update_folder(v); });
    bindMethod("update_childs", [this](Json::Value& v) { update_childs(v); });
    bindMethod("del_folder", [this](Json::Value& v) { del_folder(v); });
    bindMethod("stop_file", [this](Json::Value& v) { stop_file(v); }, AfterClose::Runs);
    bindMethod("stop_queue", [this](Json::Value& v) { stop_queue(v); });
    bindMethod("del_file", [this](Json::Value& v) { del_file(v); });
    bindMethod("paste_files", [this](Json::Value& v) { paste_files(v); });
}

void UploaderNat::keepFolder(std::shared_ptr<FolderData> fd)
{
    // There is no check for an existing id, so a folder kept twice under one id is stored twice.
    m_folders.push_back(std::move(fd));
}

std::shared_ptr<FolderData> UploaderNat::keptFolder(const std::string& id) const
{
    // A linear search; when ids repeat, the folder kept first wins.
    for (const std::shared_ptr<FolderData>& fd : m_folders)
        if (fd->m_id == id) return fd;
    return nullptr;
}

std::shared_ptr<const AppConfig> UploaderNat::configSnapshot() const
{
    // A fresh copy on each call, so records that already hold a snapshot never see later changes
    // to m_cfg.
    return std::make_shared<const AppConfig>(m_cfg);
}

void UploaderNat::selFiles(const std::vector<std::string>& paths)
{
    m_seler->selFiles(paths);
}

void UploaderNat::selFolder(const std::string& path)
{
    m_seler->selFolder(path);
}

void UploaderNat::pastePaths(const std::vector<std::string>& paths)
{
    m_seler->pastePaths(paths);
}

std::string UploaderNat::combinFilter(const std::string& filter)
{
    const std::string trimmed = boost::algorithm::trim_copy(filter);
    // A blank or "*" filter gives the any-files text.
    if (trimmed.empty() || trimmed == "*") return kAnyFiles;
    std::vector<std::string> patterns;
    // Splitting uses the untrimmed text. The first entry, all patterns joined with spaces, lets
    // the dialog offer every type at once before each single type.
    boost::algorithm::split(patterns, filter, [](char c) { return c == ','; });
    for (std::string& p : patterns) p.insert(0, "*.");
    patterns.insert(patterns.begin(), boost::algorithm::join(patterns, " "));
    return boost::algorithm::join(patterns, ";;");
}

void UploaderNat::init(Json::Value& v)
{
    // Const access is used because jsoncpp's non-const operator[] would insert a null "config"
    // member into the command.
    const Json::Value& cfg = static_cast<const Json::Value&>(v)["config"];
    // A command with no config, or an empty one, leaves m_inited false, so a later command can
    // still initialise.
    if (m_inited || cfg.empty()) return;
    // apply throws on a value of the wrong kind before changing anything, so m_inited then stays
    // false and a later "init" can try again.
    InitSettings::table().apply(cfg, m_cfg);
    m_inited = true;
    // The filter is rebuilt only for a value other than "*"; otherwise m_FileFilter keeps its
    // starting any-files text.
    if (m_cfg.getFilter() != "*") m_FileFilter = combinFilter(m_cfg.getFilter());
    // Sent only by the call that applied the config, so a repeated "init" gets no second answer.
    sendLoadComplete("edge", "2,7,122,25521");
}

SingleData UploaderNat::selection()
{
    // shared_from_this needs this dispatcher to be owned by a shared_ptr, as quorelProfile's
    // factory makes it.
    return SingleData(shared_from_this(), std::string());
}

void UploaderNat::open_files(Json::Value&)
{
    // Without a window no dialog opens, and the command ends without an answer.
    if (MainWindow* win = AppBiz::instance().m_win) {
        SingleData data = selection();
        win->openFiles(data);
    }
}

void UploaderNat::open_folders(Json::Value& v)
{
    // open_folders, paste_files, add_file and add_folder first apply any config they carry;
    // open_files does not.
    init(v);
    if (MainWindow* win = AppBiz::instance().m_win) {
        SingleData data = selection();
        win->openFolder(data);
    }
}

void UploaderNat::paste_files(Json::Value& v)
{
    init(v);
    if (MainWindow* win = AppBiz::instance().m_win) {
        SingleData data = selection();
        win->paste(data);
    }
}

void UploaderNat::add_file(Json::Value& v)
{
    init(v);
    // A null record from the reader sends nothing here.
    if (std::shared_ptr<FileData> f = m_reader.addFile(v)) m_seler->sendFiles({f});
}

void UploaderNat::add_folder(Json::Value& v)
{
    init(v);
    std::shared_ptr<FolderData> fd = m_reader.addFolder(v);
    if (!fd) return;
    // Kept before sending, so the later folder commands find it by id.
    keepFolder(fd);
    m_seler->sendFolders({fd});
}

void UploaderNat::check_file(Json::Value& v)
{
    // handTo comes first: when a worker already runs for this id, it now reports here and no new
    // check starts.
    if (m_tsk->handTo(CommandReader::itemId(v), shared_from_this())) return;
    m_tsk->check(m_reader.checkFile(v), shared_from_this());
}

void UploaderNat::post_file(Json::Value& v)
{
    // A "post_file" for a running upload takes that upload over, whatever it holds.
    if (m_tsk->handTo(CommandReader::itemId(v), shared_from_this())) return;
    m_tsk->post(m_reader.postFile(v), shared_from_this());
}

std::shared_ptr<FolderData> UploaderNat::cachedFolder(const Json::Value& v) const
{
    // A command with no folder id gives null, as does an id that was never kept.
    const std::optional<std::string> id = CommandReader::folderId(v);
    return id ? keptFolder(*id) : nullptr;
}

bool UploaderNat::takenOver(const Json::Value& v)
{
    const std::optional<std::string> id = CommandReader::folderId(v);
    // Short-circuits: without an id nothing is handed over.
    return id && m_tsk->handTo(*id, shared_from_this());
}

void UploaderNat::scan_folder(Json::Value& v)
{
    if (takenOver(v)) return;
    std::shared_ptr<FolderData> fd = cachedFolder(v);
    if (!fd) return;
    // The block size and config are refreshed from the current configuration before scanning,
    // replacing what the record got when it was selected.
    fd->m_blockSize = m_cfg.getRangeSize();
    fd->m_cfg = configSnapshot();
    m_tsk->scan_folder(fd, shared_from_this());
}

void UploaderNat::check_folder(Json::Value& v)
{
    if (takenOver(v)) return;
    if (std::shared_ptr<FolderData> fd = cachedFolder(v)) m_tsk->check_folder(fd, shared_from_this());
}

void UploaderNat::post_folder(Json::Value& v)
{
    const std::optional<std::string> id = CommandReader::folderId(v);
    // The id is read here directly and no kept record is looked up; the reader builds what is
    // posted from the id and the command.
    if (!id || m_tsk->handTo(*id, shared_from_this())) return;
    m_tsk->post_folder(m_reader.postFolder(*id, v), shared_from_this());
}

bool UploaderNat::folderIdle(const std::string& id, BusyEvent busy)
{
    // Idle means that no worker runs for the id; otherwise the busy function builds the refusal
    // event, which is sent at once.
    if (!m_tsk->running(id)) return true;
    sendJson(busy(id, "a stage of this folder is running"));
    return false;
}

void UploaderNat::update_folder(Json::Value& v)
{
    const std::optional<std::string> pathSvr = CommandReader::givenPathSvr(v);
    std::shared_ptr<FolderData> fd = cachedFolder(v);
    if (!fd || !pathSvr) return;
    if (!folderIdle(fd->m_id, Events::updateFolderError)) return;
    // The server path goes through the reader before it is stored; the database then rebuilds each
    // child's server path from it.
    fd->m_pathSvr = m_reader.serverPath(*pathSvr);
    DbFolder::updatePathSvr(*fd);
    // Completion is sent even when the folder has no database file, since updatePathSvr then just
    // returns.
    sendJson(Events::updateFolderComplete(fd->m_id));
}

void UploaderNat::update_childs(Json::Value& v)
{
    std::shared_ptr<FolderData> fd = cachedFolder(v);
    if (!fd || !folderIdle(fd->m_id, Events::updateChildsError)) return;
    // When the child fields are absent, the database is left alone but the completion event is
    // still sent.
    if (const std::optional<std::vector<ChildFields>> files = CommandReader::childFields(v))
        DbFolder::updateChildsField(*fd, *files);
    sendJson(Events::updateChildsComplete(fd->m_id));
}

void UploaderNat::del_folder(Json::Value& v)
{
    // A folder is deleted exactly as del_file deletes it, which acts only on kept folder ids.
    del_file(v);
}

void UploaderNat::stop_file(Json::Value& v)
{
    // Only stops the worker: records and databases stay.
    m_tsk->stop(CommandReader::itemId(v), CommandReader::tip(v), *this);
}

void UploaderNat::stop_queue(Json::Value&)
{
    // The page may ask to stop its queue; uploads are stopped one by one with "stop_file".
}

void UploaderNat::del_file(Json::Value& v)
{
    const std::string id = CommandReader::itemId(v);
    // An empty id, or an id that is not a kept folder, does nothing, so this never touches a plain
    // file's state.
    if (id.empty()) return;
    std::shared_ptr<FolderData> fd = keptFolder(id);
    if (!fd) return;
    // The stop comes first and the check after it: a worker that ended at once lets the database
    // be removed, while one still running keeps it.
    m_tsk->stop(id, CommandReader::tip(v), *this);
    if (m_tsk->running(id)) {
        std::cout << "folder " << LogText::clip(id) << " still runs: its database is kept" << std::endl;
        return;
    }
    if (fd->m_pathCfg.empty()) return;
    std::error_code ec;
    // The error-code overload ignores a file that cannot be removed instead of throwing. The
    // record stays in m_folders either way.
    std::filesystem::remove(fd->m_pathCfg, ec);
}

}  // namespace quorel
