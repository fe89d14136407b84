/*
 * Builds UrlProbe settings from the item's configuration and runs one probe. It turns the answer
 * into a size by the form's rules and, on success, writes the name, path, size and flags into the
 * FileData. query runs the probe on the caller's thread. run wraps the asynchronous form, turns
 * any exception into errQueryFailure and raises one of the two signals.
 */
#include "downloader/jobs/UrlQuery.h"

#include <iostream>
#include <optional>

#include "core/http/UrlProbe.h"
#include "core/io/Directory.h"
#include "core/util/LogText.h"
#include "core/util/StringTool.h"
#include "downloader/ErrorCode.h"
#include "downloader/records/FileData.h"

namespace brannix {

namespace {

// The item's size as the answer gives it in `form`; nothing when the probe failed.
std::optional<std::int64_t> probedSize(const UrlProbe::Result& result, UrlQuery::Form form)
{
    if (!result.answered) return std::nullopt;
    // A 200 or 206 answer takes the size that UrlProbe parsed.
    if (result.status == 200 || result.status == 206) return result.size;
    // An empty item answers a range with 416 (nginx does): size 0 in both forms.
    if (result.head416) return 0;
    // For example, status 204 gives size 0 in the Async form; the Sync form falls through to
    // nullopt and errQueryFailure.
    if (form == UrlQuery::Form::Async && result.status == 204) return 0;
    return std::nullopt;
}

}  // namespace

UrlQuery::UrlQuery(std::shared_ptr<FileData> file, std::shared_ptr<std::atomic_bool> stoped)
    : m_file(std::move(file)), m_stoped(std::move(stoped))
{
}

unsigned short UrlQuery::query(const std::shared_ptr<std::atomic_bool>& stoped, FileData& file)
{
    return probe(stoped, file, Form::Sync);
}

void UrlQuery::run()
{
    // Preset so that a probe which throws reports as a failed probe.
    unsigned short code = errQueryFailure;
    try {
        code = probe(m_stoped, *m_file, Form::Async);
    } catch (const std::exception& e) {
        std::cerr << "probe of " << LogText::clip(m_file->m_id) << " failed: " << LogText::clip(e.what()) << std::endl;
    } catch (...) {
        std::cerr << "probe of " << LogText::clip(m_file->m_id) << " ended by an unknown exception" << std::endl;
    }
    try {
        if (code == 0) {
            entComplete();
        } else {
            // Cleared before entError, so the listener records the file as not probed.
            m_file->m_queried = false;
            entError(code);
        }
    } catch (const std::exception& e) {
        // The folder could not take the result: logged, and the next run probes the file again.
        std::cerr << "probe of " << LogText::clip(m_file->m_id) << ": its result was not recorded: " << LogText::clip(e.what())
                  << std::endl;
    }
}

unsigned short UrlQuery::probe(const std::shared_ptr<std::atomic_bool>& stoped, FileData& file, Form form)
{
    const AppConfig& cfg = file.config();
    UrlProbe::Settings settings;
    settings.timeout = cfg.m_timeout;
    settings.proxyUrl = cfg.m_proxyUrl;
    settings.proxyPwd = cfg.m_proxyPwd;
    settings.cookie = cfg.getCookie();
    settings.urlEncode = cfg.m_urlEncode;
    settings.stoped = stoped;
    const UrlProbe::Result result = UrlProbe(settings).run(file.m_url);

    const std::optional<std::int64_t> size = probedSize(result, form);
    // Returned before any field is written, so a failed probe leaves the item unchanged.
    if (!size) return errQueryFailure;
    // Only an item without a name takes the server's name; a named item keeps its name and path.
    if (file.m_nameLoc.empty()) {
        const std::string name = localName(cfg, result.name);
        if (name.empty()) return errNameEmpty;
        // Without a name, the item's path is still its folder.
        file.m_nameLoc = name;
        file.m_pathLoc = Vantor::IO::Directory::pathCombin(file.m_pathLoc, name);
        file.genCfgPath();
    }
    // Set on every successful probe, whichever status answered.
    file.m_acceptRange = true;
    file.m_queried = true;
    file.m_lenSvr = *size;
    return 0;
}

std::string UrlQuery::localName(const AppConfig& cfg, const std::string& serverName)
{
    // A name holding NUL gives an empty name, which the probe turns into errNameEmpty.
    if (serverName.find('\0') != std::string::npos) return std::string();
    const std::string name = FileData::reduceName(StringTool::formatPath(serverName));
    // An empty cleaned name returns before the configuration's rules run.
    if (name.empty()) return name;
    return FileData::reduceName(cfg.genFileName(name));
}

}  // namespace brannix
