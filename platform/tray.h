#pragma once
// Whether and when a tray shows the program's status item: the tray first, before the launch.
#include <functional>

namespace nubrio::platform {

class TrayWatch {
public:
    virtual ~TrayWatch() = default;
    // Calls `made` once, when the first status item has been made.
    virtual void whenFirstItemMade(std::function<void()> made) = 0;
    // Whether the status items could show in a tray at all (the check's and offscreen ones never do).
    virtual bool canShowInTray() = 0;
    // Whether a tray shows one of them now, and with it the menu's check marks.
    virtual bool shownInTray() = 0;
    // Calls `fetched` once, when a tray first asks for the first item's icon; false, and never
    // calls it, when no tray is there to ask.
    virtual bool whenIconFetched(std::function<void()> fetched) = 0;
};

}  // namespace nubrio::platform
