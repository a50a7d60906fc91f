#pragma once
// What a desktop's launcher offers of the program beside starting it (the actions of its application
// entry), as plain data: the desktop layer makes the list from the menu's commands, the backend
// writes it out.
#include <string>

namespace nubrio::platform {

struct LauncherAction {
    std::string id;     // the entry's action, and the command a copy started for it hands over
    std::string flag;   // the program's flag that asks for it
    std::string title;  // its name in the launcher
    bool operator==(const LauncherAction&) const = default;
};

}  // namespace nubrio::platform
