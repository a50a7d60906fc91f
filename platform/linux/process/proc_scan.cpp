#include "platform/linux/process/proc_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/linux/base/eintr.h"

namespace nubrio::linux_platform {

namespace {

// Writes "/proc/<pid>/stat" without the formatting functions, which are not async-signal-safe.
void statPath(pid_t pid, char (&path)[32]) {
    char digits[16];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + pid % 10);
        pid /= 10;
    } while (pid > 0 && count < 15);
    int length = 0;
    for (const char* c = "/proc/"; *c; ++c) path[length++] = *c;
    while (count > 0) path[length++] = digits[--count];
    for (const char* c = "/stat"; *c; ++c) path[length++] = *c;
    path[length] = '\0';
}

// Reads a decimal number at `text`, moving past it.
long number(const char*& text) {
    long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + (*text - '0');
    return value;
}

}  // namespace

ProcessScan::ProcessScan() : proc_(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

pid_t ProcessScan::next() {
    while (proc_.valid()) {
        if (offset_ >= filled_) {
            filled_ = retryOnEintr([&] { return ::getdents64(proc_.get(), buffer_, sizeof buffer_); });
            offset_ = 0;
            if (filled_ <= 0) {
                proc_.reset();  // the end, or an error: either way nothing more to list
                return 0;
            }
        }
        const auto* entry = reinterpret_cast<const dirent64*>(buffer_ + offset_);
        offset_ += entry->d_reclen;
        // Processes are the entries named by a number; "self", "sys" and the rest are not.
        if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9') {
            const char* name = entry->d_name;
            return static_cast<pid_t>(number(name));
        }
    }
    return 0;
}

std::optional<ProcessStat> readProcessStat(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    char path[32];
    statPath(pid, path);
    char stat[512];
    ssize_t n;
    {
        const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
        if (!fd.valid()) return std::nullopt;
        n = retryOnEintr([&] { return ::read(fd.get(), stat, sizeof stat - 1); });
    }
    if (n <= 0) return std::nullopt;
    stat[n] = '\0';
    // "pid (comm) state ppid pgrp ...": the command may hold spaces and parentheses, so after the last ')'.
    const char* field = nullptr;
    for (ssize_t i = n - 1; i >= 0; --i)
        if (stat[i] == ')') {
            field = stat + i + 2;
            break;
        }
    if (!field || field >= stat + n) return std::nullopt;
    ProcessStat result;
    result.state = *field;
    // To the fourth field, the parent, then the fifth, the group.
    while (*field && *field != ' ') ++field;
    if (*field) ++field;
    result.parent = static_cast<pid_t>(number(field));
    if (*field) ++field;
    result.group = static_cast<pid_t>(number(field));
    return result;
}

bool liveMemberOf(pid_t pid, pid_t group) {
    const std::optional<ProcessStat> stat = readProcessStat(pid);
    return stat && stat->state != 'Z' && stat->state != 'X' && stat->group == group;
}

}  // namespace nubrio::linux_platform
