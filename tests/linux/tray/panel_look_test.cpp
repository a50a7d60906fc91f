// The panel's look: the template colour chosen from what the panel publishes (which source wins, the
// fallback), and following changes on fakes of the services on a private session bus (the settings portal, xfconf, the
// panels' names) and in the settings files; the status item repainting when that changes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/linux/tray/panel_look.h"
#include "platform/linux/tray/status_bar.h"
#include "support/desktop_files.h"
#include "support/files.h"
#include "support/private_bus.h"
#include "support/status_icon_checks.h"
#include "support/temp_home.h"

namespace nubrio::linux_platform {
namespace {

using testing::DesktopFiles;

// Polls `condition` until it holds or `milliseconds` pass, and returns false only on timeout.
// Between checks it runs the event loop for up to 20 ms, which is how D-Bus replies, signals and
// file-watch events reach the code under test. It then sleeps 5 ms so the loop does not spin.
// Given a condition that is always false, it is a plain wait that still delivers events, as later
// tests use it.
bool waitFor(const std::function<bool()>& condition, int milliseconds = 15000) {
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// The light and dark icon colours, as the decision picks them.
const QColor kLight = iconColourOn(Qt::black);
// Both colours come from the code under test rather than fixed values, so the tables compare
// against whatever `iconColourOn` picks for black and white. kLight is the icon for a black panel,
// and kDark is the icon for a white one.
const QColor kDark = iconColourOn(Qt::white);

// Each case is a PanelFacts with one panel kind and a few fields set, plus the colour expected. In
// most cases a weaker source is set to disagree with the stronger one, so the expectation shows
// which source was used.
TEST(TemplateColour, ChoosesBySourceInOrderOfTrust) {
    const QColor published(0x1e, 0x3a, 0x8a);
    // A PanelFacts with only the panel kind set; every other field keeps its default, which these
    // cases treat as unknown.
    auto facts = [](PanelKind panel) {
        PanelFacts made;
        made.panel = panel;
        return made;
    };
    struct Case {
        const char* name;
        PanelFacts facts;
        QColor expected;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, PanelFacts made, const QColor& expected) {
        cases.push_back({name, made, expected});
    };

    // Nothing known about the panel: the portal's preference, else a light icon for the dark panels
    // most desktops have.
    add("nothing known", facts(PanelKind::Unknown), kLight);
    // A light preference means a light panel, so it gets the dark icon. 7 is none of the portal's
    // defined color-scheme values, and is expected to fall back like NoPreference.
    for (const auto& [scheme, expected] : {std::pair{ColorScheme::PreferLight, kDark},
                                           {ColorScheme::PreferDark, kLight},
                                           {ColorScheme::NoPreference, kLight},
                                           {7u, kLight}}) {
        PanelFacts made = facts(PanelKind::Unknown);
        made.colorScheme = scheme;
        add("portal only", made, expected);
    }

    // Xfce: the panel's dark-mode, dark when unset; it outranks the portal either way.
    add("Xfce, dark-mode unset", facts(PanelKind::Xfce), kLight);
    for (const bool dark : {true, false}) {
        PanelFacts made = facts(PanelKind::Xfce);
        made.xfceDarkMode = dark;
        // The portal is set against Xfce's dark-mode each time, so the result can only follow
        // dark-mode if Xfce outranks the portal.
        made.colorScheme = dark ? ColorScheme::PreferLight : ColorScheme::PreferDark;
        add(dark ? "Xfce dark, portal light" : "Xfce light, portal dark", made, dark ? kLight : kDark);
    }

    // GNOME's top bar is dark whatever the preference.
    PanelFacts gnome = facts(PanelKind::Gnome);
    // A light preference would give kDark if it were heeded, so kLight here shows it is ignored
    // for GNOME.
    gnome.colorScheme = ColorScheme::PreferLight;
    add("GNOME, portal light", gnome, kLight);

    // Plasma and LXQt: their panel colour; without one, the portal.
    for (const PanelKind panel : {PanelKind::Plasma, PanelKind::Lxqt}) {
        // For each panel, three facts: a light panel colour, a dark one, and none. In the first
        // two, the portal says the opposite of the panel colour.
        PanelFacts light = facts(panel), dark = facts(panel), unread = facts(panel);
        light.panelBackground = QColor(0xef, 0xf0, 0xf1);
        light.colorScheme = ColorScheme::PreferDark;
        dark.panelBackground = QColor(0x2a, 0x2e, 0x32);
        dark.colorScheme = ColorScheme::PreferLight;
        unread.colorScheme = ColorScheme::PreferLight;
        add("light panel colour", light, kDark);
        add("dark panel colour", dark, kLight);
        add("no panel colour, portal light", unread, kDark);
    }

    // An XEmbed tray: the colour it publishes, then the pixels behind the icon, then the desktop.
    PanelFacts tray = facts(PanelKind::Xfce);
    // In a dark Xfce, light pixels read behind the icon (0xdc grey) must still win and give the
    // dark icon.
    tray.xembed = true;
    tray.xfceDarkMode = true;
    tray.trayBackground = QColor(0xdc, 0xdc, 0xdc);
    add("XEmbed, light pixels in a dark Xfce", tray, kDark);
    // The same facts plus a published foreground: the published colour is used as it is, over the
    // pixels.
    tray.trayForeground = published;
    add("XEmbed, published colour", tray, published);
    PanelFacts bare = facts(PanelKind::Xfce);
    bare.xembed = true;
    bare.xfceDarkMode = false;
    // With neither tray colour read, the desktop decides. Xfce with dark-mode off means a light
    // panel, so the dark icon.
    add("XEmbed, nothing read yet", bare, kDark);
    // A StatusNotifierItem is not painted on the XEmbed tray, whatever that publishes.
    PanelFacts notEmbedded = facts(PanelKind::Xfce);
    // xembed stays false here, so the tray colours are ignored. Xfce dark-mode is unset, which
    // counts as dark, giving kLight.
    notEmbedded.trayForeground = published;
    notEmbedded.trayBackground = QColor(Qt::white);
    add("StatusNotifierItem beside an XEmbed tray", notEmbedded, kLight);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compared by name(), i.e. "#rrggbb", so alpha plays no part and a failure prints readable
        // colours.
        EXPECT_EQ(templateColour(c.facts).name(), c.expected.name());
    }
}

// kLight must be light and kDark dark in absolute terms. Then, on a grid of every channel at 0,
// 15, …, 255 (18 values each, 5832 colours), the icon chosen for each panel must reach a 3:1
// contrast.
TEST(TemplateColour, StandsOutByThreeToOneOnAnyPanelColour) {
    EXPECT_GT(relativeLuminance(kLight), 0.6);
    EXPECT_LT(relativeLuminance(kDark), 0.1);
    for (int red = 0; red < 256; red += 15)
        for (int green = 0; green < 256; green += 15)
            for (int blue = 0; blue < 256; blue += 15) {
                const QColor panel(red, green, blue);
                // ASSERT stops at the first failing colour and names it, instead of flooding the
                // log with thousands of failures.
                ASSERT_GE(contrastRatio(iconColourOn(panel), panel), 3.0) << panel.name().toStdString();
            }
    // The WCAG figures themselves.
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    // 0x35 = 53 gives 53/255 ≈ 0.208 in sRGB, about 0.0356 when linearised. Against black, (0.0356
    // + 0.05) / 0.05 ≈ 1.71.
    EXPECT_NEAR(contrastRatio(QColor(0x35, 0x35, 0x35), Qt::black), 1.71, 0.01);
    // The ratio puts the lighter colour on top whichever argument it is given, so swapping them
    // changes nothing.
    EXPECT_NEAR(contrastRatio(Qt::black, QColor(0x23, 0x23, 0x23)), contrastRatio(QColor(0x23, 0x23, 0x23), Qt::black),
                1e-12);
}

// org.freedesktop.portal.Settings with just the appearance's color-scheme.
using testing::PrivateBus;

// Answers calls on org.freedesktop.portal.Settings with the current scheme and ignores the
// namespace and key asked for. Messages for other interfaces are declined by returning false.
// ReadOne is answered only while hasReadOne is set, and then falls through to the UnknownMethod
// error like any other member.
class FakePortal final : public QDBusVirtualObject {
public:
    // Holds the portal's color-scheme value; it is what every Read or ReadOne returns and what
    // announce changes.
    unsigned scheme = ColorScheme::NoPreference;
    bool hasReadOne = true;  // portals before version 2 only have Read, which wraps the value twice

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String("org.freedesktop.portal.Settings")) return false;
        // The one-variant wrapping ReadOne returns; Read wraps this once more.
        const QVariant value = QVariant::fromValue(QDBusVariant(scheme));
        if (message.member() == QLatin1String("ReadOne") && hasReadOne)
            connection.send(message.createReply(value));
        else if (message.member() == QLatin1String("Read"))
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
        else
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("no such method")));
        return true;
    }
    // Stores the new scheme before sending SettingChanged, so a Read prompted by the signal
    // already returns the new value. The signal carries the appearance namespace, the color-scheme
    // key and the value in one variant.
    void announce(const QDBusConnection& connection, unsigned newScheme) {
        scheme = newScheme;
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(newScheme));
        connection.send(signal);
    }
};

