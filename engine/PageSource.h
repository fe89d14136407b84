#pragma once

#include <list>

namespace engine {

// Where a ledger reads its numbered work from, a page at a time in the order the work is handed
// out (a database reader). One convention for errors: a page that cannot be read throws (the
// reader's own exception, which tells why); an empty page means that nothing is left.
template <typename Work>
class PageSource {
public:
    virtual ~PageSource() = default;

    // Appends the next page of work to `page`, nothing when none is left; throws when the page
    // cannot be read.
    virtual void nextPage(std::list<Work>& page) = 0;
};

}  // namespace engine
