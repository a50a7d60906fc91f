#include "platform/linux/process/process_ref.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>

// Debian 12's glibc (2.36) declares these without C linkage (Debian 13's has it): said here once more,
// after the headers it includes, so that C++ links to the C functions; harmless where it is there.
extern "C" {
#include <sys/pidfd.h>
}

namespace nubrio::linux_platform {

ProcessRef ProcessRef::open(pid_t pid) {
    // The pidfd is close-on-exec: a worker or a program executed in place never inherits it.
    return ProcessRef(pid, UniqueFd(pid > 0 ? ::pidfd_open(pid, 0) : -1));
}

bool ProcessRef::signal(int signal) const {
    if (!pidfd_.valid()) {
        errno = EBADF;
        return false;
    }
    return ::pidfd_send_signal(pidfd_.get(), signal, nullptr, 0) == 0;
}

bool ProcessRef::unreaped() const { return signal(0); }

bool ProcessRef::exited() const {
    if (!pidfd_.valid()) return false;
    pollfd descriptor{pidfd_.get(), POLLIN, 0};
    return ::poll(&descriptor, 1, 0) != 0;
}

}  // namespace nubrio::linux_platform
