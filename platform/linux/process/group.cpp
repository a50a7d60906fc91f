#include "platform/linux/process/group.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <time.h>

#include "platform/linux/base/eintr.h"
#include "platform/linux/process/proc_scan.h"

namespace nubrio::linux_platform {

namespace {

void sleepMicroseconds(unsigned microseconds) {
    timespec interval{static_cast<time_t>(microseconds / 1000000), static_cast<long>(microseconds % 1000000) * 1000};
    // nanosleep leaves what is left of the interval in its second argument: the retry sleeps only that.
    retryOnEintr([&] { return ::nanosleep(&interval, &interval); });
}

// Whether any process of the group still runs.
bool groupHasLiveMember(pid_t group) {
    if (::kill(-group, 0) != 0 && errno == ESRCH) return false;
    ProcessScan scan;
    if (!scan.valid()) return true;  // cannot tell: assume it does
    for (pid_t pid; (pid = scan.next()) > 0;)
        if (liveMemberOf(pid, group)) return true;
    return false;
}

// The processes of a group that are provably that group's, each held by a pidfd, so that a signal
// through it reaches that process and no other that took its pid since. A group's number stays
// reserved while its leader is unreaped or any member lives: a process found in the group while
// one of those holds is one of ours. Once neither holds, nobody new is taken in, and the number
// is never used again. Fixed-size, with plain system calls only: a freshly forked process runs it.
class GroupMembers {
public:
    GroupMembers(pid_t group, const ProcessRef* leader) : group_(group), leader_(leader) {}
    GroupMembers(const GroupMembers&) = delete;
    GroupMembers& operator=(const GroupMembers&) = delete;

    // Takes in the group's processes not held yet, and sends them `signal` (0: none). With
    // `vouched`, the caller knows the group to be its own right now (its leader just ended).
    // False when pidfds are not available at all.
    bool collect(int signal, bool vouched) {
        const int before = count_;
        if (!vouched && !anchored(before)) return true;
        bool available = true;
        ProcessScan scan;
        for (pid_t pid; available && (pid = scan.next()) > 0;) {
            if (held(pid) || !liveMemberOf(pid, group_)) continue;
            ProcessRef member = ProcessRef::open(pid);
            if (!member.pinned()) {
                available = errno != ENOSYS;
                continue;
            }
            // Read again now that the pidfd pins the process: the pid may have changed hands.
            if (count_ == kMaxMembers || !liveMemberOf(pid, group_) || member.exited()) continue;
            members_[count_++] = std::move(member);
        }
        // Someone held the number all along, or what was found may belong to a group that took it.
        if (!vouched && !anchored(before)) {
            while (count_ > before) members_[--count_].reset();
            return available;
        }
        if (signal != 0)
            for (int i = before; i < count_; ++i) members_[i].signal(signal);
        return available;
    }

    // Takes in what is new, like collect, and tells whether the group is gone: no member held lives
    // and the scan found no one new. A member that forked and ended while the scan ran may have a
    // child the scan had passed by then: only a scan begun once every held member had ended tells.
    bool gone(int signal) {
        for (;;) {
            const bool endedBefore = !anyLive();
            collect(signal, false);
            if (anyLive()) return false;
            if (endedBefore) return true;
        }
    }

    bool anyLive() const {
        for (int i = 0; i < count_; ++i)
            if (!members_[i].exited()) return true;
        return false;
    }

    void signalLive(int signal) const {
        for (int i = 0; i < count_; ++i)
            if (!members_[i].exited()) members_[i].signal(signal);
    }

private:
    static constexpr int kMaxMembers = 256;

    bool held(pid_t pid) const {
        for (int i = 0; i < count_; ++i)
            if (members_[i].pid() == pid && !members_[i].exited()) return true;
        return false;
    }

    // Whether the group's number is reserved for our group: its leader unreaped, or one of the first
    // `members` still in it.
    bool anchored(int members) const {
        if (leader_ && leader_->unreaped()) return true;
        for (int i = 0; i < members; ++i)
            if (liveMemberOf(members_[i].pid(), group_) && !members_[i].exited()) return true;
        return false;
    }

    pid_t group_;
    const ProcessRef* leader_;
    ProcessRef members_[kMaxMembers];
    int count_ = 0;
};

// The stop sequence by the group's number alone, for kernels without pidfds.
void stopGroupByNumber(pid_t group, const StopSequence& sequence) {
    if (!groupHasLiveMember(group)) return;
    ::kill(-group, sequence.terminateSignal);
    for (int poll = 0; poll < sequence.polls; ++poll) {
        if (!groupHasLiveMember(group)) return;
        sleepMicroseconds(sequence.pollIntervalMicroseconds);
    }
    ::kill(-group, sequence.killSignal);
    for (int poll = 0; poll < sequence.polls * 10 && groupHasLiveMember(group); ++poll) sleepMicroseconds(10'000);
}

void stop(pid_t group, const StopSequence& sequence, const ProcessRef* leader) {
    if (group <= 0) return;
    GroupMembers members(group, leader);
    // Without a leader to show it, the caller vouches for the group as it is now.
    if (!members.collect(0, leader == nullptr)) return stopGroupByNumber(group, sequence);
    if (!members.anyLive() && members.gone(0)) return;
    members.signalLive(sequence.terminateSignal);
    // Children forked meanwhile join in, as long as the group is still provably ours: looked for about
    // once a second, and before the group counts as gone; a poll itself only asks the pidfds.
    const unsigned interval = std::max(1u, sequence.pollIntervalMicroseconds);
    const int pollsPerSecond = std::max(1, static_cast<int>(1'000'000 / interval));
    for (int poll = 0; poll < sequence.polls; ++poll) {
        if ((poll % pollsPerSecond == 0 || !members.anyLive()) && members.gone(sequence.terminateSignal)) return;
        sleepMicroseconds(sequence.pollIntervalMicroseconds);
    }
    // The kill takes effect once a member leaves the kernel: whoever waits for the group (a restart
    // needing the port) waits for that too, within the same bound. A member killed while it forked may
    // leave a child behind: it is taken in and killed as well.
    members.collect(0, false);
    members.signalLive(sequence.killSignal);
    for (int poll = 0; poll < sequence.polls * 10; ++poll) {
        if (!members.anyLive() && members.gone(sequence.killSignal)) return;
        sleepMicroseconds(10'000);
    }
}

}  // namespace

void stopProcessGroup(const ProcessRef& leader, const StopSequence& sequence) {
    // Without a pidfd the leader shows nothing, and the caller's word for the group is all there is.
    stop(leader.pid(), sequence, leader.pinned() ? &leader : nullptr);
}

void stopProcessGroup(pid_t group, const StopSequence& sequence) { stop(group, sequence, nullptr); }

}  // namespace nubrio::linux_platform
