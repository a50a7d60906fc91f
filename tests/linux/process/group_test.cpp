// The stop of what is left of a process group: the terminate signal, the kill signal for members that
// ignore it, members forked meanwhile, and no signal for a process that is not provably the group's.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "platform/linux/process/group.h"
#include "platform/linux/process/proc_scan.h"

namespace nubrio::linux_platform {
namespace {

// Ten looks 20 ms apart: the worker's own sequence, shortened.
const StopSequence kStop{SIGTERM, SIGKILL, 10, 20'000};

class GroupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::pipe(report_), 0);
        ASSERT_EQ(::pipe(release_), 0);
    }

    // Every process a case starts waits for the end of the release pipe, which the test closes as it
    // ends: none outlives it, whatever the case left.
    void TearDown() override {
        ::close(release_[1]);
        ::close(release_[0]);
        ::close(report_[0]);
        ::close(report_[1]);
    }

    // A process running `body` and then waiting for the release; its pid.
    pid_t start(const std::function<void()>& body) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(release_[1]);
            body();
            waitForRelease();
        }
        return pid;
    }

    // A group leader, our child, running `body` in its new group.
    pid_t startLeader(const std::function<void()>& body) {
        return start([&] {
            ::setpgid(0, 0);
            body();
        });
    }

    [[noreturn]] void waitForRelease() {
        char byte;
        while (::read(release_[0], &byte, 1) < 0) {
        }
        ::_exit(0);
    }

    void reportSelf() {
        const pid_t self = ::getpid();
        [[maybe_unused]] const ssize_t written = ::write(report_[1], &self, sizeof self);
    }

    pid_t reported() {
        pid_t pid = -1;
        return ::read(report_[0], &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid) ? pid : -1;
    }

    // Whether a process still runs; ended ones may linger as zombies of whoever adopted them.
    static bool running(pid_t pid) {
        const std::optional<ProcessStat> stat = readProcessStat(pid);
        return stat && stat->state != 'Z' && stat->state != 'X';
    }

    // How our child ended: the signal's number, or 0 for an exit.
    static int endingSignal(pid_t child) {
        int status = 0;
        if (::waitpid(child, &status, 0) != child) return -1;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

    int report_[2]{-1, -1};
    int release_[2]{-1, -1};
};

TEST_F(GroupTest, TerminatesTheMembersAndKillsThoseThatIgnoreIt) {
    const struct {
        const char* name;
        bool ignoreTerminate;
        int endedBy;
    } cases[] = {{"members that end on SIGTERM", false, SIGTERM}, {"members that ignore it", true, SIGKILL}};
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.name);
        const pid_t leader = startLeader([&] {
            if (expected.ignoreTerminate) ::signal(SIGTERM, SIG_IGN);
            start([&] { reportSelf(); });
            reportSelf();
        });
        const pid_t first = reported(), second = reported();  // the two in either order
        ASSERT_TRUE(first == leader || second == leader);
        const pid_t member = first == leader ? second : first;
        ASSERT_GT(member, 0);
        ASSERT_TRUE(running(member));

        stopProcessGroup(ProcessRef::open(leader), kStop);

        EXPECT_FALSE(running(member));
        EXPECT_EQ(endingSignal(leader), expected.endedBy);
    }
}

// The leader, on SIGTERM, forks a child that ignores it and then ends: the stop takes the child in
// while the unreaped leader still holds the group's number, and kills it.
TEST_F(GroupTest, AChildForkedDuringTheStopIsStoppedToo) {
    static int reportFd = -1, releaseFd = -1;
    reportFd = report_[1];
    releaseFd = release_[0];
    const pid_t leader = startLeader([this] {
        struct sigaction onTerminate {};
        onTerminate.sa_handler = [](int) {
            if (::fork() == 0) {
                ::signal(SIGTERM, SIG_IGN);
                const pid_t self = ::getpid();
                [[maybe_unused]] ssize_t done = ::write(reportFd, &self, sizeof self);
                char byte;
                done = ::read(releaseFd, &byte, 1);
                ::_exit(0);
            }
            ::_exit(0);
        };
        ::sigaction(SIGTERM, &onTerminate, nullptr);
        reportSelf();
    });
    ASSERT_EQ(reported(), leader);

    stopProcessGroup(ProcessRef::open(leader), kStop);

    const pid_t late = reported();
    ASSERT_GT(late, 0);
    EXPECT_FALSE(running(late));
    EXPECT_EQ(endingSignal(leader), 0);
}

TEST_F(GroupTest, AMemberThatLeftTheGroupIsLeftAlone) {
    const pid_t leader = startLeader([&] {
        start([&] {
            ::setpgid(0, 0);
            reportSelf();
        });
    });
    const pid_t leaver = reported();
    ASSERT_GT(leaver, 0);

    stopProcessGroup(ProcessRef::open(leader), kStop);

    EXPECT_EQ(endingSignal(leader), SIGTERM);
    EXPECT_TRUE(running(leaver));
}

// A group whose leader has been reaped and whose number nothing holds for us any more: only a caller
// who vouches for the group has its remaining member stopped; a reaped leader's ref shows nothing.
TEST_F(GroupTest, AfterItsLeaderIsReapedOnlyAVouchedGroupIsStopped) {
    const struct {
        const char* name;
        bool vouched;
    } cases[] = {{"vouched for by the caller", true}, {"a reaped leader's ref", false}};
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.name);
        const pid_t leader = startLeader([&] {
            start([&] { reportSelf(); });
            ::_exit(0);
        });
        const pid_t member = reported();
        ASSERT_GT(member, 0);
        const ProcessRef leaderRef = ProcessRef::open(leader);
        EXPECT_EQ(endingSignal(leader), 0);  // reaped
        ASSERT_TRUE(running(member));
        ASSERT_TRUE(liveMemberOf(member, leader));

        if (expected.vouched)
            stopProcessGroup(leader, kStop);
        else
            stopProcessGroup(leaderRef, kStop);

        EXPECT_EQ(running(member), !expected.vouched);
    }
}

}  // namespace
}  // namespace nubrio::linux_platform
