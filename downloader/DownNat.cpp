#include "downloader/DownNat.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include <QStandardPaths>

#include "shell/SecurityConfig.h"

namespace brannix {

namespace {

const int kMaxThreads = 10;
const int kMinQueries = 3;
const int kMaxQueries = 20;

// The folder the page chose, or the system's temporary location when it is empty or missing.
std::string downloadFolder(const std::string& chosen)
{
    std::error_code ignored;
    if (!chosen.empty() && std::filesystem::exists(chosen, ignored)) return chosen;
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation).toStdString();
}

}  // namespace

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
    std::optional<NameLimit> nameLimit;
    std::optional<std::string> cfgFileGen;
    std::string proxyUrl;
    std::string proxyPwd;
    std::optional<SecurityConfig::Update> security;
};

DownNat::DownNat()
{
    bindMethods();
}

void DownNat::bindMethods()
{
    bindMethod("init", [this](Json::Value& v) { init(v); });
}

void DownNat::init(Json::Value& v)
{
    const Json::Value& cfg = static_cast<const Json::Value&>(v)["config"];
    if (cfg.empty()) return;
    applyInit(readInit(cfg));
    // The task manager's queue is cleared here (taskClear) once downloads are queued.
    sendLoadComplete("ie32", "1,2,73,25530");
}

DownNat::InitValues DownNat::readInit(const Json::Value& cfg) const
{
    InitValues r;
    r.folder = cfg.get("Folder", "").asString();
    r.cookie = cfg.get("Cookie", "").asString();
    r.threadCount = cfg.get("ThreadCount", 1).asInt();
    r.threadBlock = std::clamp(cfg.get("ThreadBlock", 3).asInt(), 1, kMaxThreads);
    r.threadChild = std::clamp(cfg.get("ThreadChild", 3).asInt(), 1, kMaxThreads);
    r.threadQuery = std::clamp(cfg.get("ThreadQuery", 3).asInt(), kMinQueries, kMaxQueries);
    r.filePart = cfg.get("FilePart", BlockSize::kDefault).asInt();
    r.urlDown = cfg.get("UrlDown", "").asString();
    r.tmSaveProc = cfg.get("ProcSaveTm", m_cfg.m_tmSaveProc).asInt();
    r.urlEncode = cfg.get("UrlEncode", true).asBool();
    r.igoChildErr = cfg.get("IgoChildErr", false).asBool();
    r.speedLimit = cfg.get("SpeedLimit", 0).asInt();
    r.timeout = cfg.get("TimeOut", 5).asInt();

    const Json::Value& nameLimit = cfg["NameLimit"];
    if (!nameLimit.isNull()) {
        r.nameLimit = NameLimit{nameLimit.get("fileLen", 0).asInt(), nameLimit.get("folderLen", 0).asInt(),
                                nameLimit.get("hash", "md5").asString(), nameLimit.get("hashLen", 4).asInt()};
    }
    const Json::Value& cfgFile = cfg["CfgFile"];
    if (!cfgFile.isNull()) r.cfgFileGen = cfgFile.get("gen", "crc").asString();

    const Json::Value& proxy = cfg["Proxy"];
    if (!proxy.isNull()) {
        r.proxyUrl = proxy.get("url", "").asString();
        r.proxyPwd = proxy.get("pwd", "").asString();
    }

    r.security = SecurityConfig::read(cfg["security"]);
    r.folder = downloadFolder(r.folder);
    return r;
}

void DownNat::applyInit(const InitValues& r)
{
    if (r.nameLimit) m_cfg.m_nameLimit = *r.nameLimit;
    if (r.cfgFileGen) m_cfg.m_cfgFileGen = *r.cfgFileGen;
    if (r.security) {
        m_cfg.security = r.security->flags;
        if (r.security->key) m_cfg.m_key = *r.security->key;
    }
    m_cfg.m_timeout = r.timeout;
    m_cfg.m_igoChildErr = r.igoChildErr;
    m_cfg.m_speedLimit = r.speedLimit;
    m_cfg.setCookie(r.cookie);
    m_cfg.setThreadCount(r.threadCount);
    m_cfg.setFolder(r.folder);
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

}  // namespace brannix
