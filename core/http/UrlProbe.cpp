/*
 * Builds a one-byte range GET with the probe's cookie, time-out, proxy and stop flag, and runs it
 * head-only through WebDowner. It then reads the status, size, empty-item flag and server name
 * from the answer's headers.
 */
#include "core/http/UrlProbe.h"

#include <boost/algorithm/string/trim.hpp>

#include "core/http/HttpHeader.h"
#include "core/http/ProbeAnswer.h"
#include "core/http/WebDowner.h"

UrlProbe::Result UrlProbe::run(const std::string& url) const
{
    HttpHeader head;
    head.delParam("Content-Type");
    head.delParam("Accept");
    head.addParam("Range", "bytes=0-0");
    head.setCookie(m_settings.cookie);

    WebDowner client;
    client.setHead(&head);
    client.setHeadOnly();
    client.setTimeout(m_settings.timeout);
    client.setProxy(m_settings.proxyUrl, m_settings.proxyPwd);
    client.setStoped(m_settings.stoped);

    Result result;
    const std::string target = boost::algorithm::trim_copy(url);
    // A request that throws counts as no answer, the same as a failed transfer, so run does not
    // throw from the request.
    try {
        result.answered = client.request(target, m_settings.urlEncode);
    } catch (const std::exception&) {
        result.answered = false;
    }
    // Without an answer, the status, size and name stay at their defaults.
    if (!result.answered)
        return result;
    result.status = client.getStatus();
    const std::string contentRange = client.getHead("Content-Range");
    result.size = ProbeAnswer::size(contentRange, client.getHead("Content-Length"));
    result.head416 = ProbeAnswer::isHead416(result.status, contentRange);
    result.name = ProbeAnswer::serverName(client.getHead("Content-Type"), client.getHead("Content-Disposition"), target);
    return result;
}
