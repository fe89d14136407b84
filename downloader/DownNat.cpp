/*
 * Dispatches one page connection's download commands by name to member handlers. "init" parses the
 * whole config into InitValues before anything is applied to m_cfg. Each item command builds a
 * FileData, FolderData or JsonFdData from the command's JSON, with its own const copy of the
 * current configuration and a weak link back to this dispatcher. The add and init commands echo
 * the loaded record to the page as an event. The down commands first let the shared TaskMgr hand a
 * running download of that id to this connection; otherwise they start a worker of the matching
 * type through it.
 */
#include "downloader/DownNat.h"

#include <filesystem>
#include <limits>
#include <optional>

#include <QStandardPaths>

#include <iostream>

#include "core/db/DbCon.h"
#include "core/http/RetryPolicy.h"
#include "core/io/ChosenFolder.h"
#include "core/util/LogText.h"
#include "downloader/FileData.h"
#include "downloader/FileDowner.h"
#include "downloader/FolderClear.h"
#include "downloader/FolderData.h"
#include "downloader/FolderDowner.h"
#include "downloader/JsonFdData.h"
#include "downloader/UrlFdDowner.h"
#include "downloader/UrlDowner.h"
#include "downloader/database/DbFileReader.h"
#include "engine/Events.h"
#include "shell/AppBiz.h"
#include "shell/DesktopOpener.h"
#include "shell/IntMember.h"
#include "shell/JobRoute.h"
#include "shell/MainWindow.h"
#include "shell/SecurityConfig.h"

