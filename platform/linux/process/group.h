#pragma once
// Ending what is left of a process group, through pidfds to processes that are provably the group's.
#include <sys/types.h>

#include "platform/linux/process/process_ref.h"

namespace nubrio::linux_platform {

// How what is left of a process group is stopped: the terminate signal, then up to `polls` looks
// `pollIntervalMicroseconds` apart until no member is left, then the kill signal. What the program
// and its worker agree on decides it.
struct StopSequence {
    int terminateSignal = 0;
    int killSignal = 0;
    int polls = 0;
    unsigned pollIntervalMicroseconds = 0;
};

// The stop sequence for what is left of a process group, then up to ten times its polls' count of
// 10 ms looks until the killed members have died. Returns at once when the group is already empty.
// Signals go through pidfds to processes that are provably the group's: while the leader is unreaped
// or a member taken in earlier lives, the group's number can name no other group; once neither
// holds, nobody is signalled on the strength of the number alone. Uses only async-signal-safe calls,
// so a freshly forked process may run it too.
void stopProcessGroup(const ProcessRef& leader, const StopSequence& sequence);

// The same for a group whose leader is gone, for which the caller vouches as it is at the call (its
// leader has just ended, unreaped).
void stopProcessGroup(pid_t group, const StopSequence& sequence);

}  // namespace nubrio::linux_platform
