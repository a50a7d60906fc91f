/*
 * Answers the core's workspace questions on Linux and starts applications through GIO and GLib.
 * `urlForApplicationToOpenUrl` and `bundleIdentifierOfApplication` map a scheme to a desktop entry
 * ID and back to a bundle identifier. `urlForApplicationWithBundleIdentifier` goes the other way
 * through the fixed `kKnownBrowsers` table. Starting an application goes through `launch`: it
 * finds the installed entry, expands its Exec line, appends the caller's arguments and hands the
 * result to `spawnDetached`. `openApplication` then posts its result through `deliverLater` onto
 * the Qt event loop. Running instances come only from the function given at construction.
 */
#include "platform/linux/desktop/workspace.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cerrno>
#include <unistd.h>

#include "app/build_config.h"
#include "platform/linux/base/glib_owner.h"
#include "platform/linux/base/program_log.h"
#include "platform/linux/base/system_error.h"
#include "platform/linux/desktop/app_lookup.h"
#include "platform/linux/desktop/desktop_entry.h"
#include "platform/linux/desktop/gio_library.h"

namespace nubrio::linux_platform {

namespace {

// Pairs one desktop entry ID with the bundle identifier the core asks about. Several IDs, such as
// a distribution package, a Flatpak and a Snap, share one identifier, so the mapping back from
// identifier to ID is one to many.
struct KnownBrowser {
    const char* desktopId;
    const char* bundleIdentifier;
};

// For each browser the distribution's packages come before its Flatpak and Snap.
constexpr KnownBrowser kKnownBrowsers[] = {
    {"google-chrome.desktop", "com.google.Chrome"},
    {"com.google.Chrome.desktop", "com.google.Chrome"},
    {"microsoft-edge.desktop", "com.microsoft.edgemac"},
    {"com.microsoft.Edge.desktop", "com.microsoft.edgemac"},
    {"brave-browser.desktop", "com.brave.Browser"},
    {"com.brave.Browser.desktop", "com.brave.Browser"},
    {"vivaldi-stable.desktop", "com.vivaldi.Vivaldi"},
    {"com.vivaldi.Vivaldi.desktop", "com.vivaldi.Vivaldi"},
    {"chromium.desktop", "org.chromium.Chromium"},
    {"chromium-browser.desktop", "org.chromium.Chromium"},
    {"org.chromium.Chromium.desktop", "org.chromium.Chromium"},
    {"chromium_chromium.desktop", "org.chromium.Chromium"},
    {"firefox.desktop", "org.mozilla.firefox"},
    {"firefox-esr.desktop", "org.mozilla.firefox"},
    {"org.mozilla.firefox.desktop", "org.mozilla.firefox"},
};

using DesktopAppInfo = GObjectPtr<GDesktopAppInfo>;

// Runs in the child between fork and exec. `setsid` puts it in a session and process group of its
// own, so signals sent to this program's group, or to its terminal, do not reach it.
void becomeSessionLeader(gpointer) {
    setsid();
}

// The pointers in `arguments` borrow from `argv`'s strings, so `argv` must outlive the call. The
// list ends with a null pointer as exec requires. An empty `folder` passes NULL, so the child
// keeps this process's working directory; the NULL environment makes it inherit this process's
// environment.
std::optional<platform::Error> spawnDetached(const std::vector<std::string>& argv, const std::string& folder) {
    std::vector<char*> arguments;
    for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    GErrorOut error;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib forks twice and reaps the middle process before it
    // returns: the application is nobody's child here and cannot linger as a zombie. An exec that
    // fails still comes back here as an error.
    if (!g_spawn_async(folder.empty() ? nullptr : folder.c_str(), arguments.data(), nullptr, G_SPAWN_SEARCH_PATH,
                       becomeSessionLeader, nullptr, nullptr, error))
        return gioError(error.get());
    return std::nullopt;
}

// Fails with GIO's error when GIO cannot be loaded, with ENOENT when no installed entry has this
// ID, and with EINVAL naming the ID when its Exec line cannot be parsed. Name, Icon and the
// entry's file path feed the Exec line's field codes; any that is missing becomes an empty string.
std::optional<platform::Error> launch(const std::string& desktopId, const std::vector<std::string>& arguments) {
    GErrorOut failure;
    const gio::Library* gio = gio::library(failure);
    if (!gio) return gioError(failure.get());
    // GIO returns no entry whose Exec or TryExec program is missing, or that is Hidden.
    platform::Result<DesktopAppInfo> installed = app_lookup::installedEntry(desktopId);
    if (!installed) return installed.error();
    DesktopAppInfo entry = std::move(*installed);
    if (!entry) return systemError(ENOENT, desktopId);
    const char* exec = gio->app_info_get_commandline(gio::appInfo(entry.get()));
    GText icon{gio->desktop_app_info_get_string(entry.get(), "Icon")};
    GText folder{gio->desktop_app_info_get_string(entry.get(), "Path")};
    const char* name = gio->app_info_get_name(gio::appInfo(entry.get()));
    const char* location = gio->desktop_app_info_get_filename(entry.get());
    platform::Result<std::vector<std::string>> command = desktop_entry::parseExec(
        exec ? exec : "", {name ? name : "", icon ? icon.get() : "", location ? location : ""});
    if (!command) return platform::Error{"DesktopEntry", EINVAL, desktopId + ": " + command.error().message};
    // After the whole command, not where its %U was: wrappers such as `flatpak run … @@ %F @@` would
    // take anything between their markers for files to forward.
    command->insert(command->end(), arguments.begin(), arguments.end());
    return spawnDetached(*command, folder ? folder.get() : "");
}

// An empty completion is dropped. With a `QCoreApplication` the completion runs from the event
// loop after the current handler returns, so a caller never sees it inside its own call to
// `openApplication`; without one it runs at once.
void deliverLater(platform::Workspace::OpenCompletion completion, std::optional<platform::Error> error) {
    if (!completion) return;
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        completion(std::move(error));
        return;
    }
    QMetaObject::invokeMethod(
        application, [completion = std::move(completion), error = std::move(error)] { completion(error); },
        Qt::QueuedConnection);
}

}  // namespace

