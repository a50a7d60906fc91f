// The status item as a StatusNotifierItem of our own, seen from a tray host on a private session bus:
// it registers with the watcher, and again when a watcher comes back; it says it is a menu, with
// its icon in several sizes, its tool tip and its menu's path; and it answers the host's clicks.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "platform/linux/tray/status_notifier_item.h"
#include "support/private_bus.h"
#include "support/spin.h"
#include "support/status_notifier_watcher.h"
#include "support/tray_item.h"

namespace nubrio::linux_platform {
namespace {

using namespace std::chrono_literals;
using e2e::StatusNotifierWatcher;
using e2e::TrayItem;
using testing::PrivateBus;
using testing::spinFor;
using testing::spinUntil;

const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");

// The signals an item sends, as a host receives them.
class SignalRecorder final : public QObject {
    Q_OBJECT
public:
    std::vector<QString> names;
public Q_SLOTS:
    void record(const QDBusMessage& message) { names.push_back(message.member()); }
};

class StatusNotifierItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus_.isRunning());
        startWatcher();
    }

    void startWatcher() {
        watcher_ = std::make_unique<StatusNotifierWatcher>(host_);
        ASSERT_EQ(watcher_->start(), QString());
    }

    std::unique_ptr<StatusNotifierItem> makeItem(bool declineActivate = false) {
        return std::make_unique<StatusNotifierItem>(itemBus_, [declineActivate] { return declineActivate; });
    }

    TrayItem trayItem(const StatusNotifierItem& item) const { return TrayItem(host_, item.serviceName(), item.path()); }

    QDBusMessage call(const StatusNotifierItem& item, const QString& interface, const QString& method,
                      const QList<QVariant>& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(item.serviceName(), item.path(), interface, method);
        message.setArguments(arguments);
        return host_.call(message, QDBus::BlockWithGui, 10000);
    }

    QVariant property(const StatusNotifierItem& item, const QString& name) {
        const QDBusMessage reply = call(item, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                        {kItemInterface, name});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << name.toStdString() << ": " << reply.errorMessage().toStdString();
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }

    PrivateBus bus_;
    QDBusConnection host_ = bus_.connect(QStringLiteral("host"));
    QDBusConnection itemBus_ = bus_.connect(QStringLiteral("item"));
    std::unique_ptr<StatusNotifierWatcher> watcher_;
};

TEST_F(StatusNotifierItemTest, RegistersWithTheWatcherAndAgainWhenTheWatcherComesBack) {
    auto item = makeItem();
    ASSERT_TRUE(item->isPublished());
    EXPECT_EQ(item->serviceName(), itemBus_.baseService());
    ASSERT_TRUE(spinUntil([&] { return item->isRegistered(); }, 10s));
    ASSERT_EQ(watcher_->items().size(), 1u);
    EXPECT_EQ(watcher_->items()[0].service, item->serviceName());
    EXPECT_EQ(watcher_->items()[0].path, QStringLiteral("/StatusNotifierItem"));

    // The panel restarts: its watcher goes, and a new one knows nothing of the item until told.
    watcher_.reset();
    ASSERT_TRUE(spinUntil([&] { return !item->isRegistered(); }, 10s));
    startWatcher();
    ASSERT_TRUE(spinUntil([&] { return item->isRegistered() && watcher_->items().size() == 1; }, 10s));
    EXPECT_EQ(watcher_->items()[0].service, item->serviceName());

    // Gone with the item: a host that asks again is told so.
    const TrayItem tray = trayItem(*item);
    item.reset();
    QString error;
    EXPECT_FALSE(tray.toolTip(&error));
    EXPECT_FALSE(tray.menuAt(QStringLiteral("/MenuBar"), &error));
}

TEST_F(StatusNotifierItemTest, RegistersWhenAWatcherAppearsLater) {
    watcher_.reset();
    auto item = makeItem();
    spinFor(100ms);
    EXPECT_FALSE(item->isRegistered());
    startWatcher();
    EXPECT_TRUE(spinUntil([&] { return item->isRegistered() && watcher_->items().size() == 1; }, 10s));
}

