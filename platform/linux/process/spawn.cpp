#include "platform/linux/process/spawn.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <string>

#include "platform/linux/base/eintr.h"
#include "platform/linux/base/system_error.h"
#include "platform/linux/base/unique_fd.h"

extern char** environ;

namespace nubrio::linux_platform {

namespace {

// What the child failed at, and its errno.
enum class ChildStep : int { Setup, Folder, Exec };
struct ChildFailure {
    ChildStep step;
    int code;
};

[[noreturn]] void reportAndExit(int errorPipe, ChildStep step, int code) {
    const ChildFailure failure{step, code};
    [[maybe_unused]] ssize_t ignored = ::write(errorPipe, &failure, sizeof failure);
    ::_exit(127);
}

// A working folder that is missing because it could not be made (the data folder under a home we may
// not write, or under no home at all): what keeps the deepest existing folder from taking the next
// one is the cause, and the missing folder only its consequence.
int whyFolderIsMissing(const std::filesystem::path& folder) {
    std::filesystem::path existing = folder;
    std::error_code error;
    while (existing.has_relative_path() && !std::filesystem::exists(existing, error)) existing = existing.parent_path();
    if (existing == folder) return ENOENT;  // it is there now
    if (!std::filesystem::is_directory(existing, error)) return ENOTDIR;
    if (::faccessat(AT_FDCWD, existing.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
    return ENOENT;
}

[[noreturn]] void runChild(const SpawnRequest& request, char* const argv[], pid_t parent, int errorPipe,
                           const sigset_t& unblocked) {
    resetSignals();
    ::setpgid(0, 0);
    // If the parent has ended already, the signal would never come: then the worker must not start.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
    if (request.nullStandardInput) {
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null < 0 || ::dup2(null, STDIN_FILENO) < 0) reportAndExit(errorPipe, ChildStep::Setup, errno);
    }
    if (request.folder && ::chdir(request.folder->c_str()) != 0) reportAndExit(errorPipe, ChildStep::Folder, errno);
    // The error pipe closes by itself at the exec.
    closeDescriptorsFrom3Except(errorPipe);
    ::sigprocmask(SIG_SETMASK, &unblocked, nullptr);
    ::execve(request.executable.c_str(), argv, environ);
    reportAndExit(errorPipe, ChildStep::Exec, errno);
}

}  // namespace

void resetSignals() {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &byDefault, nullptr);
}

void closeDescriptorsFrom3Except(int keep) {
    auto closeRange = [](unsigned first, unsigned last) {
        if (first > last) return;
        if (::syscall(SYS_close_range, first, last, 0) == 0) return;
        for (unsigned fd = first; fd <= last && fd < 65536; ++fd) ::close(static_cast<int>(fd));
    };
    if (keep < 3) {
        closeRange(3, ~0U);
        return;
    }
    closeRange(3, static_cast<unsigned>(keep) - 1);
    closeRange(static_cast<unsigned>(keep) + 1, ~0U);
}

std::optional<platform::Error> spawnInOwnGroup(const SpawnRequest& request, pid_t& pid) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return systemError(errno);
    UniqueFd readEnd(pipeEnds[0]), writeEnd(pipeEnds[1]);

    std::string program = request.executable.string();
    char* argv[] = {program.data(), nullptr};
    const pid_t parent = ::getpid();
    const int errorPipe = writeEnd.get();
    pid = forkWithSignalsBlocked(
        [&](const sigset_t& unblocked) { runChild(request, argv, parent, errorPipe, unblocked); });
    if (pid < 0) return systemError(errno);
    writeEnd.reset();

    // Nothing to read means the exec happened; otherwise what the child failed at, and it is gone.
    ChildFailure failure{ChildStep::Setup, EIO};
    const ssize_t n = retryOnEintr([&] { return ::read(readEnd.get(), &failure, sizeof failure); });
    if (n == 0) return std::nullopt;
    retryOnEintr([&] { return ::waitpid(pid, nullptr, 0); });
    pid = -1;
    if (n != sizeof failure) return systemError(EIO);
    if (failure.step == ChildStep::Folder && failure.code == ENOENT && request.folder)
        return systemError(whyFolderIsMissing(*request.folder));
    return systemError(failure.code);
}

}  // namespace nubrio::linux_platform