// org.xfce.Xfconf with the panel's dark-mode only; unset, GetProperty fails as xfconfd does.
class FakeXfconf final : public QDBusVirtualObject {
public:
    // Empty means the property is unset, and GetProperty then returns PropertyNotFound.
    std::optional<bool> darkMode;
    QString introspect(const QString&) const override { return {}; }
    // Only GetProperty for channel xfce4-panel and property /panels/dark-mode, with a value set,
    // gets a reply. Every other call on the interface gets PropertyNotFound, and other interfaces
    // are declined.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String("org.xfce.Xfconf")) return false;
        const QVariantList arguments = message.arguments();
        if (message.member() == QLatin1String("GetProperty") && arguments.size() == 2 &&
            arguments[0].toString() == QLatin1String("xfce4-panel") &&
            arguments[1].toString() == QLatin1String("/panels/dark-mode") && darkMode)
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(*darkMode))));
        else
            connection.send(message.createErrorReply(QStringLiteral("org.xfce.Xfconf.Error.PropertyNotFound"),
                                                     QStringLiteral("Property does not exist")));
        return true;
    }
    // Sends PropertyChanged with the value, or PropertyRemoved with none when `value` is empty.
    // The stored dark-mode changes only when `property` is /panels/dark-mode, so a signal for
    // another property leaves what GetProperty returns untouched.
    void set(const QDBusConnection& connection, std::optional<bool> value,
             const QString& property = QStringLiteral("/panels/dark-mode")) {
        if (property == QLatin1String("/panels/dark-mode")) darkMode = value;
        QDBusMessage signal =
            QDBusMessage::createSignal(QStringLiteral("/org/xfce/Xfconf"), QStringLiteral("org.xfce.Xfconf"),
                                       value ? QStringLiteral("PropertyChanged") : QStringLiteral("PropertyRemoved"));
        signal << QStringLiteral("xfce4-panel") << property;
        if (value) signal << QVariant::fromValue(QDBusVariant(*value));
        connection.send(signal);
    }
};

class PanelAppearanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a private bus none of these tests can run, so they are skipped rather than
        // failed.
        if (!bus_.isRunning()) GTEST_SKIP() << "dbus-daemon could not be started";
        // The machine's desktop must not take part: the tests say which one is there.
        const QByteArray saved = qgetenv("XDG_CURRENT_DESKTOP");
        // Set-but-empty is kept apart from unset, because qgetenv returns an empty array for both.
        // TearDown can then restore the exact state.
        savedDesktop_ =
            qEnvironmentVariableIsSet("XDG_CURRENT_DESKTOP") ? std::optional<QByteArray>(saved) : std::nullopt;
        qunsetenv("XDG_CURRENT_DESKTOP");
    }
    void TearDown() override {
        if (savedDesktop_)
            qputenv("XDG_CURRENT_DESKTOP", *savedDesktop_);
        else
            qunsetenv("XDG_CURRENT_DESKTOP");
    }
    // The portal is registered from a connection of its own, kept in portalConnection_, so
    // announce can send SettingChanged from the name's owner.
    void publish(FakePortal& portal) {
        portalConnection_ = bus_.connect(QStringLiteral("portal"));
        ASSERT_TRUE(
            portalConnection_.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal));
        ASSERT_TRUE(portalConnection_.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }
    // A panel's well-known name, owned by a connection of its own.
    QDBusConnection ownPanelName(const QString& name) {
        QDBusConnection connection = bus_.connect(QStringLiteral("panel"));
        EXPECT_TRUE(connection.registerService(name)) << name.toStdString();
        return connection;
    }
    // Returns the connection that owns org.xfce.Xfconf; the test needs it to send FakeXfconf's
    // signals from the owner.
    QDBusConnection publish(FakeXfconf& xfconf) {
        QDBusConnection connection = bus_.connect(QStringLiteral("xfconf"));
        EXPECT_TRUE(connection.registerVirtualObject(QStringLiteral("/org/xfce/Xfconf"), &xfconf));
        EXPECT_TRUE(connection.registerService(QStringLiteral("org.xfce.Xfconf")));
        return connection;
    }
    PrivateBus bus_;
    // A connection with no name, which is not connected, until publish(FakePortal&) replaces it.
    QDBusConnection portalConnection_{QString()};
    std::optional<QByteArray> savedDesktop_;
};

