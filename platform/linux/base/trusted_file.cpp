/*
 * Opens a bundle file by path only and refuses it with a TrustedFile EPERM error naming the path.
 * It is kept only when fstat on that very descriptor shows a regular file owned by the given user
 * or root and writable by neither group nor others.
 */
#include "platform/linux/base/trusted_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/linux/base/system_error.h"

namespace nubrio::linux_platform::trusted_file {

namespace {

std::string kindOf(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

platform::Error refused(const std::filesystem::path& path, const std::string& why) {
    return platform::Error{"TrustedFile", EPERM, path.string() + ": " + why};
}

}  // namespace

platform::Result<UniqueFd> open(const std::filesystem::path& path, uid_t owner) {
    // With O_PATH, O_NOFOLLOW does not fail on a symbolic link but opens the link itself, which
    // the regular-file check below then refuses.
    UniqueFd fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return systemError(errno, path.string());
    // A descriptor at 0 to 3 is duplicated to 4 or higher, as the header promises; F_DUPFD_CLOEXEC
    // keeps it close-on-exec.
    if (fd.get() <= 3) {
        fd = UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 4));
        if (!fd.valid()) return systemError(errno, path.string());
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return systemError(errno, path.string());
    if (!S_ISREG(info.st_mode)) return refused(path, kindOf(info.st_mode) + ", not a regular file");
    if (info.st_uid != owner && info.st_uid != 0)
        return refused(path, "owned by user " + std::to_string(info.st_uid) + ", not by the bundle's owner (" +
                                 std::to_string(owner) + ") or root");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return refused(path, std::string("writable by ") + ((info.st_mode & S_IWOTH) ? "others" : "its group"));
    return fd;
}

std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace nubrio::linux_platform::trusted_file
