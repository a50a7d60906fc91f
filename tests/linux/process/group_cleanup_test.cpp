// What an ended worker left of its group, stopped off the main thread: the event loop goes on
// meanwhile, the caller hears of the end on it, and a start by hand can wait for it.
#include <gtest/gtest.h>

#include <QTimer>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>

#include "platform/linux/process/group_cleanup.h"
#include "platform/linux/process/proc_scan.h"
#include "support/spin.h"

namespace nubrio::linux_platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nubrio::testing::spinUntil;

// Twenty looks 100 ms apart: two seconds of a stubborn member before its SIGKILL.
const StopSequence kStop{SIGTERM, SIGKILL, 20, 100'000};

bool running(pid_t pid) {
    const std::optional<ProcessStat> stat = readProcessStat(pid);
    return stat && stat->state != 'Z' && stat->state != 'X';
}

class GroupCleanupTest : public ::testing::Test {
protected:
    // A group whose leader, our child, has ended (unreaped, as a worker's is until its group is gone)
    // and left a member that ignores SIGTERM: the group's number, and that member's pid.
    std::pair<pid_t, pid_t> endedWorkerWithStubbornChild() {
        int report[2];
        EXPECT_EQ(::pipe(report), 0);
        const pid_t leader = ::fork();
        if (leader == 0) {
            ::setpgid(0, 0);
            ::signal(SIGTERM, SIG_IGN);
            if (::fork() == 0) {
                const pid_t self = ::getpid();
                [[maybe_unused]] const ssize_t written = ::write(report[1], &self, sizeof self);
                for (;;) ::pause();
            }
            for (;;) ::pause();
        }
        ::close(report[1]);
        pid_t member = -1;
        EXPECT_EQ(::read(report[0], &member, sizeof member), static_cast<ssize_t>(sizeof member));
        ::close(report[0]);
        ::kill(leader, SIGKILL);
        siginfo_t info{};
        EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOWAIT), 0);
        leaders_.push_back(leader);
        return {leader, member};
    }

    void TearDown() override {
        for (const pid_t leader : leaders_) ::waitpid(leader, nullptr, 0);
    }

    std::vector<pid_t> leaders_;
};

TEST_F(GroupCleanupTest, TheEndIsHeardOnTheEventLoopOnceTheGroupIsGoneWhileTheLoopGoesOn) {
    const auto [group, member] = endedWorkerWithStubbornChild();
    Clock::time_point lastTick = Clock::now();
    double longestGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        longestGap = std::max(longestGap, std::chrono::duration<double>(now - lastTick).count());
        lastTick = now;
    });
    ticker.start(10);
    int calls = 0;
    bool memberRanAtTheEnd = true;

    stopProcessGroupInBackground(group, kStop, [&] {
        ++calls;
        memberRanAtTheEnd = running(member);
    });
    EXPECT_EQ(calls, 0) << "heard of before the stop had run";
    ASSERT_TRUE(spinUntil([&] { return calls > 0; }, 20s));
    ticker.stop();

    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(memberRanAtTheEnd);
    std::printf("longest pause of the event loop during a 2 s stop: %.1f ms\n", longestGap * 1000);
    EXPECT_LT(longestGap, 1.0) << "the main thread waited for the group";
}

TEST_F(GroupCleanupTest, AStartByHandWaitsUntilTheGroupsBeingStoppedAreGone) {
    const auto [group, member] = endedWorkerWithStubbornChild();
    int calls = 0;
    stopProcessGroupInBackground(group, kStop, [&] { ++calls; });
    ASSERT_TRUE(running(member));

    waitForGroupsBeingStopped();

    EXPECT_FALSE(running(member));
    // The caller still hears of it, on the event loop.
    EXPECT_TRUE(spinUntil([&] { return calls > 0; }, 20s));
}

TEST_F(GroupCleanupTest, AGroupAlreadyGoneIsHeardOfToo) {
    const pid_t leader = ::fork();
    if (leader == 0) {
        ::setpgid(0, 0);
        ::_exit(0);
    }
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOWAIT), 0);
    leaders_.push_back(leader);
    int calls = 0;
    stopProcessGroupInBackground(leader, kStop, [&] { ++calls; });
    EXPECT_TRUE(spinUntil([&] { return calls > 0; }, 20s));
    waitForGroupsBeingStopped();
}

}  // namespace
}  // namespace nubrio::linux_platform
