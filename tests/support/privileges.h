#pragma once
// Root passes every permission check, so a folder made 0500 would not show what it does to a user.
// Without these capabilities it is closed to root as to anyone. For a child process of a test: it
// cannot be undone.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace nubrio::testing {

inline bool dropFilePermissionOverrides() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        data[capability / 32].effective &= ~(1u << (capability % 32));
        data[capability / 32].permitted &= ~(1u << (capability % 32));
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Runs `work` in a child process as a user would be (without the overrides when the test runs as
// root) and hands back what it returned: none when the child could not drop them or did not end.
inline std::optional<std::string> asAUserInAChild(const std::function<std::string()>& work) {
    int result[2];
    if (::pipe(result) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(result[0]);
        ::close(result[1]);
        return std::nullopt;
    }
    if (child == 0) {
        if (::geteuid() == 0 && !dropFilePermissionOverrides()) ::_exit(2);
        const std::string text = work();
        [[maybe_unused]] ssize_t ignored = ::write(result[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(result[1]);
    std::string text;
    char chunk[512];
    for (ssize_t n; (n = ::read(result[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
    ::close(result[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

}  // namespace nubrio::testing
