#pragma once
// System calls that a signal can interrupt before they have done anything (EINTR), called again.
#include <cerrno>

namespace nubrio::linux_platform {

// Calls `call` until it does not fail with EINTR, and returns what it returned last. For calls that
// fail with -1 and errno (read, write, waitpid, poll, …); a call that works through a timeout must
// compute what is left of it inside `call`. Async-signal-safe when `call` is.
template <typename Call>
auto retryOnEintr(Call call) {
    for (;;) {
        const auto result = call();
        if (!(result < 0 && errno == EINTR)) return result;
    }
}

}  // namespace nubrio::linux_platform
