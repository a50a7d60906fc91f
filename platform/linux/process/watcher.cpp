#include "platform/linux/process/watcher.h"

#include <cerrno>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <utility>

#include "platform/linux/base/eintr.h"
#include "platform/linux/process/spawn.h"

namespace nubrio::linux_platform {

namespace {

// How long a dismissed watcher has to end before it is killed; an idle one ends at once.
constexpr int kDismissPatienceMs = 500;

}  // namespace

std::optional<GroupWatcher> GroupWatcher::start(const ProcessRef& worker, const StopSequence& sequence) {
    const pid_t program = ::getpid();
    const pid_t pid = forkWithSignalsBlocked([&](const sigset_t&) {
        resetSignals();
        // Out of the program's session and group, so that a terminal's signals for them miss it.
        ::setsid();
        ::prctl(PR_SET_NAME, "nubrio-guard");
        closeDescriptorsFrom3Except(worker.fd());
        sigset_t waitFor;
        sigemptyset(&waitFor);
        sigaddset(&waitFor, SIGUSR1);  // the program has ended
        sigaddset(&waitFor, SIGTERM);  // dismissed
        ::prctl(PR_SET_PDEATHSIG, SIGUSR1);
        int received = SIGUSR1;
        if (::getppid() == program) {
            siginfo_t info;
            received = retryOnEintr([&] { return ::sigwaitinfo(&waitFor, &info); });
        }
        if (received == SIGTERM) ::_exit(0);
        stopProcessGroup(worker, sequence);
        // A worker that left its group is not reached through it; its pidfd still names it alone.
        worker.signal(sequence.killSignal);
        ::_exit(0);
    });
    if (pid < 0) return std::nullopt;
    return GroupWatcher(pid);
}

GroupWatcher::GroupWatcher(GroupWatcher&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

GroupWatcher& GroupWatcher::operator=(GroupWatcher&& other) noexcept {
    if (this != &other) {
        dismiss();
        pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
}

GroupWatcher::~GroupWatcher() { dismiss(); }

void GroupWatcher::dismiss() {
    if (pid_ <= 0) return;
    // Our own unreaped child: its pid cannot name anyone else. A watcher that was stopped (SIGSTOP)
    // would never act on SIGTERM: after a short wait it is killed, so that nothing waits for it.
    ::kill(pid_, SIGTERM);
    for (int waited = 0; waited < kDismissPatienceMs / 10; ++waited) {
        if (retryOnEintr([&] { return ::waitpid(pid_, nullptr, WNOHANG); }) != 0) {
            pid_ = -1;
            return;
        }
        timespec tenMs{0, 10'000'000};
        ::nanosleep(&tenMs, nullptr);
    }
    ::kill(pid_, SIGKILL);
    retryOnEintr([&] { return ::waitpid(pid_, nullptr, 0); });
    pid_ = -1;
}

}  // namespace nubrio::linux_platform