namespace brannix {

namespace Events = engine::Events;

namespace {

// ThreadBlock and ThreadChild are bounded by kMaxThreads; ThreadCount is bounded by
// kMaxThreadCount, which matches the cap in AppConfig::setThreadCount.
const int kMaxThreads = 10;
const int kMaxThreadCount = 5;
const int kMinQueries = 3;
const int kMaxQueries = 20;
const int kMaxSaveSeconds = 86400;
const int kMaxTimeoutSeconds = 86400;
// A name part longer than a file system allows cannot be created anyway.
const int kMaxNameLength = 255;
// The longest digest text (MD5, 32 hex digits).
const int kMaxHashLength = 32;
const int kIntMin = std::numeric_limits<int>::min();
const int kIntMax = std::numeric_limits<int>::max();

// The folder the page chose; when it is empty or missing, the user's download folder, made when
// missing. Never a shared one such as /tmp, where other users could plant links or read the files:
// when the user's download folder is writable by others or not theirs there is none, and items
// without a folder of their own fail with 7.
std::string downloadFolder(const std::string& chosen)
{
    // The error_code overloads report failures through `ignored` instead of throwing, so an
    // unreadable or missing path simply counts as not existing.
    std::error_code ignored;
    // A chosen folder is taken as soon as it exists; unlike the fallback below, it is neither
    // created nor checked for ownership.
    if (!chosen.empty() && std::filesystem::exists(chosen, ignored)) return chosen;
    const std::string own = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString();
    // A failure to create the folder is not reported here; the ownership check that follows then
    // turns it down.
    if (!own.empty()) std::filesystem::create_directories(own, ignored);
    if (Vantor::IO::ChosenFolder::onlyUserWrites(own)) return own;
    std::cerr << "no download folder: " << LogText::clip(own) << " is missing, another user's or writable by others"
              << std::endl;
    // The empty text is stored as the connection's folder by applyInit through setFolder.
    return std::string();
}

}  // namespace

// Holds every parsed "init" value. The optional members stay empty when their key is absent, so
// applyInit keeps the present setting instead of overwriting it.
struct DownNat::InitValues {
    std::string folder;
    std::string cookie;
    int threadCount = 0;
    int threadBlock = 0;
    int threadChild = 0;
    int threadQuery = 0;
    int filePart = 0;
    std::string urlDown;
    int tmSaveProc = 0;
    bool urlEncode = true;
    bool igoChildErr = false;
    int speedLimit = 0;
    int timeout = 0;
    int blockRetry = 0;
    std::optional<NameLimit> nameLimit;
    std::optional<std::string> cfgFileGen;
    std::string proxyUrl;
    std::string proxyPwd;
    std::optional<SecurityConfig::Update> security;
};

// Gives this dispatcher a task manager of its own; brannixProfile instead passes one manager
// shared by all connections.
DownNat::DownNat() : DownNat(std::make_shared<TaskMgr>()) {}

DownNat::DownNat(std::shared_ptr<TaskMgr> tasks) : m_tsk(std::move(tasks))
{
    m_logCommands = true;
    bindMethods();
}

void DownNat::bindMethods()
{
    // Each command name maps to the member of the same name; only "stop_file" is registered with
    // AfterClose::Runs, while the others use the default.
    bindMethod("init", [this](Json::Value& v) { init(v); });
    bindMethod("open_folder", [this](Json::Value& v) { open_folder(v); });
    bindMethod("open_path", [this](Json::Value& v) { open_path(v); });
    bindMethod("open_file", [this](Json::Value& v) { open_file(v); });
    bindMethod("open_child", [this](Json::Value& v) { open_child(v); });
    bindMethod("init_file", [this](Json::Value& v) { init_file(v); });
    bindMethod("add_file", [this](Json::Value& v) { add_file(v); });
    bindMethod("add_url", [this](Json::Value& v) { add_url(v); });
    bindMethod("down_file", [this](Json::Value& v) { down_file(v); });
    bindMethod("init_folder", [this](Json::Value& v) { init_folder(v); });
    bindMethod("add_folder", [this](Json::Value& v) { add_folder(v); });
    bindMethod("down_folder", [this](Json::Value& v) { down_folder(v); });
    bindMethod("down_url", [this](Json::Value& v) { down_url(v); });
    bindMethod("add_urls", [this](Json::Value& v) { add_urls(v); });
    bindMethod("add_json", [this](Json::Value& v) { add_json(v); });
    bindMethod("down_json", [this](Json::Value& v) { down_json(v); });
    bindMethod("stop_file", [this](Json::Value& v) { stop_file(v); }, AfterClose::Runs);
}

void DownNat::init(Json::Value& v)
{
    // Indexing through a const reference looks the key up without inserting a null "config" member
    // into `v`, which the non-const jsoncpp operator[] would do.
    const Json::Value& cfg = static_cast<const Json::Value&>(v)["config"];
    // An absent or empty config changes nothing and sends no load_complete answer.
    if (cfg.empty()) return;
    // If readInit throws, neither applyInit nor sendLoadComplete runs, so the page gets no answer
    // and m_cfg is left as it was.
    applyInit(readInit(cfg));
    sendLoadComplete("ie32", "1,2,73,25530");
}

DownNat::InitValues DownNat::readInit(const Json::Value& cfg) const
{
    // Numbers are kept within their bounds; a wrong kind throws, so the whole "init" is dropped.
    InitValues r;
    r.folder = cfg.get("Folder", "").asString();
    r.cookie = cfg.get("Cookie", "").asString();
    // When the key is absent, the last argument is used, so a missing ThreadCount gives 1.
    r.threadCount = IntMember::boundedInt(cfg, "ThreadCount", 1, kMaxThreadCount, 1);
    r.threadBlock = IntMember::boundedInt(cfg, "ThreadBlock", 1, kMaxThreads, 3);
    r.threadChild = IntMember::boundedInt(cfg, "ThreadChild", 1, kMaxThreads, 3);
    r.threadQuery = IntMember::boundedInt(cfg, "ThreadQuery", kMinQueries, kMaxQueries, 3);
    // Out of range reads as the nearest int, which the block size check then replaces.
    r.filePart = IntMember::boundedInt(cfg, "FilePart", kIntMin, kIntMax, BlockSize::kDefault);
    r.urlDown = cfg.get("UrlDown", "").asString();
    // The default is the current setting, so leaving the key out keeps the earlier value (60
    // before any init).
    r.tmSaveProc = IntMember::boundedInt(cfg, "ProcSaveTm", 1, kMaxSaveSeconds, m_cfg.m_tmSaveProc);
    r.urlEncode = cfg.get("UrlEncode", true).asBool();
    r.igoChildErr = cfg.get("IgoChildErr", false).asBool();
    r.speedLimit = IntMember::boundedInt(cfg, "SpeedLimit", 0, kIntMax, 0);
    // Unlike ProcSaveTm, an absent TimeOut resets the value to 5 rather than keeping the current
    // one.
    r.timeout = IntMember::boundedInt(cfg, "TimeOut", 0, kMaxTimeoutSeconds, 5);
    r.blockRetry = IntMember::boundedInt(cfg, "BlockRetry", 0, RetryPolicy::kMaxRetries, 0);

    const Json::Value& nameLimit = cfg["NameLimit"];
    // The name limit is replaced as a whole only when the key is present; absent sub-keys give
    // fileLen 0 and folderLen 0, which switch off the cuts, hash "md5" and hashLen 4.
    if (!nameLimit.isNull()) {
        r.nameLimit = NameLimit{IntMember::boundedInt(nameLimit, "fileLen", 0, kMaxNameLength, 0),
                                IntMember::boundedInt(nameLimit, "folderLen", 0, kMaxNameLength, 0),
                                nameLimit.get("hash", "md5").asString(),
                                IntMember::boundedInt(nameLimit, "hashLen", 0, kMaxHashLength, 4)};
    }
    const Json::Value& cfgFile = cfg["CfgFile"];
    if (!cfgFile.isNull()) r.cfgFileGen = cfgFile.get("gen", "crc").asString();

    const Json::Value& proxy = cfg["Proxy"];
    // With no Proxy key both texts stay empty, and applyInit still writes them, which clears any
    // earlier proxy.
    if (!proxy.isNull()) {
        r.proxyUrl = proxy.get("url", "").asString();
        r.proxyPwd = proxy.get("pwd", "").asString();
    }

    // When this yields nothing, applyInit keeps the stored security flags and key.
    r.security = SecurityConfig::read(cfg["security"]);
    // Runs last and may create the user's download folder as a side effect.
    r.folder = downloadFolder(r.folder);
    return r;
}

void DownNat::applyInit(const InitValues& r)
{
    // Only the optional values depend on their key being sent; every other field below is
    // overwritten on each init.
    if (r.nameLimit) m_cfg.m_nameLimit = *r.nameLimit;
    if (r.cfgFileGen) m_cfg.m_cfgFileGen = *r.cfgFileGen;
    if (r.security) {
        m_cfg.security = r.security->flags;
        // An update that carries flags but no key keeps the previous key.
        if (r.security->key) m_cfg.m_key = *r.security->key;
    }
    m_cfg.m_timeout = r.timeout;
    m_cfg.m_blockRetry = r.blockRetry;
    m_cfg.m_igoChildErr = r.igoChildErr;
    m_cfg.m_speedLimit = r.speedLimit;
    m_cfg.setCookie(r.cookie);
    m_cfg.setThreadCount(r.threadCount);
    m_cfg.setFolder(r.folder);
    // setFilePart runs BlockSize::checked, which logs an invalid block size and replaces it.
    m_cfg.setFilePart(r.filePart);
    m_cfg.m_tmSaveProc = r.tmSaveProc;
    m_cfg.m_urlDown = r.urlDown;
    m_cfg.m_threadBlock = r.threadBlock;
    m_cfg.m_threadChild = r.threadChild;
    m_cfg.m_threadQuery = r.threadQuery;
    m_cfg.m_urlEncode = r.urlEncode;
    m_cfg.m_proxyUrl = r.proxyUrl;
    m_cfg.m_proxyPwd = r.proxyPwd;
}

std::shared_ptr<FileData> DownNat::loadFile(const Json::Value& v)
{
    // The item keeps a const snapshot of the configuration, so a later init cannot change it.
    // weak_from_this needs the dispatcher to be owned by a shared_ptr, as brannixProfile's
    // make_shared does.
    auto file = std::make_shared<FileData>(std::make_shared<const AppConfig>(m_cfg), weak_from_this());
    file->m_type = dtFile;
    if (!file->load_file(v)) return nullptr;
    return file;
}

// `event` wraps the record's JSON into the message sent to the page, e.g. Events::addFile.
void DownNat::sendRecord(Json::Value (*event)(Json::Value record), const FileData& file)
{
    Json::Value record(Json::objectValue);
    file.toJson(record);
    sendJson(event(std::move(record)));
}

void DownNat::init_file(Json::Value& v)
{
    // When loading fails, no event is sent at all.
    if (const std::shared_ptr<FileData> file = loadFile(v)) sendRecord(Events::initFileCmp, *file);
}

void DownNat::add_file(Json::Value& v)
{
    if (const std::shared_ptr<FileData> file = loadFile(v)) sendRecord(Events::addFile, *file);
}

std::shared_ptr<FileData> DownNat::loadUrl(const Json::Value& v)
{
    auto file = std::make_shared<FileData>(std::make_shared<const AppConfig>(m_cfg), weak_from_this());
    if (!file->load_url(v)) return nullptr;
    // The type is set only after load_url succeeds, whereas loadFile sets it before load_file
    // runs.
    file->m_type = dtUrl;
    return file;
}

bool DownNat::alreadyRunning(const Json::Value& v) const
{
    const std::string id = v.get("id", "").asString();
    // An empty id is never reported as running, so the command goes ahead.
    if (id.empty() || !m_tsk->running(id)) return false;
    std::cout << "download " << LogText::clip(id) << " is already running; command ignored" << std::endl;
    return true;
}

bool DownNat::takenOver(const Json::Value& v)
{
    const Json::Value& id = v["id"];
    // A missing, non-string or empty id never reaches handTo; when handTo returns true, the
    // calling down command does nothing more.
    return id.isString() && !id.asString().empty() && m_tsk->handTo(id.asString(), shared_from_this());
}

template <typename Worker>
void DownNat::start(std::shared_ptr<FileData> file)
{
    const std::shared_ptr<Dispatcher> connection = shared_from_this();
    // Each worker gets a JobRoute bound to this connection plus the shared task manager, and its
    // item is attached before the manager starts it.
    auto worker = std::make_shared<Worker>(std::make_shared<JobRoute>(connection), m_tsk);
    worker->setItem(std::move(file));
    m_tsk->start(worker, connection);
}

void DownNat::down_file(Json::Value& v)
{
    if (takenOver(v)) return;
    if (std::shared_ptr<FileData> file = loadFile(v)) start<FileDowner>(file);
}

void DownNat::add_url(Json::Value& v)
{
    if (const std::shared_ptr<FileData> file = loadUrl(v)) sendRecord(Events::addUrl, *file);
}

void DownNat::down_url(Json::Value& v)
{
    if (takenOver(v)) return;
    if (std::shared_ptr<FileData> file = loadUrl(v)) start<UrlDowner>(file);
}

void DownNat::stop_file(Json::Value& v)
{
    // A missing id is passed on as an empty string, and "tip" defaults to true.
    m_tsk->stop(v.get("id", "").asString(), v.get("tip", true).asBool(), *this);
}

std::shared_ptr<FolderData> DownNat::loadFolder(const Json::Value& v)
{
    auto folder = std::make_shared<FolderData>(std::make_shared<const AppConfig>(m_cfg), weak_from_this());
    if (!folder->load_file(v)) return nullptr;
    return folder;
}

void DownNat::init_folder(Json::Value& v)
{
    // The running check comes before any clearing, so the folder of a download in progress is
    // never cleared.
    if (alreadyRunning(v)) return;
    // Clearing is attempted only when FolderClear is true; a false result from clearFolder stops
    // the command before init.
    if (v.get("FolderClear", false).asBool() && !clearFolder(v)) return;
    auto folder = std::make_shared<FolderData>(std::make_shared<const AppConfig>(m_cfg), weak_from_this());
    if (folder->init(v)) sendRecord(Events::initFileCmp, *folder);
}

void DownNat::add_folder(Json::Value& v)
{
    if (const std::shared_ptr<FolderData> folder = loadFolder(v)) sendRecord(Events::addFolder, *folder);
}

void DownNat::down_folder(Json::Value& v)
{
    if (takenOver(v)) return;
    if (std::shared_ptr<FolderData> folder = loadFolder(v)) start<FolderDowner>(folder);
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
    // Stores the folder for later items; the next "init" replaces it with the page's own Folder
    // value.
    setFolder(path);
    sendJson(Events::openFolder(path));
}

void DownNat::open_folder(Json::Value&)
{
    // Without a main window the command does nothing.
    if (MainWindow* win = AppBiz::instance().m_win) {
        SingleData data(shared_from_this(), std::string());
        win->openFolder(data);
    }
}

void DownNat::open_path(Json::Value& v)
{
    // Opens the folder that contains pathLoc, not the file itself; open_file does the same.
    DesktopOpener::showFolder(std::filesystem::path(v.get("pathLoc", "").asString()).parent_path().string());
}

void DownNat::open_file(Json::Value& v)
{
    open_path(v);
}

void DownNat::open_child(Json::Value& v)
{
    const std::string name = v.get("file", "").asString();
    auto folder = std::make_shared<FolderData>(std::make_shared<const AppConfig>(m_cfg), weak_from_this());
    if (!folder->load_url(v["folder"])) return;
    Vantor::Db::DbCon con;
    if (!folder->openDatabase(con, false)) return;
    DbFileReader reader(&con);
    reader.m_cfg = folder->configPtr();
    std::string found;
    // Keeps the local path of a record whose path ends with the requested file text; the callback
    // returns true once it has stored a match.
    reader.each([&name, &found](const std::shared_ptr<FileData>& file) {
        const std::string& path = file->getPathLoc();
        if (path.size() < name.size() || path.compare(path.size() - name.size(), name.size(), name) != 0) return false;
        found = path;
        return true;
    });
    // When nothing matched, or the folder or its database could not be loaded, nothing is shown.
    if (!found.empty()) DesktopOpener::showFolder(std::filesystem::path(found).parent_path().string());
}

bool DownNat::clearFolder(const Json::Value& v)
{
    FolderData folder(std::make_shared<const AppConfig>(m_cfg), weak_from_this());
    if (!folder.load_file(v)) return false;
    // The root defaults to the connection's current download folder when the command gives no
    // folderLoc.
    const std::string root = v.get("folderLoc", m_cfg.getFolder()).asString();
    // When clearing reports failure, the database is kept, and init_folder still goes on.
    if (!FolderClear().clear(folder.getPathLoc(), root)) return true;
    // Rows counted complete would name files that are gone: the folder starts from nothing.
    std::error_code ignored;
    // The removal's own failure is ignored, and the result is true either way.
    std::filesystem::remove(folder.m_pathDB, ignored);
    return true;
}

void DownNat::add_urls(Json::Value& v)
{
    const Json::Value& urls = static_cast<const Json::Value&>(v)["urls"];
    // With no usable "urls" array, no addUrlsEnd event is sent.
    if (!urls.isArray() || urls.empty()) return;
    // Each element is copied because add_url takes a non-const reference; non-object entries are
    // skipped, and the end event follows even if every item failed.
    for (Json::Value url : urls) {
        if (url.isObject()) add_url(url);
    }
    sendJson(Events::addUrlsEnd());
}

std::shared_ptr<FolderData> DownNat::loadJson(const Json::Value& v)
{
    // The JSON folder item is returned through its FolderData base, so sendRecord and start treat
    // it like any folder.
    auto folder = std::make_shared<JsonFdData>(std::make_shared<const AppConfig>(m_cfg), weak_from_this());
    if (!folder->load_json(v)) return nullptr;
    return folder;
}

void DownNat::add_json(Json::Value& v)
{
    // Loading may build the database: not while a worker of that id uses it.
    if (alreadyRunning(v)) return;
    if (const std::shared_ptr<FolderData> folder = loadJson(v)) sendRecord(Events::addJson, *folder);
}

void DownNat::down_json(Json::Value& v)
{
    if (takenOver(v)) return;
    // Items built from JSON always run with UrlFdDowner, whereas down_folder uses FolderDowner.
    if (std::shared_ptr<FolderData> folder = loadJson(v)) start<UrlFdDowner>(folder);
}

}  // namespace brannix
