#pragma once
// Starting the worker as a child that cannot outlive this program; the fork with a clean state that
// the watcher's start shares.
#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "platform/error.h"

namespace nubrio::linux_platform {

struct SpawnRequest {
    std::filesystem::path executable;  // absolute
    std::optional<std::filesystem::path> folder;
    bool nullStandardInput = false;
};

// Starts the executable, with no arguments and this process's environment, in a process group of its
// own (group id = its pid), with a clean signal state and no descriptors but 0–2. The child gets
// SIGTERM when this program ends, however it ends; a child whose parent is already gone by then does
// not start at all. A failed chdir or exec is an error here, never a child that exits 127; a working
// folder that is missing because it could not be made gives the reason it could not (EACCES, EROFS).
// Main thread: the parent-death signal is tied to the thread that starts the child.
std::optional<platform::Error> spawnInOwnGroup(const SpawnRequest& request, pid_t& pid);

// Everything between fork and exec (or _exit) is async-signal-safe: the parent has other threads,
// whose locks a child must never wait for. These are.

// Every signal back to its default action (but SIGKILL and SIGSTOP, which have no other).
void resetSignals();

// Closes every descriptor from 3 up, except `keep` (none when below 3).
void closeDescriptorsFrom3Except(int keep);

// Forks with every signal blocked in this thread, so that none of our handlers runs in the child
// before it has reset them; `child` runs in the child, given the empty set to unblock with, and never
// returns. The child's pid, or -1 with errno.
template <typename Child>
pid_t forkWithSignalsBlocked(Child child) {
    sigset_t all, previous, none;
    sigfillset(&all);
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) child(none);
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = forkError;
    return pid;
}

}  // namespace nubrio::linux_platform