// Runs once with ReadOne and once with only Read. This checks that the doubly wrapped value of the
// older method is unwrapped to the same scheme.
TEST_F(PanelAppearanceTest, ReadsThePreferenceAndFollowsItsChanges) {
    for (const bool hasReadOne : {true, false}) {
        SCOPED_TRACE(hasReadOne ? "ReadOne" : "Read only");
        FakePortal portal;
        portal.scheme = ColorScheme::PreferDark;
        portal.hasReadOne = hasReadOne;
        publish(portal);

        PanelAppearance appearance(bus_.connect(QStringLiteral("app")));
        int changes = 0;
        QObject::connect(&appearance, &PanelAppearance::changed, [&] { ++changes; });
        // Waited for rather than checked at once, so the test holds whether the first reading
        // arrives during construction or later.
        ASSERT_TRUE(waitFor([&] { return appearance.colorScheme() == ColorScheme::PreferDark; }));
        // A dark preference means a dark panel, so the icon must be light.
        EXPECT_GT(appearance.iconColour().lightness(), 200);

        const int before = changes;
        portal.announce(portalConnection_, ColorScheme::PreferLight);
        ASSERT_TRUE(waitFor([&] { return appearance.colorScheme() == ColorScheme::PreferLight; }));
        // The signal alone must reach the appearance, since nothing here reads the portal again.
        EXPECT_GT(changes, before);
        EXPECT_LT(appearance.iconColour().lightness(), 80);
        // The portal object dies at the end of this round. Its name and path are released so the
        // next round can register a new portal at the same ones.
        portalConnection_.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        portalConnection_.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    }
}

