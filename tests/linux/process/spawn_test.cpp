// The worker's start against a real child (helpers/task_child.cpp): what it starts with, and a failed
// chdir or exec as an error with the system's reason, never a child that exits 127.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <pthread.h>
#include <string>

#include "platform/linux/process/spawn.h"
#include "support/files.h"

namespace nubrio::linux_platform {
namespace {

namespace fs = std::filesystem;
using nubrio::testing::readFile;

const fs::path kChild = fs::path(NUBRIO_TEST_HELPERS_DIR) / "task_child";

class SpawnTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "nubrio-spawn.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = fs::canonical(pattern);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_;
};

// The child starts from nothing of ours but the environment: its own group, /dev/null for input, no
// descriptor beyond 0–2 (a pipe here is not close-on-exec), no signal ignored or blocked (both survive
// an exec), and SIGTERM for when this program ends.
TEST_F(SpawnTest, ChildGetsNullInputItsFolderItsOwnGroupAndACleanStart) {
    std::ofstream(folder_ / "mode") << "report\n";
    setenv("NUBRIO_TASK_TEST_MARK", "inherited", 1);
    int leak[2];
    ASSERT_EQ(::pipe(leak), 0);
    struct sigaction ignore {}, previousAction {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGUSR1, &ignore, &previousAction), 0);
    sigset_t blocked, previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);

    pid_t pid = -1;
    const auto error = spawnInOwnGroup(SpawnRequest{kChild, folder_, true}, pid);

    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::sigaction(SIGUSR1, &previousAction, nullptr);
    ::close(leak[0]);
    ::close(leak[1]);
    unsetenv("NUBRIO_TASK_TEST_MARK");
    ASSERT_FALSE(error) << error->fullDescription();
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(readFile(folder_ / "report"), "cwd=" + folder_.string() +
                                                "\n"
                                                "own-group=yes\n"
                                                "argc=1\n"
                                                "stdin-read=0\n"
                                                "mark=inherited\n"
                                                "extra-fds=0\n"
                                                "death-signal=15\n"
                                                "ignored=0000000000000000\n"
                                                "blocked=0000000000000000\n");
}

struct StartErrorCase {
    const char* name;
    int code;
    std::function<SpawnRequest(const fs::path& folder)> prepare;
};

TEST_F(SpawnTest, StartFailuresAreErrorsWithTheSystemsTextAndLeaveNoChild) {
    const StartErrorCase cases[] = {
        {"missing executable", ENOENT, [](const fs::path& folder) { return SpawnRequest{folder / "missing", folder, true}; }},
        {"missing folder", ENOENT, [](const fs::path& folder) { return SpawnRequest{kChild, folder / "missing", true}; }},
        {"folder is a file", ENOTDIR,
         [](const fs::path& folder) {
             std::ofstream(folder / "file") << "x";
             return SpawnRequest{kChild, folder / "file", true};
         }},
        {"executable without permission", EACCES,
         [](const fs::path& folder) {
             std::ofstream(folder / "plain") << "#!/bin/sh\nexit 0\n";
             return SpawnRequest{folder / "plain", folder, true};
         }},
        {"executable that is no program", ENOEXEC,
         [](const fs::path& folder) {
             std::ofstream(folder / "garbage") << "not a program";
             fs::permissions(folder / "garbage", fs::perms::owner_all);
             return SpawnRequest{folder / "garbage", folder, true};
         }},
    };
    for (const StartErrorCase& expected : cases) {
        SCOPED_TRACE(expected.name);
        pid_t pid = 0;
        const auto error = spawnInOwnGroup(expected.prepare(folder_), pid);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code, expected.code);
        EXPECT_EQ(error->localizedDescription(), std::strerror(expected.code));
        EXPECT_EQ(pid, -1);
        // The child that failed has been reaped already: this process has no child left.
        errno = 0;
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
}

}  // namespace
}  // namespace nubrio::linux_platform