LinuxWorkspace::LinuxWorkspace(std::function<std::vector<int>()> runningInstances)
    : runningInstances_(std::move(runningInstances)) {}

// Answers only for the program's own bundle identifier; any other identifier, or no function given
// at construction, yields an empty list.
std::vector<int> LinuxWorkspace::runningApplicationsWithBundleIdentifier(const std::string& bundleIdentifier) {
    if (bundleIdentifier != config::BundleIdentifier || !runningInstances_) return {};
    return runningInstances_();
}

std::optional<platform::ApplicationRef> LinuxWorkspace::urlForApplicationToOpenUrl(const std::string& url) {
    const char* scheme = g_uri_peek_scheme(url.c_str());
    if (!scheme) return std::nullopt;
    const platform::Result<std::optional<std::string>> id = app_lookup::defaultForScheme(scheme);
    if (!id) {
        app_lookup::logUnanswered("no default application for " + std::string(scheme), id.error());
        return std::nullopt;
    }
    if (!*id) return std::nullopt;
    return platform::ApplicationRef{**id};
}

// A linear search of the table; an ID not in it, even one for an installed browser, gives nothing.
std::optional<std::string> LinuxWorkspace::bundleIdentifierOfApplication(const platform::ApplicationRef& application) {
    for (const KnownBrowser& browser : kKnownBrowsers)
        if (application.id == browser.desktopId) return browser.bundleIdentifier;
    return std::nullopt;
}

// Walks the table in order and returns the first entry that is installed, so a distribution
// package wins over its Flatpak or Snap. With only the Chromium Snap installed,
// "org.chromium.Chromium" misses three entries and returns "chromium_chromium.desktop". A lookup
// that fails is logged and the walk goes on to the next candidate.
std::optional<platform::ApplicationRef> LinuxWorkspace::urlForApplicationWithBundleIdentifier(
    const std::string& bundleIdentifier) {
    for (const KnownBrowser& browser : kKnownBrowsers) {
        if (bundleIdentifier != browser.bundleIdentifier) continue;
        const platform::Result<DesktopAppInfo> installed = app_lookup::installedEntry(browser.desktopId);
        if (!installed)
            app_lookup::logUnanswered(std::string("cannot tell whether ") + browser.desktopId + " is installed", installed.error());
        else if (*installed)
            return platform::ApplicationRef{browser.desktopId};
    }
    return std::nullopt;
}

void LinuxWorkspace::openApplication(const platform::ApplicationRef& application,
                                     const platform::OpenConfiguration& configuration, OpenCompletion completion) {
    // Every launch starts a new process, so createsNewApplicationInstance needs nothing more.
    std::optional<platform::Error> error = launch(application.id, configuration.arguments);
    // The failure is both logged here and passed on to the completion.
    if (error) program_log::write("cannot start " + application.id + ": " + error->message);
    deliverLater(std::move(completion), std::move(error));
}

// The configuration is ignored, and a failure is only logged, since the caller gets no result.
void LinuxWorkspace::openUrlsWithApplication(const std::vector<std::string>& urls,
                                             const platform::ApplicationRef& application,
                                             const platform::OpenConfiguration&) {
    if (std::optional<platform::Error> error = app_lookup::launchUris(application.id, urls))
        program_log::write("cannot open pages with " + application.id + ": " + error->message);
}

bool LinuxWorkspace::openUrl(const std::string& url) {
    std::optional<platform::Error> error = app_lookup::launchDefaultForUri(url);
    if (!error) return true;
    program_log::write("cannot open " + url + ": " + error->message);
    return false;
}

bool LinuxWorkspace::openFolder(const std::filesystem::path& folder) {
    const gio::Library* gio = gio::library();
    if (!gio) return openUrl(folder.string());  // says why, without GIO
    const GObjectPtr<GFile> file(gio->file_new_for_path(folder.c_str()));
    const GText uri{gio->file_get_uri(file.get())};
    return openUrl(uri.get());
}

}  // namespace nubrio::linux_platform