// Each case sets XDG_CURRENT_DESKTOP and owns a panel's bus name before the appearance exists.
// Where both are given, they disagree, and the name's owner must win. "ubuntu:GNOME" checks that a
// colon-separated list is read.
TEST_F(PanelAppearanceTest, TheOwnerOfAPanelNameOutranksTheCurrentDesktop) {
    struct Case {
        const char* currentDesktop;
        const char* busName;  // owned before the program starts
        PanelKind expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, PanelKind::Unknown},
        {"XFCE", nullptr, PanelKind::Xfce},
        {"ubuntu:GNOME", nullptr, PanelKind::Gnome},
        {"KDE", "org.gnome.Shell", PanelKind::Gnome},
        {nullptr, "org.kde.plasmashell", PanelKind::Plasma},
        {"LXQt", "org.xfce.Panel", PanelKind::Xfce},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.currentDesktop ? c.currentDesktop : "no desktop") + ", " +
                     (c.busName ? c.busName : "no name"));
        if (c.currentDesktop)
            qputenv("XDG_CURRENT_DESKTOP", c.currentDesktop);
        else
            qunsetenv("XDG_CURRENT_DESKTOP");
        std::optional<QDBusConnection> panel;
        if (c.busName) panel = ownPanelName(QString::fromLatin1(c.busName));
        PanelAppearance appearance(bus_.connect(QStringLiteral("app")));
        // Checked right after construction with no wait, so the panel must be known once the
        // constructor returns.
        EXPECT_EQ(appearance.facts().panel, c.expected);
        // The name is released so the next case starts with no panel on the bus.
        if (panel) panel->unregisterService(QString::fromLatin1(c.busName));
    }
}

// xfconf is on the bus, but with no desktop variable and no org.xfce.Panel name, the panel is
// Unknown. Xfce is named only once the panel's own name appears.
TEST_F(PanelAppearanceTest, FollowsXfcePanelsDarkModeAndAPanelThatStartsLater) {
    FakeXfconf xfconf;
    const QDBusConnection xfconfConnection = publish(xfconf);
    PanelAppearance appearance(bus_.connect(QStringLiteral("app")));
    int changes = 0;
    QObject::connect(&appearance, &PanelAppearance::changed, [&] { ++changes; });
    EXPECT_EQ(appearance.facts().panel, PanelKind::Unknown);

    // The panel starts after the program, with dark-mode off.
    xfconf.darkMode = false;
    QDBusConnection panel = ownPanelName(QStringLiteral("org.xfce.Panel"));
    ASSERT_TRUE(waitFor([&] { return appearance.facts().xfceDarkMode == false; }));
    EXPECT_EQ(appearance.facts().panel, PanelKind::Xfce);
    // Dark-mode off means a light panel, hence the dark icon.
    EXPECT_EQ(appearance.iconColour(), kDark);

    struct Step {
        const char* name;
        std::optional<bool> value;  // none: the property is removed
        QColor expected;
    };
    for (const Step& step :
         {Step{"on", true, kLight}, Step{"off", false, kDark}, Step{"removed", std::nullopt, kLight}}) {
        SCOPED_TRACE(step.name);
        const int before = changes;
        xfconf.set(xfconfConnection, step.value);
        // The condition also needs a new `changed`, so the signal must have been emitted and not
        // only the facts updated.
        ASSERT_TRUE(waitFor([&] { return appearance.facts().xfceDarkMode == step.value && changes > before; }));
        EXPECT_EQ(appearance.iconColour(), step.expected);
    }

    // Other properties and channels change nothing.
    const int before = changes;
    // A PropertyChanged for another property of the same channel. It leaves dark-mode as it was
    // and must not emit `changed`.
    xfconf.set(xfconfConnection, false, QStringLiteral("/panels/panel-1/size"));
    // Waits the full 500 ms so that the signal, if it were acted on, would have been by the time
    // changes is checked.
    waitFor([] { return false; }, 500);
    EXPECT_EQ(changes, before);

    // The panel goes: nothing known any more.
    panel.unregisterService(QStringLiteral("org.xfce.Panel"));
    ASSERT_TRUE(waitFor([&] { return appearance.facts().panel == PanelKind::Unknown; }));
    EXPECT_EQ(appearance.iconColour(), kLight);
}

