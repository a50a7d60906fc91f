/*
 * Answers the core's questions about the program's bundle, found three folders above the
 * executable. The constructor records the executable's device, inode and owner once, and
 * executableOnDisk compares the file now at the path with them. infoValue reads and parses
 * Contents/Info.plist afresh on each call, and watchForChanges hands the bundle folder to a
 * BundleWatch the object keeps.
 */
#include "platform/linux/bundle/bundle.h"

#include <plist/plist.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <linux/magic.h>
#include <memory>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/linux/base/files.h"
#include "platform/linux/base/program_log.h"
#include "platform/linux/base/system_error.h"
#include "platform/linux/base/unique_fd.h"
#include "platform/linux/desktop/launcher.h"
#include "platform/linux/bundle/bundle_watch.h"

namespace nubrio::linux_platform {

namespace {

// An Info.plist is a few kilobytes; anything far larger is not ours and is not read whole.
constexpr std::size_t kMaxInfoPlistSize = 1024 * 1024;

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

// The identity of the file at a path, with links followed, or none with errno stored in `error`
// when stat fails.
std::optional<std::pair<dev_t, ino_t>> fileAt(const std::filesystem::path& path, int* error = nullptr) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (error) *error = errno;
        return std::nullopt;
    }
    return std::make_pair(info.st_dev, info.st_ino);
}

}  // namespace

LinuxBundle::LinuxBundle(std::filesystem::path executable)
    : executable_(std::move(executable)),
      bundle_(executable_.parent_path().parent_path().parent_path()) {
    struct stat info {};
    // An empty path or a failed stat leaves started_ empty and owner_ at -1, so executableOnDisk
    // never reports Replaced.
    if (!executable_.empty() && ::stat(executable_.c_str(), &info) == 0) {
        started_ = std::make_pair(info.st_dev, info.st_ino);
        owner_ = info.st_uid;
    }
}

LinuxBundle::~LinuxBundle() = default;

platform::Result<std::filesystem::path> LinuxBundle::runningExecutable() {
    constexpr const char* link = "/proc/self/exe";
    // The link itself, not its target, so that the file system checked is the one that answers.
    const UniqueFd fd(::open(link, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return systemError(errno, link);
    struct statfs fileSystem {};
    // The f_type check refuses anything other than procfs mounted over /proc, whose link could
    // name any path.
    if (::fstatfs(fd.get(), &fileSystem) != 0 || fileSystem.f_type != PROC_SUPER_MAGIC)
        return platform::Error{"POSIX", ENOENT, std::string(link) + ": /proc is not the kernel's process file system"};
    char target[PATH_MAX];
    // An empty name makes readlinkat read the link the O_PATH descriptor refers to; a result that
    // fills the whole buffer may be cut, so it is refused.
    const ssize_t length = ::readlinkat(fd.get(), "", target, sizeof target);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof target)
        return systemError(length < 0 ? errno : ENAMETOOLONG, link);
    std::filesystem::path path(std::string(target, static_cast<std::size_t>(length)));
    if (!path.is_absolute())
        return platform::Error{"POSIX", EINVAL, std::string(link) + " names no absolute path: " + path.string()};
    return path;
}

platform::InfoValue LinuxBundle::infoValue(const std::string& key) {
    const platform::Result<std::string> bytes = files::readFile(bundle_ / "Contents" / "Info.plist", kMaxInfoPlistSize);
    if (!bytes) {
        // The core asks for the value alone: the reason ends here.
        if (!files::isMissing(bytes.error())) program_log::write("Info.plist not read: " + bytes.error().message);
        return {};
    }
    if (bytes->empty()) return {};

    // The bundle's own Info.plist is XML; plist_from_xml has kept its signature across libplist releases.
    plist_t parsed = nullptr;
    // The return value is ignored; the null and dictionary checks below decide whether anything
    // usable was parsed.
    plist_from_xml(bytes->data(), static_cast<uint32_t>(bytes->size()), &parsed);
    const PlistPtr root(parsed);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return {};

    plist_t node = plist_dict_get_item(root.get(), key.c_str());
    if (!node) return {};
    // A key present with a non-string value is reported as Other with empty text, unlike an absent
    // key.
    if (plist_get_node_type(node) != PLIST_STRING) return {platform::InfoValue::Kind::Other, {}};

    char* text = nullptr;
    plist_get_string_val(node, &text);
    platform::InfoValue value{platform::InfoValue::Kind::String, text ? text : ""};
    free(text);
    return value;
}

std::optional<std::filesystem::path> LinuxBundle::resourcesPath() {
    std::filesystem::path resources = bundle_ / "Contents" / "Resources";
    std::error_code error;
    // A missing folder, a file in its place, or an error while looking all give none.
    if (!std::filesystem::is_directory(resources, error)) return std::nullopt;
    return resources;
}

std::filesystem::path LinuxBundle::bundlePath() { return bundle_; }

bool LinuxBundle::installedByPackageManager() { return launcher::isSystemInstall(executable_); }

platform::ExecutableOnDisk LinuxBundle::executableOnDisk() {
    int error = 0;
    const std::optional<std::pair<dev_t, ino_t>> now = fileAt(executable_, &error);
    if (!now) {
        // Only a path that names nothing counts as gone; any other failure (a permission, the
        // kernel's memory) says nothing about the file.
        return error == ENOENT || error == ENOTDIR ? platform::ExecutableOnDisk::Missing
                                                   : platform::ExecutableOnDisk::Same;
    }
    // A file renamed over the path has a new inode, so the pair differs from started_ and the
    // answer is Replaced.
    return started_ && *now != *started_ ? platform::ExecutableOnDisk::Replaced : platform::ExecutableOnDisk::Same;
}

void LinuxBundle::watchForChanges(std::function<void()> changed) {
    // A second call replaces the earlier watch, destroying it.
    watch_ = std::make_unique<BundleWatch>(bundle_, std::move(changed));
}

}  // namespace nubrio::linux_platform
