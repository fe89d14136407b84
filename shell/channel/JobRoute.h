#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/threading/StageThread.h"
#include "shell/channel/Dispatcher.h"

// Where the events of one running job go: the connection that owns the job now. The job sends
// through its route as through a dispatcher; when another connection takes the job over (a
// reloaded page, a second tab), the route is pointed there and the job's next events follow.
// The route holds its owner weakly: events for a connection that is gone are dropped.
class JobRoute : public Dispatcher {
public:
    explicit JobRoute(const std::shared_ptr<Dispatcher>& owner);

    // Points the route at `owner`; the previous owner hears nothing more of this job.
    void handTo(const std::shared_ptr<Dispatcher>& owner);
    // True while the job's events go to `connection`.
    bool ownedBy(const Dispatcher& connection) const;
    // Tells the owner where item `id` waits for its stage: {"name":"stage_wait","id","place"}.
    // Called at once by the stage thread; the route must outlive the call.
    StageThread::WaitNotice waitNotice(const std::string& id);

private:
    mutable std::mutex m_ownerMt;
    std::weak_ptr<Dispatcher> m_owner;
};
