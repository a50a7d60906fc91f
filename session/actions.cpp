/*
 * Builds the launcher's actions once, in the constructor: each menu command after the first gets
 * an id and a flag derived from its selector and its handling from a fixed table, and one with a
 * check mark becomes an On and an Off action. The list is only read afterwards.
 */
#include "session/actions.h"

#include <cctype>
#include <tuple>

namespace nubrio::session {

namespace {

// How the launcher treats a command beyond running it.
struct Handling {
    std::string_view selector;
    Alone alone;
    bool opensWindow;
};
// A selector absent from this table keeps Action's defaults, StartAndRun and no window; both
// actions of a toggle inherit their command's entry.
constexpr Handling kHandling[] = {
    {"openFiles", Alone::StartAndRun, true},
    {"openLogs", Alone::StartAndRun, true},
    {"restart", Alone::StartIsIt, false},
    {"quit", Alone::Nothing, false},
};

// "openFiles" → "openfiles" and "--open-files".
std::string idOf(std::string_view name) {
    std::string id;
    for (const char c : name) id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return id;
}
std::string flagOf(std::string_view name) {
    std::string flag = "-";
    for (const char c : name) {
        // A dash goes before each capital, and the first character adds the second leading dash:
        // "LoginOn" gives "--login-on", and a selector that starts with a capital still gets only
        // two leading dashes.
        if (std::isupper(static_cast<unsigned char>(c)) || flag.size() == 1) flag += '-';
        flag += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return flag;
}

}  // namespace

Actions::Actions(const std::vector<menu_titles::Command>& menu) {
    for (std::size_t i = 1; i < menu.size(); ++i) {
        const menu_titles::Command& command = menu[i];
        Action action{idOf(command.selector), flagOf(command.selector), command.selector, command.title};
        for (const Handling& handling : kHandling)
            if (handling.selector == command.selector) {
                action.alone = handling.alone;
                action.opensWindow = handling.opensWindow;
            }
        if (!command.toggle) {
            actions_.push_back(action);
            continue;
        }
        // "toggleLogin": "loginon" and "--login-on" titled "…: activar", and the same off.
        std::string_view name = command.selector;
        // A toggle lacking the prefix keeps its whole selector as the name.
        if (name.starts_with("toggle")) name.remove_prefix(6);
        for (const auto& [state, suffix, words] : {std::tuple{StateWanted::On, "On", ": activar"},
                                                   std::tuple{StateWanted::Off, "Off", ": desactivar"}}) {
            Action change = action;
            change.id = idOf(std::string(name) + suffix);
            change.flag = flagOf(std::string(name) + suffix);
            change.title = command.title + words;
            change.state = state;
            actions_.push_back(change);
        }
    }
}

// Returns the first exact id match, as a pointer into this object's own list.
const Action* Actions::named(std::string_view id) const {
    for (const Action& action : actions_)
        if (action.id == id) return &action;
    return nullptr;
}

std::vector<platform::LauncherAction> Actions::forLauncher() const {
    std::vector<platform::LauncherAction> list;
    // Only id, flag and title reach the launcher; state, handling and the window flag stay here.
    for (const Action& action : actions_) list.push_back({action.id, action.flag, action.title});
    return list;
}

}  // namespace nubrio::session
