// The mimeapps.list files in a temporary home: the order they count in, the user's list changed as
// GIO's own calls change it and kept otherwise (comments, a link, its mode), and a list that cannot
// be read whole left as it is, with the reason.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/desktop/mimeapps.h"
#include "support/desktop_home.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace {

namespace fs = std::filesystem;
namespace mimeapps = nubrio::linux_platform::mimeapps;
using nubrio::testing::DesktopHome;
using nubrio::testing::LogCapture;
using nubrio::testing::readFile;
using nubrio::testing::writeFile;
using Ids = std::vector<std::string>;

constexpr const char* kType = "x-scheme-handler/nubrio";
constexpr const char* kId = "app.nubrio.desktop.desktop";

struct stat statOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info;
}

TEST(MimeappsList, TheUsersListsComeFirstEachDesktopsOwnBeforeTheCommonOne) {
    DesktopHome home;
    setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1);
    writeFile(home.configHome() / "mimeapps.list", "[Default Applications]\nx-scheme-handler/nubrio=comun.desktop;\n");
    writeFile(home.configHome() / "gnome-mimeapps.list",
              "[Default Applications]\nx-scheme-handler/nubrio=gnome.desktop;otro.desktop;\n");
    writeFile(home.applications() / "mimeapps.list", "[Default Applications]\nx-scheme-handler/nubrio=viejo.desktop;\n");
    EXPECT_EQ(mimeapps::namedDefaults(kType), (Ids{"gnome.desktop", "otro.desktop", "comun.desktop", "viejo.desktop"}));
    const std::vector<fs::path> order = mimeapps::lookupOrder();
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], home.configHome() / "ubuntu-mimeapps.list");
    EXPECT_EQ(order[1], home.configHome() / "gnome-mimeapps.list");
    EXPECT_EQ(order[2], home.configHome() / "mimeapps.list");
    unsetenv("XDG_CURRENT_DESKTOP");
}

// As g_app_info_set_as_default_for_type and g_app_info_add_supports_type write it; the user's
// removal stands, and a list that would not change is not written.
TEST(MimeappsList, TheHandlerIsAddedAsGiosOwnCallsAddIt) {
    const std::string comment = "# mis asociaciones\n";
    struct Case {
        const char* name;
        std::string before;
        bool asDefault;
        Ids defaults, added;
    };
    const Case cases[] = {
        {"a fresh list", "", true, {kId}, {kId}},
        {"before another default", comment + "[Default Applications]\nx-scheme-handler/nubrio=otro.desktop;\n", true,
         {kId, "otro.desktop"}, {kId}},
        {"added only", comment + "[Default Applications]\nx-scheme-handler/nubrio=otro.desktop;\n", false,
         {"otro.desktop"}, {kId}},
        {"the user took it off", comment + "[Removed Associations]\nx-scheme-handler/nubrio=" + kId + ";\n", true, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopHome home;
        const fs::path list = home.configHome() / "mimeapps.list";
        if (!c.before.empty()) writeFile(list, c.before);
        EXPECT_EQ(mimeapps::addUserHandler(kType, kId, c.asDefault), std::nullopt);
        EXPECT_EQ(mimeapps::namedDefaults(kType), c.defaults);
        const std::string after = fs::exists(list) ? readFile(list) : "";
        EXPECT_EQ(after.rfind(c.before.empty() ? "" : comment, 0), 0u) << after;
        EXPECT_EQ(after.find("[Added Associations]\nx-scheme-handler/nubrio=" + std::string(kId) + ";") !=
                      std::string::npos,
                  !c.added.empty())
            << after;

        // Once more: nothing to change, nothing written.
        const struct stat before = statOf(list);
        EXPECT_EQ(mimeapps::addUserHandler(kType, kId, c.asDefault), std::nullopt);
        EXPECT_EQ(statOf(list).st_ino, before.st_ino);
        EXPECT_EQ(readFile(list), after);
    }
}

// A dotfiles set-up: the list is a link into a repository of the user's; the file it names is
// rewritten, with its comment and mode, and the link stays.
TEST(MimeappsList, ALinkedListIsWrittenThrough) {
    DesktopHome home;
    const fs::path target = home.path() / "dotfiles/mimeapps.list";
    writeFile(target, "# de mis dotfiles\n[Default Applications]\n");
    chmod(target.c_str(), 0640);
    fs::create_symlink(target, home.configHome() / "mimeapps.list");

    EXPECT_EQ(mimeapps::addUserHandler(kType, kId, true), std::nullopt);
    EXPECT_TRUE(fs::is_symlink(home.configHome() / "mimeapps.list"));
    EXPECT_EQ(mimeapps::namedDefaults(kType), Ids{kId});
    EXPECT_EQ(readFile(target).rfind("# de mis dotfiles\n", 0), 0u);
    EXPECT_EQ(statOf(target).st_mode & 0777, 0640u);

    mimeapps::removeFromUserLists(kType, kId);
    EXPECT_TRUE(fs::is_symlink(home.configHome() / "mimeapps.list"));
    EXPECT_EQ(mimeapps::namedDefaults(kType), Ids{});
}

// A list GLib cannot read whole, a FIFO or an oversize file is nobody's to rewrite: adding says why,
// removing says it in the log, reading takes it for empty with a line; the file stays as it is and a
// FIFO is not waited on.
TEST(MimeappsList, AListThatCannotBeReadWholeIsLeftAsItIsWithTheReason) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        const char* why;
    };
    const Case cases[] = {
        {"a line without '='",
         [](const fs::path& list) {
             writeFile(list, std::string("[Default Applications]\nx-scheme-handler/nubrio=") + kId + ";\nbasura\n");
         },
         "basura"},
        {"a FIFO", [](const fs::path& list) { ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0); }, "not a regular file"},
        {"2 MB",
         [](const fs::path& list) {
             std::ofstream out(list);
             out << "[Default Applications]\n" << std::string(2 << 20, '#');
         },
         "bytes, more than the"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopHome home;
        const fs::path list = home.configHome() / "mimeapps.list";
        c.plant(list);
        const struct stat before = statOf(list);

        const std::optional<nubrio::platform::Error> error = mimeapps::addUserHandler(kType, kId, true);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message.rfind(list.string() + " left as it is, as it cannot be read whole: ", 0), 0u)
            << error->message;
        EXPECT_NE(error->message.find(c.why), std::string::npos) << error->message;

        LogCapture log;
        mimeapps::removeFromUserLists(kType, kId);
        EXPECT_EQ(mimeapps::namedDefaults(kType), Ids{});
        const std::string lines = log.take();
        EXPECT_NE(lines.find("cannot remove " + std::string(kId) + ": " + list.string() + " left as it is"),
                  std::string::npos)
            << lines;
        EXPECT_NE(lines.find(list.string() + " read as empty, as it cannot be read whole: "), std::string::npos)
            << lines;

        const struct stat after = statOf(list);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
}

}  // namespace
