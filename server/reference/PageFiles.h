#pragma once

#include <optional>
#include <string>

#include "server/contract/ReceivedRequest.h"
#include "server/contract/Reply.h"
#include "server/reference/ConfinedFolder.h"

namespace refserver {

// GET / and GET /<file>: the static files of the page folder ("/" is index.html), each with
// its Content-Type. No folder listing; names stay inside the page folder.
class PageFiles {
public:
    // An empty `folder`: no page is served (404).
    explicit PageFiles(const std::string& folder);

    contract::Reply serve(const contract::ReceivedRequest& request) const;

private:
    static std::string contentTypeOf(const std::string& name);

    std::optional<ConfinedFolder> m_folder;
};

}  // namespace refserver
