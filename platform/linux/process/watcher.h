#pragma once
// A watcher process beside each launched worker, that stops the worker's group if this program dies.
#include <sys/types.h>

#include <optional>

#include "platform/linux/process/group.h"
#include "platform/linux/process/process_ref.h"

namespace nubrio::linux_platform {

// A watcher forked beside a launched worker. Should this program end without stopping the worker
// (SIGKILL, a crash, the out-of-memory killer, its display gone), the watcher gives the worker's
// process group the stop sequence, and a worker that left its group the kill signal through its pidfd. It
// holds no descriptor of ours but that pidfd, so it keeps no socket or display connection alive.
class GroupWatcher {
public:
    // For a worker that leads its own group. None when it could not be forked; the worker's
    // parent-death signal still applies then.
    static std::optional<GroupWatcher> start(const ProcessRef& worker, const StopSequence& sequence);

    GroupWatcher(GroupWatcher&& other) noexcept;
    GroupWatcher& operator=(GroupWatcher&& other) noexcept;
    GroupWatcher(const GroupWatcher&) = delete;
    GroupWatcher& operator=(const GroupWatcher&) = delete;
    // Dismisses the watcher.
    ~GroupWatcher();

    // Ends the watcher, once the group is known to be gone; waits for it (it ends at once, and a
    // watcher stopped by SIGSTOP is killed after half a second).
    void dismiss();
    pid_t pid() const { return pid_; }

private:
    explicit GroupWatcher(pid_t pid) : pid_(pid) {}
    pid_t pid_ = -1;
};

}  // namespace nubrio::linux_platform
