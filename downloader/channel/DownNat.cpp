/*
 * Answers the page's commands for one connection. bindMethods maps each command name to a handler;
 * handlers bound with downRefused have a thrown Refusal answered as that command's down_error
 * event. Each handler reads a record through an ItemReader built from a copy of m_cfg and resumes
 * it from its database through ItemStore. It then either sends the record back as an event or
 * starts a worker on the TaskMgr it was given. Download commands first try to hand an already
 * running worker of the same id to this connection, so one id never gets two workers.
 */
#include "downloader/channel/DownNat.h"

#include <filesystem>

#include <QStandardPaths>

#include <iostream>

#include "core/db/DbCon.h"
#include "core/util/LogText.h"
#include "downloader/channel/InitSettings.h"
#include "downloader/channel/ItemReader.h"
#include "downloader/database/DbFileReader.h"
#include "downloader/database/ItemStore.h"
#include "downloader/jobs/FileDowner.h"
#include "downloader/jobs/FolderClear.h"
#include "downloader/jobs/FolderDowner.h"
#include "downloader/jobs/UrlDowner.h"
#include "downloader/jobs/UrlFdDowner.h"
#include "downloader/records/FileData.h"
#include "downloader/records/FolderData.h"
#include "downloader/records/JsonFdData.h"
#include "engine/Events.h"
#include "shell/app/AppBiz.h"
#include "shell/desktop/DesktopOpener.h"
#include "shell/channel/JobRoute.h"
#include "shell/app/MainWindow.h"

