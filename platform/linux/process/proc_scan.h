#pragma once
// The processes of /proc, read with plain system calls into buffers of the caller's: a process forked
// from this multi-threaded program (the watcher) scans too, and must not take malloc's lock, which
// another thread may have held at the fork, as opendir and readdir would.
#include <dirent.h>
#include <sys/types.h>

#include <optional>

#include "platform/linux/base/unique_fd.h"

namespace nubrio::linux_platform {

// Each process of /proc once, as the directory lists them.
class ProcessScan {
public:
    ProcessScan();
    ProcessScan(const ProcessScan&) = delete;
    ProcessScan& operator=(const ProcessScan&) = delete;

    // Whether /proc could be opened; a scan that could not lists nothing.
    bool valid() const { return proc_.valid(); }
    // The next process's pid; 0 at the end of the listing.
    pid_t next();

private:
    UniqueFd proc_;
    alignas(dirent64) char buffer_[8192];
    long filled_ = 0;
    long offset_ = 0;
};

// What /proc/<pid>/stat says of a process that matters to its group's stop.
struct ProcessStat {
    char state = '?';  // 'Z' (a zombie) or 'X' (dead): it has ended
    pid_t parent = 0;
    pid_t group = 0;
};

// None when the process is gone or its entry cannot be read.
std::optional<ProcessStat> readProcessStat(pid_t pid);

// Whether `pid` is in process group `group` and has not ended. A member that has ended stays a
// zombie until its new parent (init, or whichever process adopts orphans) reaps it, which may take
// a while: it must not count.
bool liveMemberOf(pid_t pid, pid_t group);

}  // namespace nubrio::linux_platform
