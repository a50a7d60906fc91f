#pragma once
// What a desktop's launcher shows of the program: the actions of its application entry beside
// starting it, and its words, as plain data. The desktop layer makes them (the actions from the
// menu's commands), the backend writes them out.
#include <string>

namespace nubrio::platform {

struct LauncherAction {
    std::string id;     // the entry's action, and the command a copy started for it hands over
    std::string flag;   // the program's flag that asks for it
    std::string title;  // its name in the launcher
    bool operator==(const LauncherAction&) const = default;
};

// The launcher's own words for the program.
struct LauncherTexts {
    std::string genericName;          // what kind of program it is
    std::string comment;              // what it does, as a sentence
    std::string keywords;             // words a search finds it by, each followed by ';'
    std::string editorWindowComment;  // what the editor's app window is
};

}  // namespace nubrio::platform