namespace brannix {

namespace Events = engine::Events;
using engine::command::Refusal;

namespace {

// The final event of an item command its reader refused.
Json::Value downRefused(const Refusal& refusal)
{
    // Also used by add_urls to report one refused URL while the loop goes on with the rest.
    return Events::downError(refusal.id(), refusal.code(), refusal.detail());
}

}  // namespace

// Delegates with a TaskMgr that no other connection holds.
DownNat::DownNat() : DownNat(std::make_shared<TaskMgr>()) {}

DownNat::DownNat(std::shared_ptr<TaskMgr> tasks) : m_tsk(std::move(tasks))
{
    m_logCommands = true;
    bindMethods();
}

void DownNat::bindMethods()
{
    bindMethod("init", [this](Json::Value& v) { init(v); });
    bindMethod("open_folder", [this](Json::Value& v) { open_folder(v); });
    bindMethod("open_path", [this](Json::Value& v) { open_path(v); });
    bindMethod("open_file", [this](Json::Value& v) { open_file(v); });
    // From here on, a third argument of downRefused turns a Refusal thrown by the handler into
    // down_error; init, the open commands other than open_child, and add_urls are bound without
    // it.
    bindMethod("open_child", [this](Json::Value& v) { open_child(v); }, downRefused);
    bindMethod("init_file", [this](Json::Value& v) { init_file(v); }, downRefused);
    bindMethod("add_file", [this](Json::Value& v) { add_file(v); }, downRefused);
    bindMethod("add_url", [this](Json::Value& v) { add_url(v); }, downRefused);
    bindMethod("down_file", [this](Json::Value& v) { down_file(v); }, downRefused);
    bindMethod("init_folder", [this](Json::Value& v) { init_folder(v); }, downRefused);
    bindMethod("add_folder", [this](Json::Value& v) { add_folder(v); }, downRefused);
    bindMethod("down_folder", [this](Json::Value& v) { down_folder(v); }, downRefused);
    bindMethod("down_url", [this](Json::Value& v) { down_url(v); }, downRefused);
    bindMethod("add_urls", [this](Json::Value& v) { add_urls(v); });
    bindMethod("add_json", [this](Json::Value& v) { add_json(v); }, downRefused);
    bindMethod("down_json", [this](Json::Value& v) { down_json(v); }, downRefused);
    bindMethod("stop_file", [this](Json::Value& v) { stop_file(v); }, AfterClose::Runs);
}

void DownNat::init(Json::Value& v)
{
    // Read through a const reference so operator[] cannot insert a null "config" member into the
    // command when it is absent.
    const Json::Value& cfg = static_cast<const Json::Value&>(v)["config"];
    // A missing or empty config changes nothing and sends no load_complete.
    if (cfg.empty()) return;
    InitSettings::table().apply(cfg, m_cfg);
    // Reached only after apply returns, so a setting that throws leaves the page without
    // load_complete.
    sendLoadComplete("ie32", "1,2,73,25530");
}

ItemReader DownNat::reader() const
{
    // Each call copies m_cfg into a new shared AppConfig, so a record keeps the configuration it
    // was read under even if a later init changes m_cfg.
    return ItemReader(std::make_shared<const AppConfig>(m_cfg));
}

std::shared_ptr<FileData> DownNat::readFile(const Json::Value& v) const
{
    std::shared_ptr<FileData> file = reader().file(v);
    // Reached only when the reader did not throw, so a refused command never touches the database.
    ItemStore::resumeFile(*file);
    return file;
}

void DownNat::sendRecord(Json::Value (*event)(Json::Value record), const FileData& file)
{
    Json::Value record(Json::objectValue);
    file.toJson(record);
    // The event builder takes the record by value, so it is moved in rather than copied.
    sendJson(event(std::move(record)));
}

void DownNat::init_file(Json::Value& v)
{
    sendRecord(Events::initFileCmp, *readFile(v));
}

void DownNat::add_file(Json::Value& v)
{
    sendRecord(Events::addFile, *readFile(v));
}

std::shared_ptr<FileData> DownNat::readUrl(const Json::Value& v) const
{
    std::shared_ptr<FileData> file = reader().url(v);
    ItemStore::resumeUrl(*file);
    return file;
}

bool DownNat::alreadyRunning(const Json::Value& v) const
{
    const std::string id = v.get("id", "").asString();
    // An empty or missing id never counts as running.
    if (id.empty() || !m_tsk->running(id)) return false;
    std::cout << "download " << LogText::clip(id) << " is already running; command ignored" << std::endl;
    return true;
}

bool DownNat::takenOver(const Json::Value& v)
{
    const Json::Value& id = v["id"];
    // A non-string or empty id is never handed over; when handTo succeeds the running worker now
    // serves this connection and the caller starts nothing new.
    return id.isString() && !id.asString().empty() && m_tsk->handTo(id.asString(), shared_from_this());
}

template <typename Worker>
void DownNat::start(std::shared_ptr<FileData> file)
{
    // shared_from_this requires this dispatcher to be owned by a shared_ptr.
    const std::shared_ptr<Dispatcher> connection = shared_from_this();
    // The worker reports through a JobRoute to this connection and holds the TaskMgr.
    auto worker = std::make_shared<Worker>(std::make_shared<JobRoute>(connection), m_tsk);
    worker->setItem(std::move(file));
    m_tsk->start(worker, connection);
}

void DownNat::down_file(Json::Value& v)
{
    if (takenOver(v)) return;
    start<FileDowner>(readFile(v));
}

void DownNat::add_url(Json::Value& v)
{
    sendRecord(Events::addUrl, *readUrl(v));
}

void DownNat::down_url(Json::Value& v)
{
    if (takenOver(v)) return;
    start<UrlDowner>(readUrl(v));
}

void DownNat::stop_file(Json::Value& v)
{
    // A missing id reads as empty and a missing "tip" as true.
    m_tsk->stop(v.get("id", "").asString(), v.get("tip", true).asBool(), *this);
}

std::shared_ptr<FolderData> DownNat::readFolder(const Json::Value& v) const
{
    std::shared_ptr<FolderData> folder = reader().folder(v);
    ItemStore::resumeFolder(*folder);
    return folder;
}

void DownNat::init_folder(Json::Value& v)
{
    // Checked before clearing, so a running worker's folder and database are never removed under
    // it.
    if (alreadyRunning(v)) return;
    // The clear comes before readFolder, so the record is resumed from a database that is already
    // gone and starts empty.
    if (v.get("FolderClear", false).asBool()) clearFolder(v);
    const std::shared_ptr<FolderData> folder = readFolder(v);
    const FileList files = reader().folderFiles(*folder, v["files"]);
    // A fault from building the folder database is refused with the folder's own id.
    if (const std::optional<ErrorCode> fault = ItemStore::buildFolder(*folder, files, v["folders"]))
        throw Refusal(folder->m_id, *fault);
    sendRecord(Events::initFileCmp, *folder);
}

void DownNat::add_folder(Json::Value& v)
{
    sendRecord(Events::addFolder, *readFolder(v));
}

void DownNat::down_folder(Json::Value& v)
{
    if (takenOver(v)) return;
    start<FolderDowner>(readFolder(v));
}

std::string DownNat::folderDialogTitle() const
{
    return "选择下载路径";
}

std::string DownNat::folderDialogStart() const
{
    return QStandardPaths::writableLocation(QStandardPaths::HomeLocation).toStdString();
}

void DownNat::selFolder(const std::string& path)
{
    setFolder(path);
    // The page is told only after the new folder is stored.
    sendJson(Events::openFolder(path));
}

void DownNat::open_folder(Json::Value&)
{
    // Without a main window no dialog opens and no event is sent.
    if (MainWindow* win = AppBiz::instance().m_win) {
        SingleData data(shared_from_this(), std::string());
        win->openFolder(data);
    }
}

void DownNat::open_path(Json::Value& v)
{
    // Only the parent is shown, so a file's path opens its containing folder; an empty "pathLoc"
    // gives an empty parent.
    DesktopOpener::showFolder(std::filesystem::path(v.get("pathLoc", "").asString()).parent_path().string());
}

void DownNat::open_file(Json::Value& v)
{
    open_path(v);
}

void DownNat::open_child(Json::Value& v)
{
    const std::string name = v.get("file", "").asString();
    // Read as a URL record, so the folder "folder" names may be created and a Refusal may be
    // thrown.
    const std::shared_ptr<FileData> folder = reader().url(v["folder"]);
    Vantor::Db::DbCon con;
    // When the database cannot be opened nothing is shown and no event is sent.
    if (!ItemStore::open(*folder, con, false)) return;
    DbFileReader reader(&con);
    reader.m_cfg = folder->configPtr();
    std::string found;
    reader.each([&name, &found](const std::shared_ptr<FileData>& file) {
        const std::string& path = file->getPathLoc();
        // A suffix match: name "b.txt" (5) against "/d/a/b.txt" (10) compares the last 5
        // characters; an empty name matches any path.
        if (path.size() < name.size() || path.compare(path.size() - name.size(), name.size(), name) != 0) return false;
        found = path;
        return true;
    });
    // With no match, nothing is shown.
    if (!found.empty()) DesktopOpener::showFolder(std::filesystem::path(found).parent_path().string());
}

void DownNat::clearFolder(const Json::Value& v)
{
    const std::shared_ptr<FolderData> folder = readFolder(v);
    const std::string root = v.get("folderLoc", m_cfg.getFolder()).asString();
    // When the clear fails the old database is kept.
    if (!FolderClear().clear(folder->getPathLoc(), root)) return;
    // Rows counted complete would name files that are gone: the folder starts from nothing.
    std::error_code ignored;
    // A failed remove is ignored; the command goes on to read the folder.
    std::filesystem::remove(folder->m_pathDB, ignored);
}

void DownNat::add_urls(Json::Value& v)
{
    const Json::Value& urls = static_cast<const Json::Value&>(v)["urls"];
    if (!urls.isArray() || urls.empty()) return;
    // A refused URL is told and the others still go.
    for (Json::Value url : urls) {
        // Non-object elements are skipped without any event.
        if (!url.isObject()) continue;
        try {
            add_url(url);
        } catch (const Refusal& refusal) {
            sendJson(downRefused(refusal));
        }
    }
    // Sent only for a non-empty array; the early return sends neither this nor anything else.
    sendJson(Events::addUrlsEnd());
}

std::shared_ptr<FolderData> DownNat::readUrlList(const Json::Value& v) const
{
    std::shared_ptr<JsonFdData> list = reader().urlList(v);
    // The command is passed on as well as the record, so its "files" and "folders" can fill the
    // database.
    ItemStore::resumeUrlList(*list, v);
    return list;
}

void DownNat::add_json(Json::Value& v)
{
    // Loading may build the database: not while a worker of that id uses it.
    if (alreadyRunning(v)) return;
    sendRecord(Events::addJson, *readUrlList(v));
}

void DownNat::down_json(Json::Value& v)
{
    if (takenOver(v)) return;
    // Uses the same URL-list reading as add_json, but a running worker of that id is taken over
    // instead of refused.
    start<UrlFdDowner>(readUrlList(v));
}

}  // namespace brannix
