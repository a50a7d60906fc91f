#pragma once
// The tray first: the status item shows before the application launches, and the launch (the
// worker's start with it) waits until a tray has fetched the icon, for a moment at most. Work that
// can wait (writing the launcher's entry and icons) runs a while after the first status item, when a
// tray has fetched the icon. Where no tray shows the item a while after that (stock GNOME has none),
// the user is told once per login session, by a notification, that Nubrio keeps processing and where
// its commands are; and where no check mark shows start at login, a notification says its state.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/main_queue.h"
#include "platform/notifications.h"
#include "platform/tray.h"

namespace nubrio::session {

class TrayFirst {
public:
    // How long the launch waits for a tray to fetch the first icon.
    static constexpr double kFirstIconPatience = 0.2;
    // How long after the first status item the chores run: trays fetch an item's icon within a few
    // hundred milliseconds of its registration, even on a busy machine.
    static constexpr double kAfterIcon = 2.0;
    // How long after the first status item a tray may take to show it before the user is told.
    static constexpr double kNoTrayGrace = 5.0;

    TrayFirst(platform::MainQueue& queue, platform::TrayWatch& tray, platform::Notifier& notifier,
              platform::SessionMarker& marker, std::function<void(const std::string&)> log);
    ~TrayFirst();
    TrayFirst(const TrayFirst&) = delete;
    TrayFirst& operator=(const TrayFirst&) = delete;

    // The first status item has been made and shown: calls `release` once a tray has fetched its
    // icon, after kFirstIconPatience if none has, or at once when no tray is there to ask.
    void holdLaunchForIcon(std::function<void()> release);
    // Runs `chore` once, kAfterIcon after the first status item (or from now, when there is one
    // already). A chore that has not run when the program ends does not run.
    void afterIcon(std::function<void()> chore);
    // This program takes the place of one that told the user already (an upgrade's start anew).
    void quietAboutNoTray() { quiet_ = true; }
    // After a change of start at login, or a login action that found it so: where no tray shows the
    // menu's check mark, a notification says the state now, taking the place of the one before.
    void tellLoginState(bool on);

private:
    void itemMade();
    void tellNoTray();
    void after(double seconds, std::function<void()> block);

    platform::MainQueue& queue_;
    platform::TrayWatch& tray_;
    platform::Notifier& notifier_;
    platform::SessionMarker& marker_;
    std::function<void(const std::string&)> log_;
    bool itemMade_ = false;
    bool quiet_ = false;
    std::vector<std::function<void()>> chores_;
    // The service's id of the last login notice it took; shared with an answer still to come.
    std::shared_ptr<unsigned> lastLoginNotice_ = std::make_shared<unsigned>(0);
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nubrio::session
