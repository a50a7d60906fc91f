// The status bar on the real backend. Its menu commands run as requests of the desktop layer's queue,
// one at a time, against real alerts (QMessageBox) answered as a user would (the queue's own rules are
// tested in virtual time, tests/session). And its choice of tray on a private session bus: where a
// watcher with a host is there, the item is a StatusNotifierItem of our own, shown once the watcher
// has it and painted when the host fetches the icon, with its menu; where none is, Qt's tray icon stays.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/alerts/alert.h"
#include "platform/linux/application/main_queue.h"
#include "platform/linux/tray/status_bar.h"
#include "session/request_queue.h"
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
using session::RequestQueue;
using testing::PrivateBus;
using nubrio::testing::spinFor;
using nubrio::testing::spinUntil;

int openAlerts() {
    int open = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(widget) && widget->isVisible()) ++open;
    return open;
}

QMessageBox* openAlert() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
    return nullptr;
}

// The restart command as the core has it: a confirmation, then the restart on its second button.
class StatusBarTest : public ::testing::Test {
protected:
    StatusBarTest() {
        menu_ = bar_.makeMenu();
        menu_->addItem(bar_.makeMenuItem("Reiniciar procesamiento…", platform::Action{"restart", [this] {
                                                                           ++asked_;
                                                                           if (alerts_.runModal(kConfirm) == 1001)
                                                                               ++restarts_;
                                                                       }},
                                         ""));
        menu_->addItem(bar_.makeMenuItem("Acerca de Nubrio", platform::Action{"about", [this] { ++about_; }}, ""));
        peak_.setInterval(2);
        QObject::connect(&peak_, &QTimer::timeout, [this] { maxOpen_ = std::max(maxOpen_, openAlerts()); });
        peak_.start();
    }

    const platform::Alert kConfirm{"¿Reiniciar Nubrio?", "", {"Seguir procesando", "Reiniciar"}, 0};
    LinuxMainQueue queue_{&requests_};
    RequestQueue requests_{queue_};
    LinuxAlerts alerts_{{}, &requests_};
    LinuxStatusBar bar_{&requests_};
    std::shared_ptr<platform::Menu> menu_;
    QTimer peak_;
    int asked_ = 0, restarts_ = 0, about_ = 0, maxOpen_ = 0;
};

// Runs `act` once an alert is open, from inside its event loop, as a hand-over arriving then would.
void whenAlertShows(std::function<void(QMessageBox&)> act) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (QMessageBox* box = openAlert()) {
            poll->stop();
            poll->deleteLater();
            act(*box);
        }
    });
    poll->start(5);
}

void click(QMessageBox& box, const char* label) {
    for (QAbstractButton* button : box.buttons())
        if (button->text() == QString::fromUtf8(label)) return button->click();
    ADD_FAILURE() << "no button " << label;
}

// The launcher's restart clicked twice, and then a flood of it while the confirmation is open: one
// confirmation, answered once, one restart; another command waits for the alert to close.
TEST_F(StatusBarTest, ARepeatedCommandJoinsTheOpenConfirmation) {
    int aboutWhileOpen = -1;
    std::size_t waitingWhileOpen = 0;
    whenAlertShows([&](QMessageBox& box) {
        for (int i = 0; i < 2000; ++i) EXPECT_TRUE(bar_.performMenuCommand("restart"));
        EXPECT_TRUE(bar_.performMenuCommand("about"));
        QTimer::singleShot(200, &box, [&] {
            aboutWhileOpen = about_;
            waitingWhileOpen = requests_.waiting();
            click(box, "Reiniciar");
        });
    });
    EXPECT_TRUE(bar_.performMenuCommand("restart"));
    EXPECT_TRUE(bar_.performMenuCommand("restart"));
    ASSERT_TRUE(spinUntil([&] { return about_ == 1; }, 30s));
    spinFor(200ms);
    EXPECT_EQ(aboutWhileOpen, 0) << "ran inside the open alert";
    EXPECT_EQ(waitingWhileOpen, 1u);
    EXPECT_EQ(asked_, 1);
    EXPECT_EQ(restarts_, 1);
    EXPECT_EQ(maxOpen_, 1);
    EXPECT_EQ(openAlerts(), 0);
}