TEST_F(PanelAppearanceTest, FollowsPlasmaAndLxqtSettingsFiles) {
    struct Case {
        const char* desktop;
        // Each case starts from `first` (no file when empty) and expects firstIcon. It then
        // replaces the file with `second` and expects secondIcon, then writes `first` back.
        std::string file, first, second;  // the user's settings file and two versions of it; none at first when empty
        QColor firstIcon, secondIcon;
    };
    const Case cases[] = {
        {"KDE", "plasmarc", "[Theme]\nname=default\n", "[Theme]\nname=breeze-dark\n", kDark, kLight},
        // A fresh Plasma has no plasmarc of the user's, nor an lxqt folder of theirs.
        {"KDE", "plasmarc", "", "[Theme]\nname=breeze-dark\n", kDark, kLight},
        {"LXQt", "lxqt/lxqt.conf", "", "[General]\ntheme=dark\n", kDark, kLight},
        {"KDE", "kdeglobals", "[Colors:Window]\nBackgroundNormal=32,35,38\n",
         "[Colors:Window]\nBackgroundNormal=239,240,241\n", kLight, kDark},
        {"LXQt", "lxqt/lxqt.conf", "[General]\ntheme=dark\n", "[General]\ntheme=Clearlooks\n", kLight, kDark},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        DesktopFiles desktop;
        // Both desktops' themes are installed in every case, so only the desktop variable and the
        // user's file decide.
        desktop.installPlasmaThemes();
        desktop.installLxqtThemes();
        if (!c.first.empty()) desktop.write(desktop.configHome() / c.file, c.first);
        qputenv("XDG_CURRENT_DESKTOP", c.desktop);
        PanelAppearance appearance(bus_.connect(QStringLiteral("app")));
        int changes = 0;
        QObject::connect(&appearance, &PanelAppearance::changed, [&] { ++changes; });
        // Read at construction, so no wait is needed for the first colour.
        EXPECT_EQ(appearance.iconColour(), c.firstIcon);

        // Saved as settings are: a new file renamed over the old one.
        const std::filesystem::path target = desktop.configHome() / c.file;
        // The rename puts a new file in place of the watched one. A watch kept only on the old
        // file would never see the change. For the LXQt case with no folder at first, the folder
        // itself appears only at this point.
        desktop.write(target.string() + ".new", c.second);
        std::filesystem::rename(target.string() + ".new", target);
        EXPECT_TRUE(waitFor([&] { return appearance.iconColour() == c.secondIcon; }))
            << "still " << appearance.iconColour().name().toStdString();
        EXPECT_GT(changes, 0);

        // And again, once the watch has moved to the new file.
        desktop.write(target, c.first);
        EXPECT_TRUE(waitFor([&] { return appearance.iconColour() == c.firstIcon; }));
    }
}

