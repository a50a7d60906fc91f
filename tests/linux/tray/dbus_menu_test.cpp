// The status menu on a private session bus as com.canonical.dbusmenu, read as a tray host reads it:
// the entries with their labels, enabled states and toggles (the login item a checkmark toggle off
// as well as on), the announcements when they change, and a host's click running the command
// through the request queue.
#include <gtest/gtest.h>

#include <QAction>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QMenu>
#include <QObject>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/application/main_queue.h"
#include "platform/linux/tray/dbus_menu.h"
#include "platform/linux/tray/status_bar.h"
#include "support/launch_menu.h"
#include "support/private_bus.h"
#include "support/spin.h"
#include "session/request_queue.h"
#include "support/tray_item.h"

namespace nubrio::linux_platform {
namespace {

using namespace std::chrono_literals;
using e2e::MenuEntry;
using e2e::TrayItem;
using session::RequestQueue;
using testing::PrivateBus;
using testing::spinFor;
using testing::spinUntil;

// Every direct call and signal match in the fixture goes to this interface at kPath, the path the
// menu is exported at and that TrayItem reads the layout from.
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString kPath = QStringLiteral("/MenuBar");

// One event of EventGroup, (isvu), as a host sends it.
struct HostEvent {
    // Entry id as read from the layout; the tests send 0, the root, for the menu being opened.
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};

// Fields go out inside one structure in the order of the (isvu) signature, so the service can
// unpack them; qDBusRegisterMetaType needs this operator and the one below.
QDBusArgument& operator<<(QDBusArgument& argument, const HostEvent& event) {
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

// Needed for qDBusRegisterMetaType<HostEvent>, though the tests only send events.
const QDBusArgument& operator>>(const QDBusArgument& argument, HostEvent& event) {
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

// A QObject, so QDBusConnection::connect can reach record by its SLOT name; signals are kept in
// arrival order, and tests clear messages before they count them.
class SignalRecorder final : public QObject {
    Q_OBJECT
public:
    std::vector<QDBusMessage> messages;
public Q_SLOTS:
    void record(const QDBusMessage& message) { messages.push_back(message); }
};

// ItemsPropertiesUpdated's first argument, a(ia{sv}), as id → properties.
std::map<int, QVariantMap> updatedProperties(const QDBusMessage& message) {
    std::map<int, QVariantMap> updated;
    // The argument arrives still in wire form, so it is walked by hand as an array of (id,
    // properties) structures; if an id repeats, the later properties replace the earlier ones.
    const QDBusArgument argument = message.arguments().value(0).value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        int id = 0;
        QVariantMap properties;
        argument.beginStructure();
        argument >> id >> properties;
        argument.endStructure();
        updated[id] = properties;
    }
    argument.endArray();
    return updated;
}

class DBusMenuTest : public ::testing::Test {
protected:
    // The bus and the export must be up before build exports anything; each test starts from the
    // launch menu with login off.
    void SetUp() override {
        ASSERT_TRUE(bus_.isRunning());
        ASSERT_TRUE(exported_.isRegistered());
        build(false);
    }

    // For items a test adds itself; running the action appends its selector to invoked, as the
    // launch menu's actions do.
    platform::Action action(const char* selector) {
        return platform::Action{selector, [this, selector] { invoked.push_back(selector); }};
    }

    // The menu as the launch builds it, exported.
    void build(bool loginOn) {
        nubrio::testing::LaunchMenu built = nubrio::testing::buildLaunchMenu(bar, loginOn, invoked);
        menu = built.menu;
        status = built.status;
        login = built.login;
        // setMenu takes the QMenu behind the LinuxMenu; calling build again replaces both the
        // exported menu and the fixture's item pointers.
        exported_.setMenu(std::static_pointer_cast<LinuxMenu>(menu)->qmenu());
    }

    std::vector<MenuEntry> entries() {
        QString error;
        // The layout is read as a host reads it, from the menu connection's unique name. On
        // failure it records a non-fatal error and returns an empty list.
        const auto read = TrayItem(host_, menuBus_.baseService(), QStringLiteral("/StatusNotifierItem")).menuAt(kPath, &error);
        EXPECT_TRUE(read) << error.toStdString();
        return read.value_or(std::vector<MenuEntry>());
    }

    const MenuEntry& entry(const std::vector<MenuEntry>& menu, const QString& label) {
        // With no match, a shared default entry comes back, so the test records the failure and
        // goes on instead of stopping.
        static const MenuEntry none;
        for (const MenuEntry& candidate : menu)
            if (candidate.label == label) return candidate;
        ADD_FAILURE() << "no entry " << label.toStdString() << e2e::describe(menu);
        return none;
    }

    QDBusMessage call(const QString& method, const QList<QVariant>& arguments) {
        // Calls are sent to the menu connection's unique name with a 10 s timeout; BlockWithGui
        // keeps events running while waiting, which the exported menu on this same thread needs in
        // order to answer.
        QDBusMessage message = QDBusMessage::createMethodCall(menuBus_.baseService(), kPath, kMenuInterface, method);
        message.setArguments(arguments);
        return host_.call(message, QDBus::BlockWithGui, 10000);
    }

    void listen(SignalRecorder& recorder, const char* name) {
        ASSERT_TRUE(host_.connect(menuBus_.baseService(), kPath, kMenuInterface, QString::fromLatin1(name), &recorder,
                                  SLOT(record(QDBusMessage))));
        // The bus takes the host's messages in order: once it answers this, it has the match rule.
        host_.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    }

    // Members start in declaration order: the bus before its two connections, queue_ and requests_
    // before the bar that takes &requests_, and exported_ after menuBus_. queue_ gets only the
    // address of requests_, which is built right after it.
    PrivateBus bus_;
    QDBusConnection host_ = bus_.connect(QStringLiteral("host"));
    QDBusConnection menuBus_ = bus_.connect(QStringLiteral("menu"));
    LinuxMainQueue queue_{&requests_};
    RequestQueue requests_{queue_};
    // With Tray::None, nothing is shown in a tray; the test reaches the menu only through its
    // export.
    LinuxStatusBar bar{&requests_, LinuxStatusBar::Tray::None};
    std::shared_ptr<platform::Menu> menu;
    std::shared_ptr<platform::MenuItem> status;
    std::shared_ptr<platform::MenuItem> login;
    // Selectors of the actions that have run, in order; both the launch menu's actions and
    // action() append here.
    std::vector<std::string> invoked;
    DBusMenu exported_{menuBus_, kPath};
};

TEST_F(DBusMenuTest, TheLayoutHasTheEntriesWithTheirStatesAndTheLoginItemIsAlwaysAToggle) {
    // build runs again on each pass, so the export always reflects the current login state.
    for (const bool loginOn : {false, true}) {
        SCOPED_TRACE(loginOn ? "login on" : "login off");
        build(loginOn);
        struct Expected {
            const char* label;  // none for a separator
            bool enabled;
            int toggleState;  // -1: not a toggle
        };
        // The login item is at index 6 because buildLaunchMenu adds the status line (0), the
        // separator (1) and seven commands (2 to 8), then inserts the login item at 6, which moves
        // "Acerca de Nubrio" to 7.
        const Expected expected[] = {
            {"Nubrio en segundo plano", false, -1},
            {nullptr, true, -1},
            {"Abrir Nubrio", true, -1},
            {"Ver archivos de esta computadora", true, -1},
            {"Ver registros", true, -1},
            {"Reiniciar procesamiento…", true, -1},
            {"Abrir al iniciar sesión", true, loginOn ? 1 : 0},
            {"Acerca de Nubrio", true, -1},
            {"Desinstalar Nubrio…", true, -1},
            {"Salir de Nubrio…", true, -1},
        };
        const std::vector<MenuEntry> read = entries();
        // The size is checked first so that read[i] stays in range below.
        ASSERT_EQ(read.size(), std::size(expected)) << e2e::describe(read);
        for (std::size_t i = 0; i < std::size(expected); ++i) {
            SCOPED_TRACE(read[i].describe());
            EXPECT_TRUE(read[i].visible);
            EXPECT_EQ(read[i].childCount, 0);
            // A separator is only checked for being one; it has no label or enabled state to
            // compare.
            if (!expected[i].label) {
                EXPECT_TRUE(read[i].isSeparator());
                continue;
            }
            EXPECT_EQ(read[i].type, QStringLiteral("standard"));
            EXPECT_EQ(read[i].label, QString::fromUtf8(expected[i].label));
            EXPECT_EQ(read[i].enabled, expected[i].enabled);
            if (expected[i].toggleState < 0) {
                EXPECT_TRUE(read[i].toggleType.isEmpty());
            } else {
                EXPECT_EQ(read[i].toggleType, QStringLiteral("checkmark"));
                EXPECT_EQ(read[i].toggleState, expected[i].toggleState);
            }
        }
    }
}

// '_' marks a mnemonic in a host's label; a title is shown as written.
TEST_F(DBusMenuTest, TitlesAreShownAsWritten) {
    // The '&' passes through unchanged, while the '_' in "registros_2" becomes "registros__2". The
    // 10 ms spin lets the change reach the export before the layout is read.
    status->setTitle("Datos & registros_2");
    spinFor(10ms);
    EXPECT_EQ(entries()[0].label, QStringLiteral("Datos & registros__2"));
}

TEST_F(DBusMenuTest, ChangesAreAnnouncedAndShowInTheNextLayout) {
    SignalRecorder properties, layouts;
    listen(properties, "ItemsPropertiesUpdated");
    listen(layouts, "LayoutUpdated");
    const int loginId = entry(entries(), QStringLiteral("Abrir al iniciar sesión")).id;
    const int statusId = entries()[0].id;
    // Signals that arrived while the ids were being read are dropped, so the counts below cover
    // only the changes made here.
    spinFor(50ms);
    properties.messages.clear();
    layouts.messages.clear();

    // The login item comes on; the status line changes its words. One announcement for both.
    login->setOn(true);
    status->setTitle("Lista para conectar · Nubrio en segundo plano");
    // After the first announcement, another 50 ms gives time for a second one to arrive; exactly
    // one means both changes went out together.
    ASSERT_TRUE(spinUntil([&] { return !properties.messages.empty(); }, 10s));
    spinFor(50ms);
    ASSERT_EQ(properties.messages.size(), 1u);
    std::map<int, QVariantMap> updated = updatedProperties(properties.messages[0]);
    // Each entry carries only the property that changed.
    EXPECT_EQ(updated[loginId], (QVariantMap{{QStringLiteral("toggle-state"), 1}}));
    EXPECT_EQ(updated[statusId],
              (QVariantMap{{QStringLiteral("label"), QStringLiteral("Lista para conectar · Nubrio en segundo plano")}}));
    EXPECT_EQ(entry(entries(), QStringLiteral("Abrir al iniciar sesión")).toggleState, 1);
    EXPECT_TRUE(layouts.messages.empty()) << "the entries are the same ones";

    // Off again: still a toggle, now off. A disabled command says so.
    login->setOn(false);
    // Item 2 is "Abrir Nubrio"; item order matches layout order, so entries()[2] below is the same
    // entry as seen on the bus.
    menu->items()[2]->setEnabled(false);
    ASSERT_TRUE(spinUntil([&] { return properties.messages.size() >= 2; }, 10s));
    updated = updatedProperties(properties.messages[1]);
    EXPECT_EQ(updated[loginId], (QVariantMap{{QStringLiteral("toggle-state"), 0}}));
    EXPECT_EQ(updated[entries()[2].id], (QVariantMap{{QStringLiteral("enabled"), false}}));
    const MenuEntry off = entry(entries(), QStringLiteral("Abrir al iniciar sesión"));
    EXPECT_EQ(off.toggleType, QStringLiteral("checkmark"));
    EXPECT_EQ(off.toggleState, 0);

    // A new entry changes the layout, with a newer revision.
    const uint before = call(QStringLiteral("GetLayout"), {0, -1, QStringList()}).arguments().value(0).toUInt();
    // Inserting at index 2 puts the new item before "Abrir Nubrio", which moves every later entry
    // down by one.
    menu->insertItem(bar.makeMenuItem("Nuevo", action("new"), ""), 2);
    ASSERT_TRUE(spinUntil([&] { return !layouts.messages.empty(); }, 10s));
    // LayoutUpdated carries (revision, parent); parent 0 means the whole tree under the root
    // changed.
    EXPECT_GT(layouts.messages[0].arguments().value(0).toUInt(), before);
    EXPECT_EQ(layouts.messages[0].arguments().value(1).toInt(), 0);
    EXPECT_EQ(entries()[2].label, QStringLiteral("Nuevo"));
}

TEST_F(DBusMenuTest, AClickRunsTheCommandThroughTheRequestQueue) {
    const std::vector<MenuEntry> read = entries();
    const TrayItem host(host_, menuBus_.baseService(), QStringLiteral("/StatusNotifierItem"));
    QString error;
    // Awaited waits for the menu's reply, but the command runs later from the request queue, so
    // invoked is polled.
    ASSERT_TRUE(host.sendClicked(kPath, entry(read, QStringLiteral("Abrir al iniciar sesión")).id,
                                 TrayItem::Delivery::Awaited, &error))
        << error.toStdString();
    ASSERT_TRUE(spinUntil([&] { return !invoked.empty(); }, 10s));
    EXPECT_EQ(invoked, std::vector<std::string>{"toggleLogin"});
    // The test's action never calls setOn, so the toggle stays off after the command runs.
    EXPECT_EQ(entry(entries(), QStringLiteral("Abrir al iniciar sesión")).toggleState, 0) << "only the command switches it";

    // The disabled status line and the separator run nothing; an unknown entry is an error.
    ASSERT_TRUE(host.sendClicked(kPath, read[0].id, TrayItem::Delivery::Awaited, &error)) << error.toStdString();
    ASSERT_TRUE(host.sendClicked(kPath, read[1].id, TrayItem::Delivery::Awaited, &error)) << error.toStdString();
    EXPECT_FALSE(host.sendClicked(kPath, 9999, TrayItem::Delivery::Awaited, &error));
    // Opening the menu is no command either.
    ASSERT_TRUE(host.sendClicked(kPath, 0, TrayItem::Delivery::Awaited, &error)) << error.toStdString();
    // The 100 ms spin gives any queued command time to run before checking that none did.
    spinFor(100ms);
    EXPECT_EQ(invoked, std::vector<std::string>{"toggleLogin"});

    // Posted, as a host that does not wait for the answer.
    ASSERT_TRUE(host.sendClicked(kPath, entry(read, QStringLiteral("Acerca de Nubrio")).id, TrayItem::Delivery::Posted,
                                 &error))
        << error.toStdString();
    // A posted click gets no reply to wait on, so only the appended selector shows it was handled.
    ASSERT_TRUE(spinUntil([&] { return invoked.size() == 2; }, 10s));
    EXPECT_EQ(invoked.back(), "about");

    // Several at once, the unknown ones named in the answer.
    qDBusRegisterMetaType<HostEvent>();
    qDBusRegisterMetaType<QList<HostEvent>>();
    const QList<HostEvent> events = {
        {entry(read, QStringLiteral("Ver registros")).id, QStringLiteral("clicked"), QDBusVariant(0), 0},
        {9999, QStringLiteral("clicked"), QDBusVariant(0), 0},
        {0, QStringLiteral("opened"), QDBusVariant(0), 0},
    };
    // EventGroup answers with the ids it could not find: 9999 only. An "opened" event on root 0 is
    // not an error.
    const QDBusMessage group = call(QStringLiteral("EventGroup"), {QVariant::fromValue(events)});
    ASSERT_EQ(group.type(), QDBusMessage::ReplyMessage) << group.errorMessage().toStdString();
    EXPECT_EQ(qdbus_cast<QList<int>>(group.arguments().value(0)), QList<int>{9999});
    ASSERT_TRUE(spinUntil([&] { return invoked.size() == 3; }, 10s));
    // Only the known click ran, third after toggleLogin and about.
    EXPECT_EQ(invoked.back(), "openLogs");
}

TEST_F(DBusMenuTest, AnswersTheOtherCallsHostsMake) {
    const std::vector<MenuEntry> read = entries();
    const int loginId = entry(read, QStringLiteral("Abrir al iniciar sesión")).id;

    // GetProperty(id, name) answers with the single value, wrapped in a variant.
    const QDBusMessage property = call(QStringLiteral("GetProperty"), {loginId, QStringLiteral("toggle-type")});
    ASSERT_EQ(property.type(), QDBusMessage::ReplyMessage) << property.errorMessage().toStdString();
    EXPECT_EQ(property.arguments().value(0).value<QDBusVariant>().variant().toString(), QStringLiteral("checkmark"));
    // An id that matches no entry gets an error reply, not an empty value.
    EXPECT_EQ(call(QStringLiteral("GetProperty"), {9999, QStringLiteral("label")}).type(), QDBusMessage::ErrorMessage);

    // Only the properties asked for, of the entries asked for.
    const QDBusMessage group = call(QStringLiteral("GetGroupProperties"),
                                    {QVariant::fromValue(QList<int>{loginId, 9999}), QStringList{QStringLiteral("label")}});
    ASSERT_EQ(group.type(), QDBusMessage::ReplyMessage) << group.errorMessage().toStdString();
    QDBusMessage asSignal = group;
    // The GetGroupProperties reply has the same a(ia{sv}) shape as the signal, so the same parser
    // reads it; 9999 is simply absent, which leaves one entry.
    const std::map<int, QVariantMap> properties = updatedProperties(asSignal);
    ASSERT_EQ(properties.size(), 1u);
    EXPECT_EQ(properties.at(loginId), (QVariantMap{{QStringLiteral("label"), QStringLiteral("Abrir al iniciar sesión")}}));

    // false means the host need not fetch the layout again before showing the menu.
    const QDBusMessage aboutToShow = call(QStringLiteral("AboutToShow"), {0});
    ASSERT_EQ(aboutToShow.type(), QDBusMessage::ReplyMessage) << aboutToShow.errorMessage().toStdString();
    EXPECT_FALSE(aboutToShow.arguments().value(0).toBool());
    // AboutToShowGroup answers (ids needing update, ids not found); the second list names only
    // 9999.
    const QDBusMessage group2 = call(QStringLiteral("AboutToShowGroup"), {QVariant::fromValue(QList<int>{0, loginId, 9999})});
    ASSERT_EQ(group2.type(), QDBusMessage::ReplyMessage) << group2.errorMessage().toStdString();
    ASSERT_EQ(group2.arguments().size(), 2);
    EXPECT_EQ(qdbus_cast<QList<int>>(group2.arguments().value(1)), QList<int>{9999});

    // The version is a D-Bus property, so it is read through org.freedesktop.DBus.Properties.Get
    // and unwrapped from its variant.
    const QDBusMessage version = host_.call(QDBusMessage::createMethodCall(
        menuBus_.baseService(), kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"))
                                                << kMenuInterface << QStringLiteral("Version"),
                                            QDBus::BlockWithGui);
    EXPECT_EQ(version.arguments().value(0).value<QDBusVariant>().variant().toUInt(), 3u);
}

}  // namespace
}  // namespace nubrio::linux_platform

#include "dbus_menu_test.moc"
