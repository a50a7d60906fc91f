// The status item's choice of tray on a private session bus: where a watcher with a host is there,
// the item is a StatusNotifierItem of our own, shown once the watcher has it and painted when the
// host fetches the icon, with its menu; where none is, Qt's tray icon stays.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QImage>
#include <QThread>
#include <QtEndian>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/linux/tray/status_bar.h"
#include "support/private_bus.h"
#include "support/spin.h"
#include "support/status_icon_checks.h"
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

QImage asImage(const e2e::IconPixmap& pixmap) {
    QImage image(pixmap.width, pixmap.height, QImage::Format_ARGB32);
    const auto* pixels = reinterpret_cast<const uchar*>(pixmap.argb.constData());
    for (int y = 0; y < pixmap.height; ++y)
        for (int x = 0; x < pixmap.width; ++x)
            image.setPixel(x, y, qFromBigEndian<quint32>(pixels + 4 * (y * pixmap.width + x)));
    return image;
}

// The watcher in a thread of its own, as it is in a panel's process of its own: the program asks it
// whether a host is there and waits for the answer.
class WatcherThread {
public:
    explicit WatcherThread(QDBusConnection bus) {
        thread_.start();
        context_->moveToThread(&thread_);
        run([&] {
            watcher_ = std::make_unique<StatusNotifierWatcher>(bus);
            error_ = watcher_->start();
        });
    }
    ~WatcherThread() {
        run([&] { watcher_.reset(); });
        context_.release()->deleteLater();
        thread_.quit();
        thread_.wait();
    }
    const QString& error() const { return error_; }
    std::vector<StatusNotifierWatcher::Item> items() {
        std::vector<StatusNotifierWatcher::Item> items;
        run([&] { items = watcher_->items(); });
        return items;
    }

private:
    void run(const std::function<void()>& work) {
        QMetaObject::invokeMethod(context_.get(), work, Qt::BlockingQueuedConnection);
    }

    QThread thread_;
    std::unique_ptr<QObject> context_ = std::make_unique<QObject>();
    std::unique_ptr<StatusNotifierWatcher> watcher_;
    QString error_;
};

class StatusBarTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus_.isRunning()); }

    void startWatcher() {
        watcher_ = std::make_unique<WatcherThread>(host_);
        ASSERT_EQ(watcher_->error(), QString());
    }

    std::optional<TrayItem> registered() {
        if (!spinUntil([&] { return watcher_ && watcher_->items().size() == 1; }, 10s)) return std::nullopt;
        const StatusNotifierWatcher::Item item = watcher_->items()[0];
        return TrayItem(host_, item.service, item.path);
    }

    PrivateBus bus_;
    QDBusConnection host_ = bus_.connect(QStringLiteral("host"));
    std::unique_ptr<WatcherThread> watcher_;
};

TEST_F(StatusBarTest, WithAHostTheItemIsOurOwnStatusNotifierItemPaintedWhenTheHostFetchesTheIcon) {
    startWatcher();
    auto appearance = std::make_shared<PanelAppearance>(bus_.connect(QStringLiteral("program")));
    LinuxStatusItem item(appearance, false);
    EXPECT_EQ(item.trayIcon(), nullptr) << "Qt's tray icon is for XEmbed trays";
    item.button()->setImage(statusImage());
    item.button()->setToolTip("Nubrio · procesamiento en esta computadora");
    LinuxStatusBar bar(nullptr, LinuxStatusBar::Tray::None);
    auto menu = bar.makeMenu();
    menu->addItem(bar.makeMenuItem("Acerca de Nubrio", platform::Action{"about", [] {}}, ""));
    auto login = bar.makeMenuItem("Abrir al iniciar sesión", platform::Action{"toggleLogin", [] {}}, "");
    login->setOn(false);
    menu->addItem(login);
    item.setMenu(menu);

    int shown = 0;
    item.whenIconShown(60000, [&] { ++shown; });
    const auto tray = registered();
    ASSERT_TRUE(tray) << "the item did not register with the watcher";
    EXPECT_TRUE(spinUntil([&] { return item.shownInTray(); }, 10s));
    spinFor(50ms);
    EXPECT_EQ(shown, 0) << "the icon counts as shown once the host has fetched it";

    QString error;
    const auto pixmaps = tray->iconPixmaps(&error);
    ASSERT_TRUE(pixmaps) << error.toStdString();
    EXPECT_EQ(shown, 1);
    const auto icon22 = std::find_if(pixmaps->begin(), pixmaps->end(), [](const auto& p) { return p.width == 22; });
    ASSERT_NE(icon22, pixmaps->end());
    expectStatusIcon(asImage(*icon22), static_cast<LinuxStatusButton*>(item.button())->tint());

    const auto toolTip = tray->toolTip(&error);
    ASSERT_TRUE(toolTip) << error.toStdString();
    EXPECT_EQ(toolTip->title, QStringLiteral("Nubrio · procesamiento en esta computadora"));

    const auto entries = tray->menu(&error);
    ASSERT_TRUE(entries) << error.toStdString();
    ASSERT_EQ(entries->size(), 2u) << e2e::describe(*entries);
    EXPECT_EQ(entries->at(1).label, QStringLiteral("Abrir al iniciar sesión"));
    EXPECT_EQ(entries->at(1).toggleType, QStringLiteral("checkmark"));
    EXPECT_EQ(entries->at(1).toggleState, 0);

    // The panel restarts: not shown meanwhile, shown again once its new watcher has the item.
    watcher_.reset();
    EXPECT_TRUE(spinUntil([&] { return !item.shownInTray(); }, 10s));
    startWatcher();
    ASSERT_TRUE(registered());
    EXPECT_TRUE(spinUntil([&] { return item.shownInTray(); }, 10s));
}

TEST_F(StatusBarTest, WithoutAHostQtsTrayIconStays) {
    auto appearance = std::make_shared<PanelAppearance>(bus_.connect(QStringLiteral("program")));
    LinuxStatusItem item(appearance, false);
    ASSERT_NE(item.trayIcon(), nullptr);
    int shown = 0;
    item.whenIconShown(60000, [&] { ++shown; });
    EXPECT_EQ(shown, 1) << "offscreen no tray asks for the icon: nothing to wait for";
    EXPECT_FALSE(item.shownInTray());
    // A watcher that comes later does not move the item.
    startWatcher();
    spinFor(100ms);
    EXPECT_TRUE(watcher_->items().empty());
}

}  // namespace
}  // namespace nubrio::linux_platform
