/*
 * Keeps a marker file named after the bundle identifier in the user's runtime directory: make()
 * creates it exclusively and reports whether it was new, already there or could not be made, and
 * remove() deletes it.
 */
#include "platform/linux/tray/no_tray_marker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/build_config.h"
#include "platform/linux/base/xdg_dirs.h"

namespace nubrio::linux_platform {

std::optional<std::filesystem::path> NoTrayMarker::path() {
    const std::optional<std::filesystem::path> runtime = userRuntimeDir();
    // With no runtime directory, or a relative one, there is no marker path, and make() reports
    // NoPlace.
    if (!runtime || !runtime->is_absolute()) return std::nullopt;
    return *runtime / (std::string(config::BundleIdentifier) + ".no-tray-notice");
}

platform::SessionMarker::Mark NoTrayMarker::make() {
    const std::optional<std::filesystem::path> marker = path();
    if (!marker) return Mark::NoPlace;
    // O_EXCL makes the creation atomic, so of several concurrent callers only one gets Made. An
    // existing file gives EEXIST and WasThere; every other failure gives NoPlace.
    const int fd = ::open(marker->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? Mark::WasThere : Mark::NoPlace;
    ::close(fd);
    return Mark::Made;
}

void NoTrayMarker::remove() {
    // The result of unlink is ignored, so a marker already gone is not an error.
    if (const std::optional<std::filesystem::path> marker = path()) ::unlink(marker->c_str());
}

}  // namespace nubrio::linux_platform
