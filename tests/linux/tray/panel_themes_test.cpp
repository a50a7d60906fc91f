// The desktops' panels read from their settings files, as each desktop writes them (Plasma's KConfig
// files, LXQt's QSettings files and style sheets), on folders of the test's own: the colour each
// paints its panel in, and a settings file that cannot be read skipped with a line in the log.
#include <gtest/gtest.h>

#include <QColor>
#include <QSettings>
#include <QStringList>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/linux/base/key_file.h"
#include "platform/linux/tray/panel_themes.h"
#include "support/desktop_files.h"
#include "support/log_capture.h"

namespace nubrio::linux_platform {
namespace {

using testing::DesktopFiles;
using testing::LogCapture;
using namespace std::chrono_literals;

// The variable is a colon-separated list. Any entry can name the panel, and case does not matter:
// "foo::kde", with an empty entry, still gives Plasma. Names not known here, and the empty string,
// give Unknown.
TEST(PanelReaders, NameThePanelFromTheCurrentDesktop) {
    const std::pair<const char*, PanelKind> cases[] = {
        {"XFCE", PanelKind::Xfce},
        {"KDE", PanelKind::Plasma},
        {"ubuntu:GNOME", PanelKind::Gnome},
        {"LXQt", PanelKind::Lxqt},
        {"X-Cinnamon", PanelKind::Unknown},
        {"", PanelKind::Unknown},
        {"Unity:Unity7:ubuntu", PanelKind::Unknown},
        {"foo::kde", PanelKind::Plasma},
    };
    for (const auto& [names, expected] : cases)
        EXPECT_EQ(panelFromDesktopNames(QString::fromLatin1(names)), expected) << names;
}

// `window` and `text` stand in for the palette that palette(…) refers to. A gradient gives the
// mean of its stops with halves rounded down: (0x51 + 0x3c) / 2 = 70.5 gives 0x46, (0x50 + 0x3b) /
// 2 = 69.5 gives 0x45, and (0x48 + 0x37) / 2 = 63.5 gives 0x3f. Transparent and images give no
// colour.
TEST(PanelReaders, ReadStyleSheetBackgrounds) {
    const QColor window(0x23, 0x23, 0x23), text(0xe1, 0xe6, 0xe6);
    const std::pair<const char*, std::optional<QColor>> cases[] = {
        {"#041b27", QColor(0x04, 0x1b, 0x27)},
        {" #EDECEB ", QColor(0xed, 0xec, 0xeb)},
        {"rgba(40, 40, 40, 60%)", QColor(40, 40, 40)},
        {"rgb(240,240,240)", QColor(240, 240, 240)},
        {"qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #515048, stop:1 #3C3B37)", QColor(0x46, 0x45, 0x3f)},
        {"palette(window)", window},
        {"palette(text)", text},
        {"black", QColor(Qt::black)},
        {"transparent", std::nullopt},
        {"url(panel.png)", std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        const auto colour = qssBackgroundColour(QString::fromLatin1(value), window, text);
        // ASSERT, so the dereference below is never reached when no colour was returned.
        ASSERT_EQ(colour.has_value(), expected.has_value());
        if (expected) {
            EXPECT_EQ(colour->name(), expected->name());
        }
    }
}

// Paths starting "config/" go to the user's configuration folder and "system-config/" to the
// system's, under the name after the first slash. An empty list leaves only the installed themes.
TEST(PanelReaders, PlasmaPaintsThePanelInItsThemeOrSchemeColours) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // relative to the test's folder
        QColor expected;
    };
    const std::string darkScheme = "[Colors:Window]\nBackgroundNormal=32,35,38\nForegroundNormal=252,252,252\n";
    const Case cases[] = {
        {"nothing set: Breeze", {}, QColor(239, 240, 241)},
        {"a theme with colours of its own", {{"config/plasmarc", "[Theme]\nname=breeze-dark\n"}}, QColor(42, 46, 50)},
        {"the default theme follows the scheme",
         {{"config/plasmarc", "[Theme]\nname=default\n"}, {"config/kdeglobals", darkScheme}},
         QColor(32, 35, 38)},
        {"the theme's colours win over the scheme",
         {{"config/plasmarc", "[Theme]\nname=breeze-dark\n"},
          {"config/kdeglobals", "[Colors:Window]\nBackgroundNormal=239,240,241\n"}},
         QColor(42, 46, 50)},
        {"an unknown theme: the scheme",
         {{"config/plasmarc", "[Theme]\nname=gone\n"}, {"config/kdeglobals", darkScheme}},
         QColor(32, 35, 38)},
        {"the user's scheme over the system's",
         {{"system-config/kdeglobals", darkScheme},
          {"config/kdeglobals", "[Colors:Window]\nBackgroundNormal=250,250,250\n"}},
         QColor(250, 250, 250)},
        {"the system's scheme when the user has none", {{"system-config/kdeglobals", darkScheme}}, QColor(32, 35, 38)},
        {"other groups and flags are no match",
         {{"config/kdeglobals",
           "[Colors:View]\nBackgroundNormal=1,2,3\n[Colors:Window]\nBackgroundNormal[$e]=9,9,9\n[General]"
           "\nBackgroundNormal=4,5,6\n"}},
         QColor(9, 9, 9)},
        {"a value that is no colour",
         {{"config/kdeglobals", "[Colors:Window]\nBackgroundNormal=dark\n"}},
         QColor(239, 240, 241)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopFiles desktop;
        desktop.installPlasmaThemes();
        for (const auto& [file, text] : c.files) {
            const bool system = file.starts_with("system-config/");
            desktop.write((system ? desktop.systemConfig() : desktop.configHome()) / file.substr(file.find('/') + 1),
                          text);
        }
        // Expected values: Breeze's light 239,240,241 when nothing decides. breeze-dark's own
        // 42,46,50 beats any scheme. A [$e] flag on the key still counts, but other groups do not.
        EXPECT_EQ(plasmaPanelBackground(desktop.configDirs(), desktop.dataDirs()).name(), c.expected.name());
    }
}

// Either file is written only when its text is non-empty. The last case shows panel.conf's
// background-color winning over the theme named in lxqt.conf.
TEST(PanelReaders, LxqtPaintsThePanelAsItsThemeOrPanelSettingsSay) {
    struct Case {
        const char* name;
        std::string lxqtConf, panelConf;
        QColor expected;
    };
    const Case cases[] = {
        {"no settings: Qt's light palette", "", "", QColor(0xef, 0xef, 0xef)},
        {"Clearlooks", "[General]\ntheme=Clearlooks\n", "", QColor(0xed, 0xec, 0xeb)},
        {"dark", "[General]\ntheme=dark\n", "", QColor(Qt::black)},
        {"a theme that follows the palette", "[General]\ntheme=system\n[Palette]\nwindow_color=#232323\n", "",
         QColor(0x23, 0x23, 0x23)},
        {"a theme that is not installed", "[General]\ntheme=gone\n[Palette]\nwindow_color=#31363b\n", "",
         QColor(0x31, 0x36, 0x3b)},
        {"the panel's own colour", "[General]\ntheme=Clearlooks\n",
         "[General]\npanels=panel1\n[panel1]\nbackground-color=#102030\n", QColor(0x10, 0x20, 0x30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopFiles desktop;
        desktop.installLxqtThemes();
        if (!c.lxqtConf.empty()) desktop.write(desktop.configHome() / "lxqt/lxqt.conf", c.lxqtConf);
        if (!c.panelConf.empty()) desktop.write(desktop.configHome() / "lxqt/panel.conf", c.panelConf);
        EXPECT_EQ(lxqtPanelBackground(desktop.configDirs(), desktop.dataDirs()).name(), c.expected.name());
    }
}


// kdeglobals as Plasma writes it: nested groups, flagged keys and groups, which GKeyFile refuses whole.
const std::string kPlasmaKdeglobals = R"([$Version]
update_info=fonts_global.upd:Fonts_Global
[ColorEffects:Disabled]
Color=56,56,56
[Colors:Header]
BackgroundNormal=227,229,231
[Colors:Header][Inactive]
BackgroundNormal=239,240,241
[Colors:Window]
BackgroundAlternate=189,195,199
BackgroundNormal=32,35,38
ForegroundNormal=252,252,252
[General]
ColorScheme=BreezeDark
Name[$i]=Breeze Dark
[KDE][$i]
LookAndFeelPackage=org.kde.breezedark.desktop
[WM]
activeBackground=39,44,49
)";

// lxqt.conf as LXQt's settings write it (QSettings' INI format).
const std::string kLxqtConf = R"([General]
__userfile__=true
icon_theme=Papirus-Dark
theme=system

[Environment]
BROWSER=firefox
TERM=qterminal

[Palette]
base_color=#232629
highlight_color=#3daee9
window_color=#31363b
window_text_color=#eff0f1

[Qt]
doubleClickInterval=400
font="Noto Sans,10,-1,5,50,0,0,0,0,0"
style=Fusion
)";

// The Plasma file is refused by key_file::parse, yet the Plasma reader finds [Colors:Window]
// BackgroundNormal=32,35,38, i.e. #202326. The LXQt file parses; theme=system takes the palette's
// window_color, #31363b.
TEST(PanelReaders, SettingsFilesAsTheDesktopsWriteThem) {
    // KConfig is not GKeyFile's format: that is why Plasma's files have a reader of their own.
    EXPECT_FALSE(key_file::parse(kPlasmaKdeglobals));
    {
        SCOPED_TRACE("Plasma's kdeglobals");
        DesktopFiles desktop;
        desktop.installPlasmaThemes();
        desktop.write(desktop.configHome() / "kdeglobals", kPlasmaKdeglobals);
        EXPECT_EQ(plasmaPanelBackground(desktop.configDirs(), desktop.dataDirs()).name().toStdString(), "#202326");
    }
    // QSettings' INI files are: every key and group name is escaped.
    EXPECT_TRUE(key_file::parse(kLxqtConf));
    {
        SCOPED_TRACE("LXQt's lxqt.conf");
        DesktopFiles desktop;
        desktop.installLxqtThemes();
        desktop.write(desktop.configHome() / "lxqt/lxqt.conf", kLxqtConf);
        EXPECT_EQ(lxqtPanelBackground(desktop.configDirs(), desktop.dataDirs()).name().toStdString(), "#31363b");
    }
    // The panel keeps its colour as a QColor, which QSettings writes as "@Variant(…)"; the panels as a
    // list; the first panel with a colour decides.
    struct Case {
        const char* name;
        std::vector<std::pair<QString, QVariant>> values;
        QColor expected;
    };
    // The first panel's colour is an invalid QColor, so it counts as none and panel2 decides. A
    // translucent colour loses its alpha. With no colour at all, the Clearlooks theme decides.
    const Case cases[] = {
        {"a colour",
         {{"panels", QStringList{"panel1"}}, {"panel1/background-color", QColor(0x10, 0x20, 0x30)}},
         QColor(0x10, 0x20, 0x30)},
        {"the first panel without one",
         {{"panels", QStringList{"panel1", "panel2"}},
          {"panel1/background-color", QColor()},
          {"panel2/background-color", QColor(0x40, 0x50, 0x60)}},
         QColor(0x40, 0x50, 0x60)},
        {"a colour written as text", {{"panels", QStringList{"panel1"}}, {"panel1/background-color", "#708090"}},
         QColor(0x70, 0x80, 0x90)},
        {"a translucent colour",
         {{"panels", QStringList{"panel1"}}, {"panel1/background-color", QColor(0x0a, 0x0b, 0x0c, 0x80)}},
         QColor(0x0a, 0x0b, 0x0c)},
        {"no colour: the theme", {{"panels", QStringList{"panel1"}}, {"panel1/opacity", 100}}, QColor(0xed, 0xec, 0xeb)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopFiles desktop;
        desktop.installLxqtThemes();
        // Clearlooks is set in every case, so a panel without a colour shows the theme's #edeceb.
        desktop.write(desktop.configHome() / "lxqt/lxqt.conf", "[General]\ntheme=Clearlooks\n");
        const std::filesystem::path panelConf = desktop.configHome() / "lxqt/panel.conf";
        {
            // In its own block, so QSettings writes the file when it is destroyed, before the
            // reader opens it.
            QSettings settings(QString::fromStdString(panelConf.string()), QSettings::IniFormat);
            // Unrelated keys, nested groups and a list, so the file looks like one the panel
            // itself saved.
            settings.setValue(QStringLiteral("quicklaunch/apps/1/desktop"), QStringLiteral("/usr/share/applications/x.desktop"));
            settings.setValue(QStringLiteral("panel1/plugins"), QStringList{"mainmenu", "taskbar", "tray"});
            for (const auto& [key, value] : c.values) settings.setValue(key, value);
        }
        EXPECT_EQ(lxqtPanelBackground(desktop.configDirs(), desktop.dataDirs()).name().toStdString(),
                  c.expected.name().toStdString());
    }
}

// Runs `read` and waits up to 10 s; should it block on the FIFO, a writer comes and goes so that it ends.
template <typename Read>
bool endsWithoutWaiting(Read read, const std::filesystem::path& fifo) {
    // The future from std::async waits for the task in its destructor, so a read stuck on the FIFO
    // must be ended before returning.
    auto done = std::async(std::launch::async, read);
    if (done.wait_for(10s) == std::future_status::ready) return true;
    while (done.wait_for(100ms) != std::future_status::ready)
        if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    return false;
}

// A FIFO or an oversize file where a settings file belongs counts as missing, with a line that says
// which; it is never waited on.
TEST(PanelReaders, ASettingsFileThatIsAFifoOrTooLargeIsSkippedWithALine) {
    struct Case {
        const char* name;
        std::string file;  // under the user's configuration folder
        bool fifo;         // else 2 MB
        std::function<QColor(const DesktopFiles&)> read;
        QColor expected;
        const char* why;
    };
    const auto plasma = [](const DesktopFiles& desktop) {
        return plasmaPanelBackground(desktop.configDirs(), desktop.dataDirs());
    };
    const auto lxqt = [](const DesktopFiles& desktop) {
        return lxqtPanelBackground(desktop.configDirs(), desktop.dataDirs());
    };
    // Each expected colour comes from the system files written below: the system scheme's
    // 32,35,38, or the system lxqt.conf's Clearlooks. The skipped user file decides nothing.
    const Case cases[] = {
        {"kdeglobals, a FIFO: the system's scheme", "kdeglobals", true, plasma, QColor(32, 35, 38), "not a regular file"},
        {"kdeglobals, too large", "kdeglobals", false, plasma, QColor(32, 35, 38), "bytes, more than the"},
        {"panel.conf, a FIFO: the theme", "lxqt/panel.conf", true, lxqt, QColor(0xed, 0xec, 0xeb), "not a regular file"},
        {"lxqt.conf, too large: the system's", "lxqt/lxqt.conf", false, lxqt, QColor(0xed, 0xec, 0xeb),
         "bytes, more than the"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopFiles desktop;
        desktop.installPlasmaThemes();
        desktop.installLxqtThemes();
        desktop.write(desktop.systemConfig() / "kdeglobals", "[Colors:Window]\nBackgroundNormal=32,35,38\n");
        desktop.write(desktop.systemConfig() / "lxqt/lxqt.conf", "[General]\ntheme=Clearlooks\n");
        const std::filesystem::path path = desktop.configHome() / c.file;
        std::filesystem::create_directories(path.parent_path());
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        } else {
            std::ofstream out(path);
            // 2 << 20 is 2,097,152 bytes. It follows lines that would decide if the file were read
            // (1,2,3 and theme=dark), so the system's colour shows the file was skipped.
            out << "[Colors:Window]\nBackgroundNormal=1,2,3\n[General]\ntheme=dark\n" << std::string(2 << 20, '#');
        }
        LogCapture log;
        QColor colour;
        EXPECT_TRUE(endsWithoutWaiting([&] { colour = c.read(desktop); }, path)) << "waited on the FIFO";
        const std::string lines = log.take();
        EXPECT_EQ(colour.name().toStdString(), c.expected.name().toStdString());
        // The log line names the file's path first, then the reason checked below.
        EXPECT_NE(lines.find("not read for the panel's colour: " + path.string() + ": "), std::string::npos) << lines;
        EXPECT_NE(lines.find(c.why), std::string::npos) << lines;
    }
}

}  // namespace
}  // namespace nubrio::linux_platform
