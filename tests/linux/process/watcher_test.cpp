// The watcher beside a worker: the worker's group stopped once the program that started it dies, and
// nothing at all once it is dismissed; never a group that took the worker's pid.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/linux/process/proc_scan.h"
#include "platform/linux/process/process_ref.h"
#include "platform/linux/process/spawn.h"
#include "platform/linux/process/watcher.h"
#include "support/files.h"
#include "support/pid_reuse.h"

namespace nubrio::linux_platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nubrio::testing::readFile;

const fs::path kChild = fs::path(NUBRIO_TEST_HELPERS_DIR) / "task_child";
// Five looks 20 ms apart: the worker's own sequence, shortened.
const StopSequence kStop{SIGTERM, SIGKILL, 5, 20'000};

bool running(pid_t pid) {
    const std::optional<ProcessStat> stat = readProcessStat(pid);
    return stat && stat->state != 'Z' && stat->state != 'X';
}

class WatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "nubrio-watcher.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = fs::canonical(pattern);
        // A worker that ignores SIGTERM, with a child that does too; both write their pids.
        std::ofstream(folder_ / "mode") << "stubborn-family\n";
    }
    void TearDown() override { fs::remove_all(folder_); }

    pid_t pidIn(const std::string& name) {
        for (int i = 0; i < 2000 && !fs::exists(folder_ / name); ++i) std::this_thread::sleep_for(10ms);
        return static_cast<pid_t>(std::stol("0" + readFile(folder_ / name)));
    }

    static bool endsWithin(pid_t pid, std::chrono::seconds deadline) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (running(pid) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
        return !running(pid);
    }

    fs::path folder_;
};

// A program (a child of the test) starts the worker and its watcher, then ends without dismissing it,
// as a killed program would.
TEST_F(WatcherTest, StopsTheWorkersGroupOnceTheProgramDies) {
    int die[2];
    ASSERT_EQ(::pipe(die), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        ::close(die[1]);
        pid_t worker = -1;
        if (spawnInOwnGroup(SpawnRequest{kChild, folder_, true}, worker)) ::_exit(1);
        const ProcessRef workerRef = ProcessRef::open(worker);
        std::optional<GroupWatcher> watcher = GroupWatcher::start(workerRef, kStop);
        if (!watcher) ::_exit(1);
        char byte;
        [[maybe_unused]] const ssize_t ignored = ::read(die[0], &byte, 1);
        ::_exit(0);
    }
    ::close(die[0]);
    const pid_t worker = pidIn("child.pid");
    const pid_t grandchild = pidIn("grandchild.pid");
    ASSERT_GT(worker, 0);
    ASSERT_GT(grandchild, 0);

    ::close(die[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Both ignore SIGTERM (the worker's parent-death signal too): the watcher's SIGKILL ends them.
    EXPECT_TRUE(endsWithin(worker, 20s));
    EXPECT_TRUE(endsWithin(grandchild, 20s));
}

TEST_F(WatcherTest, ADismissedWatcherEndsAndSignalsNoOne) {
    pid_t worker = -1;
    ASSERT_FALSE(spawnInOwnGroup(SpawnRequest{kChild, folder_, true}, worker));
    const ProcessRef workerRef = ProcessRef::open(worker);
    const pid_t grandchild = pidIn("grandchild.pid");
    ASSERT_GT(grandchild, 0);
    std::optional<GroupWatcher> watcher = GroupWatcher::start(workerRef, kStop);
    ASSERT_TRUE(watcher);
    const pid_t watcherPid = watcher->pid();

    watcher->dismiss();

    EXPECT_EQ(watcher->pid(), -1);
    EXPECT_FALSE(readProcessStat(watcherPid)) << "the watcher was not reaped";
    std::this_thread::sleep_for(200ms);  // the stop sequence, had it run, would have killed them by now
    EXPECT_TRUE(running(worker));
    EXPECT_TRUE(running(grandchild));

    // Ours to end: the worker is our unreaped child, and the grandchild is in its group.
    ::kill(-worker, SIGKILL);
    ASSERT_EQ(::waitpid(worker, nullptr, 0), worker);
}

// The worker's pid, once reaped, taken by an unrelated group leader while the watcher runs its stop
// sequence (forced in a pid namespace of its own, see helpers/pid_reuse.cpp): that group is not ours
// and gets no signal.
TEST_F(WatcherTest, NeverSignalsAGroupThatTookTheWorkersPid) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: a pid namespace and ns_last_pid";
    const nubrio::testing::PidReuseRun run = nubrio::testing::runPidReuse("");
    if (!run.ran) GTEST_SKIP() << run.output;
    const std::string& output = run.output;
    EXPECT_NE(output.find(": survived"), std::string::npos) << output;
}

}  // namespace
}  // namespace nubrio::linux_platform
