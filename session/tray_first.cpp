/*
 * Orders a start around the tray. The launch waits until the tray has fetched the icon, or until a
 * patience timer ends. Chores wait until the first item is made, then each runs kAfterIcon later.
 * Once, after a grace period, the user is notified if no tray shows the item; a session marker
 * limits that notice to one per login session. All timers go through after, whose blocks do
 * nothing once the object is gone.
 */
#include "session/tray_first.h"

#include <utility>

#include "session/texts.h"

namespace nubrio::session {

TrayFirst::TrayFirst(platform::MainQueue& queue, platform::TrayWatch& tray, platform::Notifier& notifier,
                     platform::SessionMarker& marker, std::function<void(const std::string&)> log)
    : queue_(queue), tray_(tray), notifier_(notifier), marker_(marker), log_(std::move(log)) {
    // The shared alive flag keeps a late callback from reaching a destroyed object.
    tray_.whenFirstItemMade([this, alive = alive_] {
        if (*alive) itemMade();
    });
}

TrayFirst::~TrayFirst() { *alive_ = false; }

void TrayFirst::after(double seconds, std::function<void()> block) {
    queue_.after(seconds, [alive = alive_, block = std::move(block)] {
        if (*alive) block();
    });
}

void TrayFirst::holdLaunchForIcon(std::function<void()> release) {
    // Shared by the icon callback and the timeout: whichever comes first releases, and the second
    // finds it empty.
    auto once = std::make_shared<std::function<void()>>(std::move(release));
    auto call = [once] {
        if (*once) std::exchange(*once, nullptr)();
    };
    // When no icon fetch can be waited for, the launch is released at once.
    if (!tray_.whenIconFetched(call)) return call();
    after(kFirstIconPatience, call);
}

void TrayFirst::afterIcon(std::function<void()> chore) {
    if (itemMade_)
        after(kAfterIcon, std::move(chore));
    else
        chores_.push_back(std::move(chore));
}

void TrayFirst::itemMade() {
    // A second report of the first item changes nothing, so chores are not scheduled twice.
    if (itemMade_) return;
    itemMade_ = true;
    for (std::function<void()>& chore : std::exchange(chores_, {})) after(kAfterIcon, std::move(chore));
    // Once, a while after the start: the icon of a tray that comes later still appears.
    if (tray_.canShowInTray() && !quiet_)
        after(kNoTrayGrace, [this] {
            if (!tray_.shownInTray()) tellNoTray();
        });
}

void TrayFirst::tellNoTray() {
    const platform::SessionMarker::Mark mark = marker_.make();
    // The marker already existed, so this login session was told before.
    if (mark == platform::SessionMarker::Mark::WasThere) {
        log_("no tray shows the status item: the user was told so earlier in this login session");
        return;
    }
    // The user was told only once the service says it took the notification; otherwise the marker
    // goes, so that a later start tries again.
    const bool marked = mark == platform::SessionMarker::Mark::Made;
    notifier_.send(texts::NoTraySummary, texts::NoTrayBody, 0,
                   [this, alive = alive_, marked](std::optional<unsigned> id) {
                       if (!*alive) return;
                       // The notification reached the service and was taken.
                       if (id)
                           log_("no tray shows the status item: the user was told by a notification that the "
                                "commands are in the application menu's entry");
                       else if (marked)
                           marker_.remove();
                   });
}

void TrayFirst::tellLoginState(bool on) {
    // Only where a tray could show the item but does not.
    if (!tray_.canShowInTray() || tray_.shownInTray()) return;
    // The id of the last login notice goes with each new one, and the id the service answers with
    // is kept for the next.
    notifier_.send(texts::LoginSummary, on ? texts::LoginOn : texts::LoginOff, *lastLoginNotice_,
                   [last = lastLoginNotice_](std::optional<unsigned> id) {
                       if (id) *last = *id;
                   });
}

}  // namespace nubrio::session
