// A process held by pid and pidfd: its signal reaches it while it is unreaped, and no one after.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/linux/process/process_ref.h"
#include "support/pid_reuse.h"

namespace nubrio::linux_platform {
namespace {

pid_t forkWaiting() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (;;) ::pause();
    }
    return pid;
}

TEST(ProcessRefTest, SignalsItsProcessSeesItEndAndReachesNoOneOnceItIsReaped) {
    const pid_t child = forkWaiting();
    ASSERT_GT(child, 0);
    const ProcessRef ref = ProcessRef::open(child);
    ASSERT_TRUE(ref.pinned());
    EXPECT_EQ(ref.pid(), child);
    EXPECT_FALSE(ref.exited());
    EXPECT_TRUE(ref.unreaped());

    EXPECT_TRUE(ref.signal(SIGTERM));
    pollfd ended{ref.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&ended, 1, 20'000), 1);
    // A zombie: ended, and its pid still its own.
    EXPECT_TRUE(ref.exited());
    EXPECT_TRUE(ref.unreaped());

    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_TRUE(ref.exited());
    EXPECT_FALSE(ref.unreaped());
    errno = 0;
    EXPECT_FALSE(ref.signal(SIGKILL));
    EXPECT_EQ(errno, ESRCH);
}

TEST(ProcessRefTest, WithoutAProcessItHoldsNoDescriptorAndSignalsNobody) {
    for (const ProcessRef& ref : {ProcessRef(), ProcessRef::open(0), ProcessRef::open(-1)}) {
        EXPECT_FALSE(ref.pinned());
        EXPECT_FALSE(ref.signal(0));
        EXPECT_FALSE(ref.unreaped());
        EXPECT_FALSE(ref.exited());
    }
}

TEST(ProcessRefTest, MovingHandsOnTheDescriptorAndResetLetsItGo) {
    const pid_t child = forkWaiting();
    ASSERT_GT(child, 0);
    ProcessRef first = ProcessRef::open(child);
    const int fd = first.fd();
    ProcessRef second = std::move(first);
    EXPECT_FALSE(first.pinned());
    EXPECT_EQ(second.fd(), fd);
    EXPECT_EQ(second.pid(), child);
    EXPECT_TRUE(second.signal(SIGKILL));
    second.reset();
    EXPECT_FALSE(second.pinned());
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the pidfd was left open";
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
}

// The pid of a reaped child handed to an impostor on purpose (in a pid namespace of its own, see
// helpers/pid_reuse.cpp): the ref's signal must not reach it.
TEST(ProcessRefTest, AfterItsPidIsReusedItsSignalReachesNoOne) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a pid namespace and ns_last_pid";
    const nubrio::testing::PidReuseRun run = nubrio::testing::runPidReuse("ref");
    if (!run.ran) GTEST_SKIP() << run.output;
    const std::string& output = run.output;
    EXPECT_NE(output.find(": signal refused (No such process); exited; impostor alive"), std::string::npos) << output;
}

}  // namespace
}  // namespace nubrio::linux_platform
