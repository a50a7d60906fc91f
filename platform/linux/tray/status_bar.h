#pragma once
// The status item: a StatusNotifierItem of our own with its D-Bus menu when a watcher with a host is on
// the session bus, Qt's QSystemTrayIcon in an XEmbed tray otherwise. With no tray at all the item
// waits, and appears when a tray does.
#include <QRect>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/tray/menu.h"
#include "platform/linux/tray/icon_painting.h"
#include "platform/linux/tray/panel_look.h"
#include "platform/requests.h"
#include "platform/status_bar.h"
#include "platform/tray.h"

class QSystemTrayIcon;
class QTimer;

namespace nubrio::linux_platform {

class StatusNotifierItem;

// Always present on Linux. The image is repainted in the template colour whenever what the panel
// publishes about its looks changes.
class LinuxStatusButton final : public platform::StatusButton {
public:
    // Without an appearance the button belongs to an item that shows in no tray.
    explicit LinuxStatusButton(std::shared_ptr<PanelAppearance> appearance);
    ~LinuxStatusButton() override;
    LinuxStatusButton(const LinuxStatusButton&) = delete;
    LinuxStatusButton& operator=(const LinuxStatusButton&) = delete;

    void setImage(const platform::Image& image) override;
    void setToolTip(const std::string& toolTip) override;

    // Where the image and tool tip go from now on (they are kept until there is one).
    void attach(QSystemTrayIcon& tray);
    void attach(StatusNotifierItem& item);

    const platform::Image& image() const { return image_; }
    // Calls `painted` once, when a tray first asks for the icon drawn from an image.
    void whenPainted(std::function<void()> painted);
    // The colour the icon is painted in now.
    QColor tint() const { return appearance_ ? appearance_->iconColour() : QColor(Qt::black); }

private:
    void repaint();

    QSystemTrayIcon* tray_ = nullptr;
    StatusNotifierItem* statusNotifierItem_ = nullptr;
    std::shared_ptr<PanelAppearance> appearance_;
    platform::Image image_;
    QString toolTip_;
    QMetaObject::Connection appearanceChanged_;
    StatusIconEngine::PaintedHandler painted_ = std::make_shared<std::function<void()>>();
};

class LinuxStatusItem final : public platform::StatusItem {
public:
    // Needs a QApplication. The item is shown at once, with an empty icon until setImage; where it can
    // show only as a StatusNotifierItem (not X11), once a host for it is there. Without an
    // appearance it keeps its image, tool tip and menu and shows in no tray.
    explicit LinuxStatusItem(std::shared_ptr<PanelAppearance> appearance);
    ~LinuxStatusItem() override;
    LinuxStatusItem(const LinuxStatusItem&) = delete;
    LinuxStatusItem& operator=(const LinuxStatusItem&) = delete;

    platform::StatusButton* button() override;
    // Takes a LinuxMenu (std::invalid_argument otherwise) and keeps it: the item owns its menu.
    void setMenu(std::shared_ptr<platform::Menu> menu) override;

    // None while the item waits for a tray, and where it is a StatusNotifierItem of its own.
    QSystemTrayIcon* trayIcon() const { return tray_.get(); }
    // Whether a tray shows the item now (never offscreen).
    bool shownInTray() const;

    // Calls `fetched` once, when a tray has asked for the icon; false, and never calls it, when no
    // tray is there to ask.
    bool whenIconFetched(std::function<void()> fetched);

private:
    void showInTray();
    void activated(int reason);
    // Opens the menu as a popup of ours, at `at` where that is a place on our screen.
    void popUpMenu(const QPoint& at);
    // XEmbed only: once the tray has placed the icon, reads the tray's colour behind it off the screen.
    void lookBehindIcon();

    std::shared_ptr<PanelAppearance> appearance_;
    std::shared_ptr<LinuxMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<StatusNotifierItem> statusNotifierItem_;
    std::unique_ptr<LinuxStatusButton> button_;
    QMetaObject::Connection hostAppeared_;
    std::unique_ptr<QTimer> placement_;
    QRect lastGeometry_;
    int placementChecks_ = 0;
};

class LinuxStatusBar final : public platform::StatusBar, public platform::TrayWatch {
public:
    // Whether its items show in a tray. The check's do not: it has no one to show them to, and a
    // tray is found on the session bus, which a display without a bus would have started for it.
    enum class Tray { Shown, None };

    // May be made before the QApplication; every other call needs it. With `requests`, the commands
    // of its menus run as requests of that queue. With Tray::None nothing of it reaches the session
    // bus or the display.
    explicit LinuxStatusBar(platform::Requests* requests = nullptr, Tray tray = Tray::Shown);
    ~LinuxStatusBar() override;

    std::shared_ptr<platform::StatusItem> statusItemWithLength(double length) override;
    std::shared_ptr<platform::Menu> makeMenu() override;
    std::shared_ptr<platform::MenuItem> makeMenuItem(const std::string& title, std::optional<platform::Action> action,
                                                     const std::string& keyEquivalent) override;
    std::shared_ptr<platform::MenuItem> makeSeparatorItem() override;

    // Runs a command of the menus made here as choosing it would; false when no menu has it.
    bool performMenuCommand(const std::string& selector);
    // Whether a tray shows one of the items made here, and with it the menu's check marks.
    bool shownInTray() override;
    // The tray first (session/tray_first.h): the first item, the tray that shows it, its icon fetched.
    void whenFirstItemMade(std::function<void()> made) override { firstItemMade_ = std::move(made); }
    bool canShowInTray() override;
    bool whenIconFetched(std::function<void()> fetched) override;

    // Makes and shows the first status item with `image` and an empty menu, ahead of whoever asks
    // for them: statusItemWithLength gives that item and makeMenu that menu, once each.
    void showFirstItem(const platform::Image& image);

private:
    std::shared_ptr<LinuxStatusItem> makeItem();

    platform::Requests* requests_;
    Tray trayUse_;
    std::vector<std::weak_ptr<LinuxMenu>> menus_;
    std::vector<std::weak_ptr<LinuxStatusItem>> items_;
    std::shared_ptr<LinuxStatusItem> firstItem_;
    // The first item made, while it lives, and who hears of it.
    bool firstMade_ = false;
    std::weak_ptr<LinuxStatusItem> shownFirst_;
    std::function<void()> firstItemMade_;
    std::shared_ptr<LinuxMenu> firstMenu_;
    // One watcher of the desktop's appearance for all items, made with the first.
    std::shared_ptr<PanelAppearance> appearance_;
};

}  // namespace nubrio::linux_platform