// A request that waits behind an open alert brings that alert to the front, whether it will run after
// the alert, joins the command the alert belongs to, or is a link: the user sees what is in the way.
TEST_F(StatusBarTest, ARequestWaitingBehindAnAlertBringsItToTheFront) {
    int links = 0;
    const std::pair<const char*, std::function<bool()>> requests[] = {
        {"another command", [this] { return bar_.performMenuCommand("about"); }},
        {"the same command again", [this] { return bar_.performMenuCommand("restart"); }},
        {"a link", [&] { return requests_.submit("links\nnubrio://connect", [&] { ++links; }); }},
    };
    for (const auto& [what, request] : requests) {
        SCOPED_TRACE(what);
        // Another window took the focus while the alert was open (the user went on working).
        QWidget elsewhere;
        bool behind = false, stillBehind = false, inFront = false;
        whenAlertShows([&](QMessageBox& box) {
            elsewhere.show();
            elsewhere.activateWindow();
            behind = spinUntil([&] { return QApplication::activeWindow() == &elsewhere; }, 30s);
            spinFor(200ms);
            stillBehind = QApplication::activeWindow() == &elsewhere;
            EXPECT_TRUE(request());
            inFront = spinUntil([&] { return QApplication::activeWindow() == &box; }, 30s);
            click(box, "Seguir procesando");
        });
        EXPECT_TRUE(bar_.performMenuCommand("restart"));
        ASSERT_TRUE(spinUntil([&] { return openAlerts() == 0 && requests_.waiting() == 0; }, 30s));
        spinFor(100ms);
        EXPECT_TRUE(behind) << "the other window never had the focus";
        EXPECT_TRUE(stillBehind) << "the alert came forward by itself";
        EXPECT_TRUE(inFront);
    }
    EXPECT_EQ(about_, 1);
    EXPECT_EQ(links, 1);
    EXPECT_EQ(asked_, 3);
    EXPECT_EQ(restarts_, 0);
}

// The program's own work for an idle moment (the main queue's asyncWhenIdle) waits for the open alert
// like a request.
TEST_F(StatusBarTest, IdleWorkWaitsForTheAlert) {
    int idle = 0, idleWhileOpen = -1;
    whenAlertShows([&](QMessageBox& box) {
        queue_.asyncWhenIdle([&] { ++idle; });
        queue_.asyncWhenIdle([&] { ++idle; });
        QTimer::singleShot(200, &box, [&] {
            idleWhileOpen = idle;
            click(box, "Seguir procesando");
        });
    });
    EXPECT_TRUE(bar_.performMenuCommand("restart"));
    ASSERT_TRUE(spinUntil([&] { return idle == 2; }, 30s));
    EXPECT_EQ(idleWhileOpen, 0);
}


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

class StatusBarTrayTest : public ::testing::Test {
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

TEST_F(StatusBarTrayTest, WithAHostTheItemIsOurOwnStatusNotifierItemPaintedWhenTheHostFetchesTheIcon) {
    startWatcher();
    auto appearance = std::make_shared<PanelAppearance>(bus_.connect(QStringLiteral("program")));
    LinuxStatusItem item(appearance);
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
    EXPECT_TRUE(item.whenIconFetched([&] { ++shown; })) << "a host will ask for the icon";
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

TEST_F(StatusBarTrayTest, WithoutAHostQtsTrayIconStays) {
    auto appearance = std::make_shared<PanelAppearance>(bus_.connect(QStringLiteral("program")));
    LinuxStatusItem item(appearance);
    ASSERT_NE(item.trayIcon(), nullptr);
    EXPECT_FALSE(item.whenIconFetched([] { ADD_FAILURE() << "fetched"; }))
        << "offscreen no tray asks for the icon: nothing to wait for";
    EXPECT_FALSE(item.shownInTray());
    // A watcher that comes later does not move the item.
    startWatcher();
    spinFor(100ms);
    EXPECT_TRUE(watcher_->items().empty());
}

}  // namespace
}  // namespace nubrio::linux_platform
