/*
 * Guards GIO's application lookups and launches. Each public call first loads GIO, then checks
 * every file GIO would read by itself with the program's own reader: the mimeapps lists,
 * defaults.list, mimeinfo.cache and the candidate desktop entries. Only then does it hand the GIO
 * call to runBounded. runBounded runs the call on a detached thread and waits at most kDeadline;
 * results come back through a shared_ptr the thread also holds, so a late thread still writes into
 * live memory. hangingLookups is the one shared state: raised when a caller gives up, lowered when
 * that thread finally returns, and new lookups are refused while it is at kMaxHanging.
 */
#include "platform/linux/desktop/app_lookup.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/linux/base/files.h"
#include "platform/linux/base/program_log.h"
#include "platform/linux/base/system_error.h"
#include "platform/linux/base/xdg_dirs.h"
#include "platform/linux/desktop/mimeapps.h"

namespace nubrio::linux_platform::app_lookup {

namespace {

// Threads abandoned by runBounded that have not yet returned; hanging() reports it, and runBounded
// compares it with kMaxHanging before each lookup.
std::atomic<int> hangingLookups{0};

// Every refusal (timeout, no thread, unfit file) is ETIMEDOUT in the POSIX domain, so callers meet
// one kind of error for a lookup that was not made.
platform::Error refused(const std::string& why) { return platform::Error{"POSIX", ETIMEDOUT, why}; }

// Runs `work` on a thread of its own and waits for it at most kDeadline. The error when it did not
// finish by then (it is left to finish on its own) or when an earlier one still hangs.
std::optional<platform::Error> runBounded(std::function<void()> work) {
    if (hangingLookups.load() >= kMaxHanging)
        return refused("GIO was not asked: an earlier lookup of its still waits for a file it reads");
    // Shared by the caller and the detached thread, and kept alive by whichever outlives the
    // other: the caller may return while the thread still runs.
    struct Shared {
        std::mutex mutex;
        std::condition_variable finishedOrLate;
        bool finished = false;
        bool abandoned = false;
    };
    auto shared = std::make_shared<Shared>();
    try {
        // The thread may outlive this call, so `work` must capture only copies or shared_ptrs, as
        // every caller below does.
        std::thread([shared, work = std::move(work)] {
            work();
            std::lock_guard lock(shared->mutex);
            shared->finished = true;
            // Both flags are set under the mutex, so exactly one side counts the lookup: either
            // the caller sees `finished` in time, or it has already set `abandoned`, and this
            // thread takes back the increment.
            if (shared->abandoned) {
                --hangingLookups;
                program_log::write("a lookup of GIO's that had hung has finished: GIO is asked again");
            }
            shared->finishedOrLate.notify_one();
        }).detach();
    } catch (const std::system_error& error) {
        // std::thread throws system_error when no thread can be started; the work then never runs
        // and nothing is counted as hanging.
        return refused(std::string("no thread for GIO's lookup: ") + error.what());
    }
    std::unique_lock lock(shared->mutex);
    // The predicate form rides out spurious wake-ups and returns whether `finished` was set, even
    // when the deadline passes at the same moment.
    if (shared->finishedOrLate.wait_for(lock, kDeadline, [&] { return shared->finished; })) return std::nullopt;
    shared->abandoned = true;
    ++hangingLookups;
    return refused("GIO did not answer within " + std::to_string(kDeadline.count()) +
                   " ms (a file it reads, a mimeapps list or a desktop entry, may be a FIFO); it is not asked again "
                   "until it does");
}

// The user's folder first, then the system data folders in their order; entryUnfit relies on this
// order to find the folder that decides.
std::vector<std::filesystem::path> applicationFolders() {
    std::vector<std::filesystem::path> folders{userDataHome() / "applications"};
    for (const std::filesystem::path& data : systemDataDirs()) folders.push_back(data / "applications");
    return folders;
}

// Why a file GIO is about to read by itself is unfit for it, which refuses the lookup.
std::optional<platform::Error> unfit(const std::filesystem::path& path, std::size_t maxBytes) {
    const std::optional<platform::Error> reason = files::unfitForReading(path, maxBytes);
    if (!reason) return std::nullopt;
    // The reader's own reason is kept, behind a prefix saying the lookup was not made.
    return refused("not looked up: GIO would read " + reason->message);
}

// What every desktop lookup of GIO reads first: each folder's mimeapps lists, and in the applications
// folders the older defaults.list and the mimeinfo.cache.
std::optional<platform::Error> listsUnfit() {
    // The first unfit file ends the check, and the files after it are not looked at.
    for (const std::filesystem::path& list : mimeapps::lookupOrder())
        if (auto error = unfit(list, files::kMaxSettingsBytes)) return error;
    for (const std::filesystem::path& folder : applicationFolders()) {
        if (auto error = unfit(folder / "defaults.list", files::kMaxSettingsBytes)) return error;
        // mimeinfo.cache gets kMaxCacheBytes instead of the settings bound, since it lists every
        // installed application.
        if (auto error = unfit(folder / "mimeinfo.cache", kMaxCacheBytes)) return error;
    }
    return std::nullopt;
}

// The names under which GIO may find a desktop-file ID in an applications folder: an entry in a
// sub-folder has its path with '-' for '/' (kde/foo.desktop is kde-foo.desktop).
void spellings(const std::string& id, std::size_t from, std::vector<std::string>& out) {
    // Each dash at or after `from` is either kept or turned into '/', and the recursion starts
    // past the dash it changed, so each combination appears once: a-b-c.desktop gives a-b-c,
    // a/b-c, a/b/c and a-b/c. With n dashes that is 2 to the n spellings.
    out.push_back(id);
    for (std::size_t dash = id.find('-', from); dash != std::string::npos; dash = id.find('-', dash + 1)) {
        std::string below = id;
        below[dash] = '/';
        spellings(below, dash + 1, out);
    }
}

// The entry GIO would load for the ID: the first applications folder that has one decides.
std::optional<platform::Error> entryUnfit(const std::string& id) {
    // Six dashes give at most 64 spellings per folder; each further dash would double that.
    std::vector<std::string> names;
    // An ID with more dashes than any real one is looked at only as it is written.
    if (std::count(id.begin(), id.end(), '-') <= 6)
        spellings(id, 0, names);
    else
        names.push_back(id);
    for (const std::filesystem::path& folder : applicationFolders()) {
        bool found = false;
        for (const std::string& name : names) {
            const std::filesystem::path path = folder / name;
            std::error_code error;
            // A path whose existence cannot be determined counts as absent, so only files known to
            // exist are judged.
            if (!std::filesystem::exists(path, error)) continue;
            found = true;
            if (auto refusal = unfit(path, files::kMaxSettingsBytes)) return refusal;
        }
        // Every spelling present in this folder has been checked; since this folder decides, the
        // later ones are not looked at.
        if (found) return std::nullopt;
    }
    // No folder has the entry, so GIO has nothing of it to read and there is nothing to refuse.
    return std::nullopt;
}

// The lists are checked before the entry, in the order GIO reads them.
std::optional<platform::Error> entryLookupUnfit(const std::string& id) {
    if (auto error = listsUnfit()) return error;
    return entryUnfit(id);
}

// The type whose default application opens the URI.
std::string typeOfUri(const std::string& uri) {
    // A URI without a scheme gives an empty name, and so the type "x-scheme-handler/" with nothing
    // after it.
    const char* scheme = g_uri_peek_scheme(uri.c_str());
    const std::string name = scheme ? scheme : "";
    // Only folders are opened by their file: URI.
    return name == "file" ? "inode/directory" : "x-scheme-handler/" + name;
}

// Besides the lists, every ID they name as a default for the type has its entry checked, because
// GIO loads those entries to pick one.
std::optional<platform::Error> defaultsUnfit(const std::string& type) {
    if (auto error = listsUnfit()) return error;
    for (const std::string& id : mimeapps::namedDefaults(type))
        if (auto error = entryUnfit(id)) return error;
    return std::nullopt;
}

}  // namespace

platform::Result<GObjectPtr<GDesktopAppInfo>> installedEntry(const std::string& desktopId) {
    // An empty ID is answered with a null entry before GIO is loaded or any file is checked.
    if (desktopId.empty()) return GObjectPtr<GDesktopAppInfo>();
    GErrorOut failure;
    const gio::Library* gio = gio::library(failure);
    if (!gio) return gioError(failure.get());
    if (auto error = entryLookupUnfit(desktopId)) return *error;
    // Held through a shared_ptr so that a thread finishing after the deadline still has somewhere
    // to write; on success the entry is moved out to the caller.
    auto entry = std::make_shared<GObjectPtr<GDesktopAppInfo>>();
    if (auto error = runBounded([gio, entry, desktopId] { entry->reset(gio->desktop_app_info_new(desktopId.c_str())); }))
        return *error;
    return std::move(*entry);
}

platform::Result<std::optional<std::string>> defaultForScheme(const std::string& scheme) {
    const gio::Library* gio = gio::library();
    // Without GIO, or for an empty scheme, the answer is no default rather than an error.
    if (!gio || scheme.empty()) return std::optional<std::string>();
    if (auto error = defaultsUnfit("x-scheme-handler/" + scheme)) return *error;
    auto id = std::make_shared<std::optional<std::string>>();
    if (auto error = runBounded([gio, id, scheme] {
            const GObjectPtr<GAppInfo> handler(gio->app_info_get_default_for_uri_scheme(scheme.c_str()));
            const char* name = handler ? gio->app_info_get_id(handler.get()) : nullptr;
            // A handler without an ID also leaves the answer empty.
            if (name) *id = name;
        }))
        return *error;
    return *id;
}

std::optional<platform::Error> launchUris(const std::string& desktopId, const std::vector<std::string>& uris) {
    GErrorOut failure;
    const gio::Library* gio = gio::library(failure);
    if (!gio) return gioError(failure.get());
    if (auto error = entryLookupUnfit(desktopId)) return error;
    auto result = std::make_shared<std::optional<platform::Error>>();
    if (auto error = runBounded([gio, result, desktopId, uris] {
            const GObjectPtr<GDesktopAppInfo> entry(gio->desktop_app_info_new(desktopId.c_str()));
            // The entry is loaded again inside the thread, so one removed after the checks is
            // reported as gone.
            if (!entry) {
                *result = platform::Error{"DesktopEntry", ENOENT, desktopId + ": it is no longer installed"};
                return;
            }
            GList* list = nullptr;
            // Prepending from the back keeps the URIs in their given order; the cells borrow the
            // strings of the lambda's own copy of `uris`, so g_list_free frees only the cells.
            for (auto uri = uris.rbegin(); uri != uris.rend(); ++uri)
                list = g_list_prepend(list, const_cast<char*>(uri->c_str()));
            GErrorOut error;
            if (!gio->app_info_launch_uris(gio::appInfo(entry.get()), list, nullptr, error))
                *result = gioError(error.get());
            g_list_free(list);
        }))
        return error;
    return *result;
}

std::optional<platform::Error> launchDefaultForUri(const std::string& uri) {
    GErrorOut failure;
    const gio::Library* gio = gio::library(failure);
    if (!gio) return gioError(failure.get());
    if (auto error = defaultsUnfit(typeOfUri(uri))) return error;
    auto result = std::make_shared<std::optional<platform::Error>>();
    if (auto error = runBounded([gio, result, uri] {
            GErrorOut error;
            if (!gio->app_info_launch_default_for_uri(uri.c_str(), nullptr, error)) *result = gioError(error.get());
        }))
        return error;
    return *result;
}

// Callers on several threads may log at once, so the last message and its time are shared under a
// mutex, and the write itself happens outside it.
void logUnanswered(const std::string& what, const platform::Error& error) {
    static std::mutex mutex;
    static std::string last;
    static std::chrono::steady_clock::time_point lastAt;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(mutex);
        // The same message within 10 seconds of its last writing is dropped; a different one is
        // written at once and becomes the one compared.
        if (error.message == last && now - lastAt < std::chrono::seconds(10)) return;
        last = error.message;
        lastAt = now;
    }
    program_log::write(what + ": " + error.message);
}

int hanging() { return hangingLookups.load(); }

}  // namespace nubrio::linux_platform::app_lookup
