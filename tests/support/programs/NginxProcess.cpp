/*
 * Starts nginx in the foreground with a configuration written into its scratch directory, then
 * reads its access log back as entries. The constructor retries startOnFreePort, which picks a
 * free port, writes nginx.conf for it, launches nginx and waits for the pid file. A failed
 * attempt's process is dropped before the next attempt. The log format writes one JSON object per
 * request keyed by the names in kLoggedHeaders, and entryOf reads them back by the same names, so
 * that one list drives both sides.
 */
#include "tests/support/programs/NginxProcess.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <json/json.h>
#include <unistd.h>

#include "tests/support/programs/Loopback.h"

namespace testsupport {

namespace {

const std::string kBinary = "/usr/sbin/nginx";
// A port taken by someone else between choosing and binding it gets another try.
constexpr int kStartAttempts = 3;
constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kPollInterval = std::chrono::milliseconds(20);
// Request headers the access log records, as the downloader names them.
const char* const kLoggedHeaders[] = {"id", "blockIndex", "blockOffset", "blockSize", "pathSvr"};

// A file that cannot be opened yields no characters, so the result is then empty.
std::string readIfPresent(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A path as a quoted configuration string; characters nginx would interpret are refused.
std::string quoted(const std::string& path) {
    // Inside a double-quoted nginx string these would end the string, escape a character or expand
    // a variable.
    if (path.find_first_of("\"\\$") != std::string::npos)
        throw std::invalid_argument("nginx cannot be given the path " + path);
    return '"' + path + '"';
}

// One JSON object per request; escape=json keeps header values from breaking it.
std::string logFormat() {
    std::string headers;
    for (const std::string name : kLoggedHeaders) {
        std::string variable = "$http_" + name;
        for (char& c : variable)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        headers += std::string(headers.empty() ? "" : ",") + "\"" + name + "\":\"" + variable + "\"";
    }
    // $status and $body_bytes_sent are written unquoted, as JSON numbers; every other field is a
    // quoted, escaped string.
    return "log_format transfer escape=json '{\"status\":$status,\"method\":\"$request_method\","
           "\"target\":\"$request_uri\",\"range\":\"$http_range\",\"bytesSent\":$body_bytes_sent,"
           "\"headers\":{" + headers + "}}';";
}

NginxProcess::AccessLogEntry entryOf(const Json::Value& line) {
    NginxProcess::AccessLogEntry entry;
    entry.status = line["status"].asInt();
    entry.method = line["method"].asString();
    entry.target = line["target"].asString();
    entry.range = line["range"].asString();
    entry.bytesSent = line["bytesSent"].asUInt64();
    for (const std::string name : kLoggedHeaders) {
        const std::string value = line["headers"][name].asString();
        // An empty value, as for a header the request did not carry, is left out of the map.
        if (!value.empty())
            entry.headers[name] = value;
    }
    return entry;
}

}  // namespace

NginxProcess::NginxProcess(const std::string& root) {
    if (!available())
        throw std::runtime_error("nginx is not installed (" + kBinary + "); run scripts/setup.sh");
    // Made absolute so the alias does not depend on nginx's prefix (the scratch directory, given
    // with -p) or on its working directory.
    const std::string absoluteRoot = std::filesystem::absolute(root).string();
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (startOnFreePort(absoluteRoot))
            return;
    }
    // Every attempt writes to the same error.log, so this reports what the last one left there.
    throw std::runtime_error("nginx did not start: " + readIfPresent(m_dir.file("error.log")));
}

std::string NginxProcess::url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + target;
}

std::vector<NginxProcess::AccessLogEntry> NginxProcess::accessLog() const {
    std::vector<AccessLogEntry> entries;
    // The whole file is read and parsed again on every call; a line that is not JSON throws rather
    // than being skipped.
    std::istringstream lines(readIfPresent(m_dir.file("access.log")));
    const std::unique_ptr<Json::CharReader> parser(Json::CharReaderBuilder().newCharReader());
    std::string line;
    while (std::getline(lines, line)) {
        Json::Value value;
        std::string errors;
        if (!parser->parse(line.data(), line.data() + line.size(), &value, &errors))
            throw std::runtime_error("unreadable nginx access log line: " + line);
        entries.push_back(entryOf(value));
    }
    return entries;
}

std::vector<NginxProcess::AccessLogEntry> NginxProcess::waitForAccessLog(std::size_t count,
                                                                         std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Read once before any wait, so a zero timeout still returns the current log; the result may
    // hold more than `count` entries.
    auto entries = accessLog();
    while (entries.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kPollInterval);
        entries = accessLog();
    }
    return entries;
}

bool NginxProcess::available() {
    return ::access(kBinary.c_str(), X_OK) == 0;
}

bool NginxProcess::startOnFreePort(const std::string& root) {
    // Another process may take the port between this choice and nginx's bind; the attempt then
    // fails and the constructor tries a new port.
    m_port = freeLoopbackPort();
    writeConfig(root);
    m_process = std::make_unique<ProgramProcess>(
        kBinary, std::vector<std::string>{"-p", m_dir.path(), "-e", m_dir.file("error.log"), "-c",
                                          m_dir.file("nginx.conf"), "-g", "daemon off;"});
    if (waitUntilServing())
        return true;
    // Destroying the ProgramProcess stops and reaps the failed nginx before the next try.
    m_process.reset();
    return false;
}

void NginxProcess::writeConfig(const std::string& root) const {
    const std::string temp = m_dir.file("temp");
    std::filesystem::create_directories(temp);
    std::ostringstream conf;
    // One process: no worker switches to another user (nobody could not read a root-owned test
    // directory) and nothing outlives a killed test run.
    conf << "master_process off;\n"
         << "pid " << quoted(m_dir.file("nginx.pid")) << ";\n"
         << "error_log " << quoted(m_dir.file("error.log")) << " warn;\n"
         << "events {}\n"
         << "http {\n"
         << "  " << logFormat() << "\n"
         << "  access_log " << quoted(m_dir.file("access.log")) << " transfer;\n";
    // Each temporary area goes under the scratch directory, so nginx needs no write access
    // elsewhere.
    for (const char* area : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        conf << "  " << area << "_temp_path " << quoted(temp + "/" + area) << ";\n";
    conf << "  sendfile on;\n"
         << "  default_type application/octet-stream;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << m_port << ";\n"
         << "    location /files/ { alias " << quoted(root + "/") << "; }\n"
         << "  }\n"
         << "}\n";
    std::ofstream out(m_dir.file("nginx.conf"), std::ios::trunc);
    out << conf.str();
    // Write errors may only surface on flush, so nginx is never started on a configuration that
    // was not fully written.
    if (!out.flush())
        throw std::runtime_error("cannot write " + m_dir.file("nginx.conf"));
}

bool NginxProcess::waitUntilServing() const {
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // The loop also ends when nginx exits, which then counts as a failed start.
    while (std::chrono::steady_clock::now() < deadline && m_process->running()) {
        const std::string pid = readIfPresent(m_dir.file("nginx.pid"));
        // Only a pid followed by a newline counts, so a partly written file is not taken as ready.
        if (!pid.empty() && pid.back() == '\n')
            return true;
        std::this_thread::sleep_for(kPollInterval);
    }
    return false;
}

}  // namespace testsupport
