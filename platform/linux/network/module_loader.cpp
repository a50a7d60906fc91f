/*
 * Loads a module's entry symbol only after a separate trial process has loaded the same file
 * without hanging, crashing or failing. load opens the module as a trusted file and passes its
 * descriptor to tryInOwnProcess. That function spawns the trial with the module on descriptor 3,
 * collects its output through a non-blocking pipe, and waits for it until the module's deadline.
 * Only an empty answer from the trial lets load open the same descriptor through its /proc path
 * and look up the entry. Each failure reaches the caller through cannotLoad, with descriptor paths
 * replaced by the module's path.
 */
#include "platform/linux/network/module_loader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/base/eintr.h"
#include "platform/linux/base/loaded_library.h"
#include "platform/linux/base/system_error.h"
#include "platform/linux/base/trusted_file.h"
#include "platform/linux/base/unique_fd.h"
#include "platform/linux/process/process_ref.h"

// Passed to posix_spawn so the trial runs with this process's environment.
extern char** environ;

namespace nubrio::linux_platform::module_loader {

namespace {

// The trial says at most a reason; a module that chatters is cut off.
constexpr std::size_t kMaxTrialOutput = 4096;

// The dynamic loader names the file as it was opened, /proc/self/fd/<n>: the reader wants the module.
std::string inTermsOfModule(std::string text, const std::string& opened, const Module& module) {
    // Only the path part of each match is replaced, so "/proc/self/fd/3: cannot open" becomes
    // "<module file>: cannot open". Trailing newlines and spaces are then trimmed.
    const std::string named = opened + ":";
    for (std::size_t at = text.find(named); at != std::string::npos; at = text.find(named, at))
        text.replace(at, opened.size(), module.file.string());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// "cannot load <module>: <why>", naming the module once.
platform::Error cannotLoad(const Module& module, const std::string& why) {
    const std::string path = module.file.string();
    // This avoids naming the path twice: a reason of "/m.so: bad ELF" becomes "cannot load /m.so:
    // bad ELF" rather than "cannot load /m.so: /m.so: bad ELF".
    if (why.compare(0, path.size() + 1, path + ":") == 0) return platform::Error{"ModuleLoader", 0, "cannot load " + why};
    return platform::Error{"ModuleLoader", 0, "cannot load " + path + ": " + why};
}

// Reads what the pipe holds now, keeping up to the bound; false once it is at its end.
bool readAvailable(int fd, std::string& into) {
    char chunk[1024];
    for (;;) {
        // The pipe is non-blocking, so this loop drains it until EAGAIN, which returns true
        // because more may come. End of file or any other error returns false.
        const ssize_t n = retryOnEintr([&] { return ::read(fd, chunk, sizeof chunk); });
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN;
        // Reading continues after the bound so the trial never blocks on a full pipe; the extra
        // bytes are dropped. For example, with 4000 bytes kept and 1024 read, room is 96.
        const std::size_t room = kMaxTrialOutput - std::min(into.size(), kMaxTrialOutput);
        into.append(chunk, std::min(static_cast<std::size_t>(n), room));
    }
}

UniqueFd aboveStandardDescriptors(UniqueFd fd) {
    // The spawn's file actions reassign descriptors 0 to 3, so a writer there could be replaced
    // before it is duplicated. A failed fcntl yields an invalid descriptor, which the caller
    // checks.
    if (!fd.valid() || fd.get() > 3) return fd;
    return UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 4));
}

// Starts the trial on the module's descriptor (its descriptor 3), its output into `writer`.
int spawnTrial(int trial, int moduleFd, int writer, pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writer, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writer, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, moduleFd, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // The child starts with no blocked signals and every signal at its default action, whatever
    // this process has set.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const std::string program = trusted_file::descriptorPath(trial);
    std::string name = "nubrio-load-trial";
    std::string parent = std::to_string(::getpid());
    char* arguments[] = {name.data(), parent.data(), nullptr};
    // posix_spawn returns an error number rather than setting errno, which is why the caller
    // passes it to systemError.
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

// Loads the module in the trial's process; empty when it loaded there, otherwise why it did not.
std::string tryInOwnProcess(const Module& module, int moduleFd) {
    platform::Result<UniqueFd> opened = trusted_file::open(module.trial, module.owner);
    if (!opened) return "cannot try it: " + opened.error().message;
    const UniqueFd trial = std::move(*opened);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return "cannot try it: " + systemError(errno).message;
    UniqueFd reader(ends[0]);
    UniqueFd writer = aboveStandardDescriptors(UniqueFd(ends[1]));
    if (!writer.valid()) return "cannot try it: " + systemError(errno).message;

    pid_t pid = -1;
    if (const int error = spawnTrial(trial.get(), moduleFd, writer.get(), pid))
        return "cannot try it: " + systemError(error, module.trial.string()).message;
    // Closing the parent's write end lets the reader see end of file once the trial's copies
    // close.
    writer.reset();

    // The pidfd wakes the wait when the trial ends; without one (an old kernel) it looks every 10 ms.
    const ProcessRef ended = ProcessRef::open(pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(module.trialSeconds);
    std::string output;
    bool reading = true;
    int status = 0;
    bool reaped = false;
    bool statusLost = false;
    for (;;) {
        const pid_t result = ::waitpid(pid, &status, WNOHANG);
        // ECHILD means the child can no longer be waited for, for example when SIGCHLD is ignored.
        // It still counts as ended, but without a status.
        if (result == pid || (result < 0 && errno == ECHILD)) {
            reaped = true;
            statusLost = result < 0;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // A negative descriptor makes poll skip that entry, so the pipe stops being watched once
        // it reaches end of file.
        pollfd watched[2] = {{reading ? reader.get() : -1, POLLIN, 0}, {ended.fd(), POLLIN, 0}};
        // With the pidfd, poll sleeps until the deadline or an event; without it, poll wakes at
        // least every 10 ms to retry waitpid.
        const int wait = ended.pinned() ? static_cast<int>(left.count()) : std::min(10, static_cast<int>(left.count()));
        ::poll(watched, 2, wait);
        if (reading) reading = readAvailable(reader.get(), output);
    }
    if (!reaped) {
        // Still our unreaped child, so its pid is its own.
        ::kill(pid, SIGKILL);
        retryOnEintr([&] { return ::waitpid(pid, nullptr, 0); });
        // The seconds are truncated, so a bound of 15.0 reads "15 s".
        return "loading it in a trial took more than " + std::to_string(static_cast<int>(module.trialSeconds)) + " s";
    }
    if (reading) readAvailable(reader.get(), output);
    // The trial opened the module as its descriptor 3, so the loader's messages name that path.
    const std::string said = inTermsOfModule(output, "/proc/self/fd/3", module);
    // With SIGCHLD ignored the status is gone: the trial says why only when loading failed.
    if (statusLost) return said;
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* abbreviation = sigabbrev_np(signal);
        const char* description = sigdescr_np(signal);
        return "loading it in a trial ended with signal " +
               (abbreviation ? "SIG" + std::string(abbreviation) : std::to_string(signal)) +
               (description ? " (" + std::string(description) + ")" : std::string());
    }
    // Only a normal exit with status 0 counts as loaded. Any other ending prefers the trial's own
    // words over a bare status.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (!said.empty()) return said;
    return "the trial ended with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : status);
}

}  // namespace

platform::Result<void*> load(const Module& module, const char* entry) {
    platform::Result<UniqueFd> trusted = trusted_file::open(module.file, module.owner);
    if (!trusted) return cannotLoad(module, trusted.error().message);
    const UniqueFd fd = std::move(*trusted);
    if (const std::string why = tryInOwnProcess(module, fd.get()); !why.empty()) return cannotLoad(module, why);
    // Loading through the descriptor's path loads the same file the trial tried, not whatever the
    // path may name by now.
    const std::string opened = trusted_file::descriptorPath(fd.get());
    platform::Result<void*> handle = loaded_library::open(opened.c_str());
    // If the open failed, its error is carried on in place of a lookup.
    platform::Result<void*> address = handle ? loaded_library::find(*handle, entry) : handle;
    if (!address) return cannotLoad(module, inTermsOfModule(address.error().message, opened, module));
    return address;
}

}  // namespace nubrio::linux_platform::module_loader
