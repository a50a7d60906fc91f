#include "platform/linux/base/files.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/base/eintr.h"
#include "platform/linux/base/glib_owner.h"
#include "platform/linux/base/system_error.h"
#include "platform/linux/base/unique_fd.h"

namespace nubrio::linux_platform::files {

namespace {

// A file of a kind or size that is not read: the same words for readFile and unfitForReading.
platform::Error notReadable(const std::filesystem::path& path, int code, const std::string& why) {
    return platform::Error{"POSIX", code, path.string() + ": " + why};
}

platform::Error tooLarge(const std::filesystem::path& path, std::uintmax_t size, std::size_t maxBytes) {
    return notReadable(path, EFBIG,
                       std::to_string(size) + " bytes, more than the " + std::to_string(maxBytes) +
                           " a file of its kind may have");
}

}  // namespace

bool isMissing(const platform::Error& error) {
    return error.domain == "POSIX" && (error.code == ENOENT || error.code == ENOTDIR);
}

std::optional<platform::Error> unfitForReading(const std::filesystem::path& path, std::size_t maxBytes) {
    // What cannot be opened, the library cannot open either: it skips it without waiting.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0) return std::nullopt;
    // A folder fails the library's read at once; a FIFO or a device would wait or never end.
    if (S_ISFIFO(info.st_mode)) return notReadable(path, EINVAL, "a FIFO");
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return notReadable(path, EINVAL, "a device");
    if (S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) > maxBytes)
        return tooLarge(path, static_cast<std::uintmax_t>(info.st_size), maxBytes);
    return std::nullopt;
}

platform::Result<std::string> readFile(const std::filesystem::path& path, std::size_t maxBytes) {
    // Non-blocking, so that opening a FIFO does not wait for a writer; the kind is checked next.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) return systemError(errno, path.string());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return systemError(errno, path.string());
    if (!S_ISREG(info.st_mode)) return notReadable(path, EINVAL, "not a regular file (a FIFO, a device or a folder)");
    if (static_cast<std::uintmax_t>(info.st_size) > maxBytes)
        return tooLarge(path, static_cast<std::uintmax_t>(info.st_size), maxBytes);

    // The size may change while reading: read one byte past the bound to notice a file that grew.
    std::string bytes;
    char chunk[8192];
    for (;;) {
        const ssize_t n = retryOnEintr([&] { return ::read(fd.get(), chunk, sizeof chunk); });
        if (n < 0) return systemError(errno, path.string());
        if (n == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
        if (bytes.size() > maxBytes) return notReadable(path, EFBIG, "grew beyond its bound while being read");
    }
    return bytes;
}

std::optional<platform::Error> writeFileAtomically(const std::filesystem::path& path, const std::string& contents,
                                                   int mode) {
    const std::filesystem::path folder = path.parent_path();
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return systemError(errno, folder.string());
    GErrorOut error;
    if (!g_file_set_contents_full(path.c_str(), contents.data(), static_cast<gssize>(contents.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, mode, error))
        return gioError(error.get());
    return std::nullopt;
}

}  // namespace nubrio::linux_platform::files
