#pragma once
// A process held by its pid and a pidfd together. The pid alone may name another process once this
// one has ended and been reaped; the pidfd names this one for as long as it is open, so that a
// signal through it reaches this process or none.
#include <sys/types.h>

#include "platform/linux/base/unique_fd.h"

namespace nubrio::linux_platform {

class ProcessRef {
public:
    ProcessRef() = default;
    ProcessRef(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
    ProcessRef(ProcessRef&&) noexcept = default;
    ProcessRef& operator=(ProcessRef&&) noexcept = default;
    ProcessRef(const ProcessRef&) = delete;
    ProcessRef& operator=(const ProcessRef&) = delete;

    // Pins the process that has `pid` now. Only the caller knows whether that is the one it means: its
    // own unreaped child is; anything else must be looked at again once pinned. Without a pidfd (a
    // kernel without them, or the pid is free) the ref keeps the pid and has no descriptor.
    static ProcessRef open(pid_t pid);

    pid_t pid() const { return pid_; }
    int fd() const { return pidfd_.get(); }
    // Whether it holds a pidfd; without one, the checks below know nothing and say false.
    bool pinned() const { return pidfd_.valid(); }

    // Sends `signal` (0: none, a check) to this process; false with errno set when it could not, ESRCH
    // once it has been reaped. Never falls back to the pid. Async-signal-safe.
    bool signal(int signal) const;
    // Not reaped yet: until then its pid, and the number of a group it leads, name nothing else.
    bool unreaped() const;
    // Ended, a zombie included: the pidfd turns readable then. Async-signal-safe.
    bool exited() const;

    void reset() {
        pidfd_.reset();
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;  // none
    UniqueFd pidfd_;
};

}  // namespace nubrio::linux_platform
