#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>

class WebClient;

// Drives the requests of several WebClients at once on the calling thread, through one libcurl
// multi handle (whose connection cache keeps the clients' kept-alive connections). A client
// added runs until its transfer ends; its result is then handed to it (WebClient::finish) and
// it is returned by run. The clients must outlive their transfers; the destructor ends any
// transfer still running without finishing it.
class MultiTransfer {
public:
    // How a client's transfer ended: what WebClient::finish returned.
    struct Ended {
        WebClient* client = nullptr;
        bool done = false;
    };

    MultiTransfer();
    ~MultiTransfer();
    MultiTransfer(const MultiTransfer&) = delete;
    MultiTransfer& operator=(const MultiTransfer&) = delete;

    // Begins `client`'s request to `url`; false when it did not start (stopped, or it could not
    // be set up: WebClient::begin).
    bool add(WebClient& client, const std::string& url);
    // Moves the running transfers until at least one has ended or `wait` has passed; returns
    // those that ended.
    std::vector<Ended> run(std::chrono::milliseconds wait);
    // Ends `client`'s running transfer, if any, without finishing it.
    void abort(WebClient& client);
    // Ends every running transfer without finishing it.
    void abortAll();
    bool empty() const { return m_running.empty(); }

private:
    struct MultiCleanup {
        void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
    };

    std::vector<Ended> collectEnded();

    std::unique_ptr<CURLM, MultiCleanup> m_multi;
    std::map<CURL*, WebClient*> m_running;
};
