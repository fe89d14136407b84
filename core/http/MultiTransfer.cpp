/*
 * Runs several WebClient transfers through one libcurl multi handle. add gets an easy handle from
 * the client and registers it. run drives the handles and hands each finished one back to its
 * client through finish. abort and abortAll detach handles without finishing them. m_running maps
 * each easy handle to its client and is the only record of what is running; each handle is removed
 * from the multi handle before it leaves the map.
 */
#include "core/http/MultiTransfer.h"

#include <stdexcept>

#include "core/http/WebClient.h"

MultiTransfer::MultiTransfer() : m_multi(curl_multi_init())
{
    // curl_multi_init returns null on failure; throwing here means the other members never need a
    // null check.
    if (!m_multi)
        throw std::runtime_error("libcurl multi handle not created");
}

MultiTransfer::~MultiTransfer()
{
    abortAll();
}

bool MultiTransfer::add(WebClient& client, const std::string& url)
{
    CURL* curl = client.begin(url);
    if (!curl)
        return false;
    if (curl_multi_add_handle(m_multi.get(), curl) != CURLM_OK) {
        // A handle the multi handle refuses is still passed back through finish, so the client
        // sees its request end, with CURLE_OUT_OF_MEMORY as the code.
        client.finish(CURLE_OUT_OF_MEMORY);
        return false;
    }
    m_running.emplace(curl, &client);
    return true;
}

std::vector<MultiTransfer::Ended> MultiTransfer::run(std::chrono::milliseconds wait)
{
    int running = 0;
    curl_multi_perform(m_multi.get(), &running);
    // Transfers that ended during the first perform are returned without polling, so a finished
    // client is not held back by the wait.
    std::vector<Ended> ended = collectEnded();
    if (!ended.empty())
        return ended;
    // Waits up to `wait` for socket activity; the second perform then moves whatever became ready.
    curl_multi_poll(m_multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    curl_multi_perform(m_multi.get(), &running);
    return collectEnded();
}

void MultiTransfer::abort(WebClient& client)
{
    for (auto running = m_running.begin(); running != m_running.end(); ++running) {
        if (running->second != &client)
            continue;
        curl_multi_remove_handle(m_multi.get(), running->first);
        // Returning right after erase keeps the invalidated iterator from being advanced.
        m_running.erase(running);
        return;
    }
}

void MultiTransfer::abortAll()
{
    for (const auto& [curl, client] : m_running)
        curl_multi_remove_handle(m_multi.get(), curl);
    m_running.clear();
}

std::vector<MultiTransfer::Ended> MultiTransfer::collectEnded()
{
    std::vector<Ended> ended;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi.get(), &left)) {
        // Only completed transfers are collected; other messages are skipped.
        if (message->msg != CURLMSG_DONE)
            continue;
        const auto found = m_running.find(message->easy_handle);
        // A handle that was already aborted is no longer in the map, so its message is ignored.
        if (found == m_running.end())
            continue;
        const CURLcode result = message->data.result;
        WebClient* client = found->second;
        // The handle leaves the multi handle and the map before finish runs, so it is no longer
        // driven while the client handles its result.
        curl_multi_remove_handle(m_multi.get(), found->first);
        m_running.erase(found);
        ended.push_back({client, client->finish(result)});
    }
    return ended;
}
