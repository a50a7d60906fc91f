// The application icon in a temporary home's hicolor theme: every size written once, nothing written
// again while it is up to date, a FIFO in its place replaced without waiting, the error when it cannot
// be written, and all of it removed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "bundle/presentation.h"
#include "platform/linux/desktop/app_icon.h"
#include "support/files.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace app_icon = nubrio::linux_platform::app_icon;
using nubrio::testing::readFile;
using nubrio::testing::TempHome;
using nubrio::testing::writeFile;

// Every path in this file appends ".svg" or ".png" to this name, so the icon files are
// app.nubrio.desktop.svg and app.nubrio.desktop.png.
constexpr const char* kName = "app.nubrio.desktop";
// The eight hicolor size folders that must each hold a PNG after install and none after remove.
const char* const kSizes[] = {"16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256"};

fs::path scalable(const TempHome& home) {
    return home.dataHome() / "icons/hicolor/scalable/apps" / (std::string(kName) + ".svg");
}
fs::path png(const TempHome& home, const char* size) {
    return home.dataHome() / "icons/hicolor" / size / "apps" / (std::string(kName) + ".png");
}
// The stat result is ignored, so a missing file leaves the zeroed struct and gives inode 0.
ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
}

TEST(AppIcon, EverySizeIsWrittenOnceAndRemoved) {
    TempHome home;
    const auto glyph = nubrio::presentation().glyph;
    ASSERT_EQ(app_icon::install(home.dataHome(), kName, glyph), std::nullopt);
    EXPECT_NE(readFile(scalable(home)).find("<svg"), std::string::npos);
    // A PNG file starts with one non-text byte followed by the letters "PNG", so bytes 1 to 3
    // identify a written PNG without decoding it.
    for (const char* size : kSizes) EXPECT_EQ(readFile(png(home, size)).substr(1, 3), "PNG") << size;

    // Up to date: nothing is written again.
    const ino_t svg = inodeOf(scalable(home)), largest = inodeOf(png(home, "256x256"));
    // The same inodes after a second install show that the files were neither rewritten in place
    // through a new file nor replaced by a rename.
    ASSERT_EQ(app_icon::install(home.dataHome(), kName, glyph), std::nullopt);
    EXPECT_EQ(inodeOf(scalable(home)), svg);
    EXPECT_EQ(inodeOf(png(home, "256x256")), largest);

    // A missing size, or another file in a size's place, is written anew.
    fs::remove(png(home, "48x48"));
    // The file exists but holds other bytes, so install has to compare contents and cannot rely on
    // the file existing.
    writeFile(png(home, "16x16"), "otro");
    ASSERT_EQ(app_icon::install(home.dataHome(), kName, glyph), std::nullopt);
    EXPECT_EQ(readFile(png(home, "48x48")).substr(1, 3), "PNG");
    EXPECT_EQ(readFile(png(home, "16x16")).substr(1, 3), "PNG");

    app_icon::remove(home.dataHome(), kName);
    EXPECT_FALSE(fs::exists(scalable(home)));
    for (const char* size : kSizes) EXPECT_FALSE(fs::exists(png(home, size))) << size;
}

TEST(AppIcon, AFifoInItsPlaceIsReplacedWithoutWaiting) {
    TempHome home;
    fs::create_directories(scalable(home).parent_path());
    // Opening this path for reading would block until some writer opens it, which is what install
    // must not do.
    ASSERT_EQ(::mkfifo(scalable(home).c_str(), 0600), 0);
    // Install runs on another thread so that a blocking open makes the test fail after the timeout
    // instead of hanging.
    auto done = std::async(std::launch::async,
                           [&] { return app_icon::install(home.dataHome(), kName, nubrio::presentation().glyph); });
    const bool ended = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Without a writer, a blocked install never returns, and both done.get() and the destructor of
    // a std::async future would wait forever.
    if (!ended)  // unblock it
        if (const int fd = ::open(scalable(home).c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    EXPECT_TRUE(ended) << "waited on the FIFO";
    EXPECT_EQ(done.get(), std::nullopt);
    EXPECT_TRUE(fs::is_regular_file(scalable(home)));
}

TEST(AppIcon, AFolderItCannotMakeGivesTheSystemsError) {
    TempHome home;
    // A regular file where the scalable folder belongs makes creating scalable/apps fail; the
    // error message must name that path.
    writeFile(home.dataHome() / "icons/hicolor/scalable", "no es una carpeta");
    const auto error = app_icon::install(home.dataHome(), kName, nubrio::presentation().glyph);
    ASSERT_TRUE(error);
    EXPECT_NE(error->message.find((home.dataHome() / "icons/hicolor/scalable").string()), std::string::npos)
        << error->message;
}

}  // namespace
