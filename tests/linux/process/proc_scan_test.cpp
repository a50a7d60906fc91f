// The scan of /proc: every process once, and what a process's stat says of its state, parent and group,
// with the members of a group found wherever their parents went.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <set>
#include <vector>

#include "platform/linux/process/proc_scan.h"

namespace nubrio::linux_platform {
namespace {

std::vector<pid_t> scanAll() {
    std::vector<pid_t> pids;
    ProcessScan scan;
    EXPECT_TRUE(scan.valid());
    for (pid_t pid; (pid = scan.next()) > 0;) pids.push_back(pid);
    return pids;
}

std::set<pid_t> liveMembers(pid_t group) {
    std::set<pid_t> members;
    ProcessScan scan;
    for (pid_t pid; (pid = scan.next()) > 0;)
        if (liveMemberOf(pid, group)) members.insert(pid);
    return members;
}

void writePid(int fd) {
    const pid_t self = ::getpid();
    [[maybe_unused]] const ssize_t written = ::write(fd, &self, sizeof self);
}

pid_t readPid(int fd) {
    pid_t pid = -1;
    return ::read(fd, &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid) ? pid : -1;
}

// Enough children that the listing takes several reads of the scan's buffer.
TEST(ProcScanTest, ListsEveryProcessOnceAcrossManyReads) {
    constexpr int kChildren = 600;
    std::vector<pid_t> children;
    for (int i = 0; i < kChildren; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            for (;;) ::pause();
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    const std::vector<pid_t> pids = scanAll();
    for (const pid_t child : children) ::kill(child, SIGKILL);
    for (const pid_t child : children) ::waitpid(child, nullptr, 0);

    const std::set<pid_t> listed(pids.begin(), pids.end());
    EXPECT_EQ(listed.size(), pids.size()) << "a process listed twice";
    EXPECT_TRUE(listed.contains(::getpid()));
    int missing = 0;
    for (const pid_t child : children) missing += listed.contains(child) ? 0 : 1;
    EXPECT_EQ(missing, 0);
}

TEST(ProcScanTest, ReadsStateParentAndGroupAndNothingOfAProcessThatIsGone) {
    const std::optional<ProcessStat> self = readProcessStat(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->state, 'R');
    EXPECT_EQ(self->parent, ::getppid());
    EXPECT_EQ(self->group, ::getpgrp());

    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    const std::optional<ProcessStat> zombie = readProcessStat(child);
    ASSERT_TRUE(zombie);
    EXPECT_EQ(zombie->state, 'Z');
    EXPECT_EQ(zombie->parent, ::getpid());
    EXPECT_FALSE(liveMemberOf(child, zombie->group)) << "a zombie has ended";

    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(readProcessStat(child));
    EXPECT_FALSE(readProcessStat(0));
}

// A group's leader; a child of it that ended unreaped (a zombie) after starting a grandchild, which
// init or a subreaper adopted; and a command name made to mislead a parser. The scan finds the
// leader and the grandchild, and neither the zombie nor anyone outside the group.
TEST(ProcScanTest, FindsAGroupsLiveMembersIncludingAReparentedGrandchild) {
    int report[2], release[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t leader = ::fork();
    ASSERT_GE(leader, 0);
    if (leader == 0) {
        ::close(release[1]);
        ::setpgid(0, 0);
        const pid_t child = ::fork();
        if (child == 0) {
            writePid(report[1]);
            if (::fork() == 0) {
                ::prctl(PR_SET_NAME, ") R 1 1 (");
                writePid(report[1]);
                char byte;
                [[maybe_unused]] const ssize_t ignored = ::read(release[0], &byte, 1);  // until the test ends
                ::_exit(0);
            }
            ::_exit(0);  // orphans the grandchild, and stays a zombie: the leader never reaps it
        }
        for (;;) ::pause();
    }
    ::close(release[0]);
    ::close(report[1]);
    const pid_t child = readPid(report[0]);
    const pid_t grandchild = readPid(report[0]);
    ::close(report[0]);
    ASSERT_GT(child, 0);
    ASSERT_GT(grandchild, 0);
    // The child's end is what orphans the grandchild: wait until it has been adopted.
    std::optional<ProcessStat> adopted;
    for (int i = 0; i < 2000; ++i) {
        adopted = readProcessStat(grandchild);
        if (adopted && adopted->parent != child) break;
        ::usleep(10'000);
    }
    ASSERT_TRUE(adopted);
    EXPECT_NE(adopted->parent, child);
    EXPECT_EQ(adopted->group, leader);

    EXPECT_EQ(liveMembers(leader), (std::set<pid_t>{leader, grandchild}));

    ::close(release[1]);  // the grandchild ends
    ::kill(leader, SIGKILL);
    ASSERT_EQ(::waitpid(leader, nullptr, 0), leader);
}

}  // namespace
}  // namespace nubrio::linux_platform
