// Where the single-instance socket lives: the first private folder of ours among the candidates.
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/linux/single_instance/runtime_folder.h"
#include "support/privileges.h"

#include "fixture.h"

namespace {

using namespace nubrio::testing::single_instance;

class RuntimeFolderTest : public SingleInstanceTest {};

// The candidates for the socket's folder, all inside the temporary home.
struct Candidates {
    // Declared before folders so that the candidates below are built from the temporary home;
    // swapped, they would be built from an empty path.
    fs::path root;
    // In order of preference: XDG runtime, the login manager's per-user folder, a cache folder and
    // a temporary folder named after our uid; only the first is optional and is dereferenced where
    // a row makes it.
    nubrio::linux_platform::RuntimeFolderCandidates folders{
        root / "xdg-runtime", root / "run-user", root / "cache/nubrio", root / ("tmp/nubrio-" + std::to_string(getuid()))};
};

TEST_F(RuntimeFolderTest, SocketFolderIsTheFirstPrivateFolderOfOurs) {
    using nubrio::linux_platform::runtimeFolder;
    const std::string name = "app.nubrio.desktop";
    // One row per situation: what is made on disk beforehand, and which candidate runtimeFolder
    // must return.
    struct Case {
        const char* name;
        std::function<void(const Candidates&)> prepare;
        const char* expected;  // which candidate, or "none"
    };
    const std::vector<Case> table = {
        {"XDG_RUNTIME_DIR when it is private", [](const Candidates& c) {
             // Both runtime folders are private here, so the earlier candidate, XDG, must win.
             makeFolder(*c.folders.xdgRuntimeDir, 0700);
             makeFolder(c.folders.userRuntimeDir, 0700);
         }, "xdg"},
        {"without XDG_RUNTIME_DIR, the login manager's folder all copies share", [](const Candidates& c) {
             makeFolder(c.folders.userRuntimeDir, 0700);
         }, "user"},
        {"an XDG_RUNTIME_DIR that others may enter is passed over", [](const Candidates& c) {
             // Mode 0750 lets the group enter, which is enough to skip it.
             makeFolder(*c.folders.xdgRuntimeDir, 0750);
             makeFolder(c.folders.userRuntimeDir, 0700);
         }, "user"},
        {"no runtime folder: a private one in the cache folder, made here", [](const Candidates&) {}, "cache"},
        {"a cache folder somebody opened is passed over for the temporary one", [](const Candidates& c) {
             makeFolder(c.folders.cacheFolder, 0755);
         }, "tmp"},
        {"a link in the cache folder's place is not followed", [](const Candidates& c) {
             fs::create_directories(c.folders.cacheFolder.parent_path());
             // The link points at a private 0700 folder, yet the cache candidate is still refused,
             // so the link itself is judged rather than what it points to.
             fs::create_symlink(makeFolder(c.root / "elsewhere", 0700), c.folders.cacheFolder);
         }, "tmp"},
        {"another user's folder at the temporary place is never used", [](const Candidates& c) {
             makeFolder(c.folders.cacheFolder, 0755);
             // The temporary place already exists open at 0755, and the row expects no folder at
             // all rather than one whose mode was tightened.
             makeFolder(c.folders.temporaryFolder, 0755);  // as if made first by someone else
         }, "none"},
    };
    for (const Case& row : table) {
        SCOPED_TRACE(row.name);
        // A fresh home per row, so folders made for one case never leak into the next.
        nubrio::testing::TempHome scratch;
        Candidates candidates{scratch.path()};
        row.prepare(candidates);
        const std::optional<fs::path> folder = runtimeFolder(candidates.folders, name);
        const std::string expected = row.expected;
        if (expected == "none") {
            EXPECT_EQ(folder, std::nullopt);
            continue;
        }
        const fs::path wanted = expected == "xdg"     ? *candidates.folders.xdgRuntimeDir
                                : expected == "user"  ? candidates.folders.userRuntimeDir
                                : expected == "cache" ? candidates.folders.cacheFolder
                                                      : candidates.folders.temporaryFolder;
        ASSERT_EQ(folder, std::optional<fs::path>(wanted));
        // Only these two candidates are created by runtimeFolder itself; masking with 07777 also
        // catches setuid, setgid or sticky bits.
        if (expected == "cache" || expected == "tmp") {
            struct stat info {};
            ASSERT_EQ(lstat(wanted.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0700u);
        }
    }
    // A folder whose socket path would not fit a socket address is passed over too.
    nubrio::testing::TempHome scratch;
    Candidates candidates{scratch.path()};
    // sun_path holds 108 bytes on Linux, so a 120-character folder name cannot fit before the
    // socket name is even added.
    candidates.folders.xdgRuntimeDir = makeFolder(scratch.path() / std::string(120, 'r'), 0700);
    makeFolder(candidates.folders.userRuntimeDir, 0700);
    EXPECT_EQ(runtimeFolder(candidates.folders, name), std::optional<fs::path>(candidates.folders.userRuntimeDir));
}

// A runtime folder we may not write (0500) cannot take the socket: every copy passes it over for the
// next private folder, instead of running without a socket as a second copy.
TEST_F(RuntimeFolderTest, AnUnwritableRuntimeFolderIsPassedOverForTheNext) {
    nubrio::testing::TempHome scratch;
    Candidates candidates{scratch.path()};
    // 0500 lets the owner enter and read but not create the socket.
    makeFolder(*candidates.folders.xdgRuntimeDir, 0500);
    // Run as an unprivileged user in a child, since root would write despite the mode.
    const std::optional<std::string> chosen = nubrio::testing::asAUserInAChild([&] {
        const std::optional<fs::path> folder = nubrio::linux_platform::runtimeFolder(candidates.folders, "app.nubrio.desktop");
        return folder ? folder->string() : "none";
    });
    ASSERT_TRUE(chosen) << "the child could not drop its privileges";
    // The login manager's folder was never made, so the cache folder is next.
    EXPECT_EQ(*chosen, candidates.folders.cacheFolder.string());
}

}  // namespace
