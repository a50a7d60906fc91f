#pragma once
// The status menu's commands, which the desktop shows elsewhere too (the launcher's actions): one list,
// in the menu's order, that the menu is built from.
#include <string>
#include <vector>

#include "app/texts.h"
#include "platform/words.h"

namespace nubrio {

class Nubrio;

namespace menu_titles {

inline constexpr const char* OpenWeb = "Abrir Nubrio";
inline constexpr const char* OpenLogs = "Ver registros";
inline constexpr const char* Restart = "Reiniciar procesamiento…";
inline constexpr const char* Login = "Abrir al iniciar sesión";
inline constexpr const char* About = "Acerca de Nubrio";
inline constexpr const char* Uninstall = "Desinstalar Nubrio…";
inline constexpr const char* Quit = "Salir de Nubrio…";

struct Command {
    const char* selector;
    std::string title;
    void (Nubrio::*method)();
    // An item with a check mark (start at login): its state is the user's to set, not to flip blindly.
    bool toggle = false;
};

// The menu's commands in its final order, "Abrir Nubrio" first, with the platform's words.
std::vector<Command> commands(const platform::Words& words);

}  // namespace menu_titles
}  // namespace nubrio