TEST_F(StatusNotifierItemTest, SaysItIsAMenuWithItsIconToolTipAndMenu) {
    auto item = makeItem();
    QImage red(64, 64, QImage::Format_ARGB32);
    red.fill(QColor(255, 0, 0));
    item->setIcon(QIcon(QPixmap::fromImage(red)));
    item->setToolTip(QStringLiteral("Nubrio · procesamiento en esta computadora"));

    struct Expected {
        const char* name;
        QVariant value;
    };
    const Expected expected[] = {
        {"Category", QStringLiteral("ApplicationStatus")},
        {"Title", QStringLiteral("Nubrio")},
        {"Status", QStringLiteral("Active")},
        {"IconName", QString()},
        {"ItemIsMenu", true},
        {"IconAccessibleDesc", QStringLiteral("Nubrio")},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(property(*item, QString::fromLatin1(e.name)), e.value);
    }
    EXPECT_FALSE(property(*item, QStringLiteral("Id")).toString().isEmpty());
    EXPECT_EQ(property(*item, QStringLiteral("Menu")).value<QDBusObjectPath>().path(), QStringLiteral("/MenuBar"));

    const TrayItem tray = trayItem(*item);
    QString error;
    const auto toolTip = tray.toolTip(&error);
    ASSERT_TRUE(toolTip) << error.toStdString();
    EXPECT_EQ(toolTip->title, QStringLiteral("Nubrio · procesamiento en esta computadora"));
    EXPECT_EQ(toolTip->text, QString());

    const auto pixmaps = tray.iconPixmaps(&error);
    ASSERT_TRUE(pixmaps) << error.toStdString();
    ASSERT_GE(pixmaps->size(), 3u) << "a size for each panel";
    std::vector<int> sides;
    for (const e2e::IconPixmap& pixmap : *pixmaps) {
        SCOPED_TRACE(pixmap.width);
        EXPECT_EQ(pixmap.width, pixmap.height);
        ASSERT_TRUE(pixmap.painted());
        // Opaque red, alpha first: ARGB in network byte order.
        EXPECT_EQ(pixmap.argb.left(4), QByteArray("\xff\xff\x00\x00", 4));
        sides.push_back(pixmap.width);
    }
    EXPECT_NE(std::find(sides.begin(), sides.end(), 22), sides.end());
    EXPECT_NE(std::find(sides.begin(), sides.end(), 48), sides.end());
}

TEST_F(StatusNotifierItemTest, TellsHostsOfANewIconAndToolTip) {
    auto item = makeItem();
    SignalRecorder recorder;
    for (const char* name : {"NewIcon", "NewToolTip"})
        ASSERT_TRUE(host_.connect(item->serviceName(), item->path(), kItemInterface, QString::fromLatin1(name), &recorder,
                                  SLOT(record(QDBusMessage))));
    // The bus takes the host's messages in order: once it answers this, it has the host's match rules.
    host_.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    item->setIcon(QIcon(QPixmap(16, 16)));
    item->setToolTip(QStringLiteral("Lista"));
    ASSERT_TRUE(spinUntil([&] { return recorder.names.size() >= 2; }, 10s));
    EXPECT_EQ(recorder.names, (std::vector<QString>{QStringLiteral("NewIcon"), QStringLiteral("NewToolTip")}));
    // The same tool tip again is no news.
    item->setToolTip(QStringLiteral("Lista"));
    spinFor(100ms);
    EXPECT_EQ(recorder.names.size(), 2u);
}

// Plasma sends Activate for a left click and opens the menu itself when it fails; other hosts get
// the menu through the item, at the point they give, as for ContextMenu.
TEST_F(StatusNotifierItemTest, ActivateAndContextMenuAskForTheMenu) {
    for (const bool decline : {false, true}) {
        SCOPED_TRACE(decline ? "declining Activate" : "taking Activate");
        auto item = makeItem(decline);
        std::vector<std::pair<const char*, QPoint>> requests;
        QObject::connect(item.get(), &StatusNotifierItem::activateRequested,
                         [&](const QPoint& at) { requests.push_back({"activate", at}); });
        QObject::connect(item.get(), &StatusNotifierItem::contextMenuRequested,
                         [&](const QPoint& at) { requests.push_back({"menu", at}); });

        const QDBusMessage activate = call(*item, kItemInterface, QStringLiteral("Activate"), {12, 700});
        if (decline) {
            EXPECT_EQ(activate.type(), QDBusMessage::ErrorMessage);
            EXPECT_EQ(activate.errorName(), QStringLiteral("org.freedesktop.DBus.Error.NotSupported"));
        } else {
            EXPECT_EQ(activate.type(), QDBusMessage::ReplyMessage) << activate.errorMessage().toStdString();
        }
        const QDBusMessage menu = call(*item, kItemInterface, QStringLiteral("ContextMenu"), {30, 5});
        EXPECT_EQ(menu.type(), QDBusMessage::ReplyMessage) << menu.errorMessage().toStdString();
        // Answered and otherwise ignored: a middle click, the wheel, and the token Plasma 6 sends before
        // each click.
        const std::pair<const char*, QList<QVariant>> quietCalls[] = {
            {"SecondaryActivate", {1, 1}},
            {"Scroll", {120, QStringLiteral("vertical")}},
            {"ProvideXdgActivationToken", {QStringLiteral("token-1")}},
        };
        for (const auto& [method, arguments] : quietCalls) {
            const QDBusMessage reply = call(*item, kItemInterface, QString::fromLatin1(method), arguments);
            EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << method << ": " << reply.errorMessage().toStdString();
        }

        std::vector<std::pair<const char*, QPoint>> expected;
        if (!decline) expected.push_back({"activate", QPoint(12, 700)});
        expected.push_back({"menu", QPoint(30, 5)});
        ASSERT_EQ(requests.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_STREQ(requests[i].first, expected[i].first);
            EXPECT_EQ(requests[i].second, expected[i].second);
        }
    }
}

}  // namespace
}  // namespace nubrio::linux_platform

#include "status_notifier_item_test.moc"
