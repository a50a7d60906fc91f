#pragma once
// The launcher's actions, made from the menu's commands: where no tray shows the menu, the launcher
// is the program's interface. Each runs its menu command in the running copy; a copy started for one
// hands it over by its id. The menu's first command (opening the editor) is what starting the program
// does, the entry's default action, not one of its actions. A static title cannot carry the menu's
// check mark, and a desktop may show an entry's actions long after they were written: a command with
// a check mark becomes two actions, each asking for a state rather than a flip, so that each does
// what it says.
#include <string>
#include <string_view>
#include <vector>

#include "app/statusbar/menu_titles.h"
#include "platform/launcher.h"

namespace nubrio::session {

// What an action asks of the state of its command's check mark.
enum class StateWanted { None, On, Off };

// What an action does in a process started for it while no copy runs.
enum class Alone {
    StartAndRun,  // the program starts without the editor and runs it once launched
    StartIsIt,    // the start itself is what it asks (a restart)
    Nothing,      // there is nothing to do (quitting)
};

struct Action {
    std::string id;  // lower case letters
    std::string flag;
    std::string selector;  // the menu command it runs
    std::string title;
    StateWanted state = StateWanted::None;
    Alone alone = Alone::StartAndRun;
    // It opens a window without asking first: a flood of them is limited (dispatch.h).
    bool opensWindow = false;
};

class Actions {
public:
    explicit Actions(const std::vector<menu_titles::Command>& menu);

    // In the menu's order; that order decides between two actions on one command line.
    const std::vector<Action>& all() const { return actions_; }
    // The action with this hand-over command, if any.
    const Action* named(std::string_view id) const;
    // As the backend writes them into the entry.
    std::vector<platform::LauncherAction> forLauncher() const;

private:
    std::vector<Action> actions_;
};

}  // namespace nubrio::session