TEST_F(PanelAppearanceTest, UnderPlasmaOnlyTheFilesThatDecideAreWatched) {
    DesktopFiles desktop;
    desktop.installPlasmaThemes();
    const std::filesystem::path plasmarc = desktop.configHome() / "plasmarc";
    const std::filesystem::path kdeglobals = desktop.configHome() / "kdeglobals";
    const std::filesystem::path themeColours = desktop.systemData() / "plasma/desktoptheme/breeze-dark/colors";
    desktop.write(plasmarc, "[Theme]\nname=breeze-dark\n");
    desktop.write(kdeglobals, "[Colors:Window]\nBackgroundNormal=239,240,241\n");
    qputenv("XDG_CURRENT_DESKTOP", "KDE");
    PanelAppearance appearance(bus_.connect(QStringLiteral("app")));
    // plasmarc names breeze-dark, whose own colours make the panel dark and win over the light
    // scheme in kdeglobals, hence the light icon.
    EXPECT_EQ(appearance.iconColour(), kLight) << "breeze-dark's own colours";

    // Every open of the three files from now on is a reading of them.
    const int opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(opens, 0);
    for (const std::filesystem::path& file : {plasmarc, kdeglobals, themeColours})
        ASSERT_GE(inotify_add_watch(opens, file.c_str(), IN_OPEN), 0) << file;
    // Drains the non-blocking inotify descriptor and counts its events. Each event takes a header
    // plus `len` bytes of name. The loop ends when read returns 0 or -1 because nothing is queued.
    auto openCount = [&] {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(opens, buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
                ++count;
        return count;
    };

    // Other programs save their settings beside them, as settings are saved: a new file renamed over.
    const std::filesystem::path other = desktop.configHome() / "kwinrc";
    // Fifty renames of a file beside plasmarc and kdeglobals in the same folder. A watch on the
    // whole folder that reread on any event there would open the three files again.
    for (int save = 0; save < 50; ++save) {
        desktop.write(other.string() + ".new", "[Windows]\nsave=" + std::to_string(save) + "\n");
        std::filesystem::rename(other.string() + ".new", other);
        QCoreApplication::processEvents();
    }
    // Gives any late watch events a second to arrive and be handled before the opens are counted.
    waitFor([] { return false; }, 1000);
    EXPECT_EQ(openCount(), 0) << "the panel's files were read again for another program's settings";
    close(opens);

    // The theme's own colours are followed too.
    desktop.write(themeColours, "[Colors:Window]\nBackgroundNormal=239,240,241\n");
    EXPECT_TRUE(waitFor([&] { return appearance.iconColour() == kDark; }));
}

TEST_F(PanelAppearanceTest, StatusItemRepaintsWhenThePanelChanges) {
    FakeXfconf xfconf;
    xfconf.darkMode = true;
    const QDBusConnection xfconfConnection = publish(xfconf);
    const QDBusConnection panel = ownPanelName(QStringLiteral("org.xfce.Panel"));
    // Shared, because the status item keeps the appearance it is given.
    auto appearance = std::make_shared<PanelAppearance>(bus_.connect(QStringLiteral("app")));
    // The item is made only once dark-mode is known, so its first icon is already drawn for the
    // dark panel.
    ASSERT_TRUE(waitFor([&] { return appearance->facts().xfceDarkMode == true; }));

    LinuxStatusItem item(appearance);
    item.button()->setImage(statusImage());
    item.button()->setToolTip("Nubrio · procesamiento en esta computadora");
    EXPECT_EQ(item.trayIcon()->toolTip(), QStringLiteral("Nubrio · procesamiento en esta computadora"));
    EXPECT_TRUE(item.trayIcon()->isVisible());
    // This test expects no XEmbed tray under the offscreen platform, so the colour comes from
    // Xfce's dark-mode alone.
    EXPECT_FALSE(appearance->facts().xembed) << "offscreen: no XEmbed tray";

    const QIcon icon = item.trayIcon()->icon();
    EXPECT_TRUE(icon.availableSizes().contains(QSize(22, 22)));
    expectStatusIcon(icon.pixmap(QSize(22, 22)).toImage(), kLight);
    // At device pixel ratio 2, the 22×22 icon yields a 44×44 image, which must be drawn in the
    // same colour.
    const QImage sharp = icon.pixmap(QSize(22, 22), 2.0).toImage();
    EXPECT_EQ(sharp.size(), QSize(44, 44));
    expectStatusIcon(sharp, kLight);

    // The icon is fetched again after the change, so the item must have replaced its icon, not
    // only its colour.
    xfconf.set(xfconfConnection, false);
    ASSERT_TRUE(waitFor([&] { return appearance->facts().xfceDarkMode == false; }));
    expectStatusIcon(item.trayIcon()->icon().pixmap(QSize(22, 22)).toImage(), kDark);
}

}  // namespace
}  // namespace nubrio::linux_platform
