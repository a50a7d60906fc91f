#pragma once
// What the desktop shows of the program that the core and the desktop layer own: the launcher's
// actions, made from the menu's commands, the status icon's drawing for the application icon, the
// page of the editor's app window, after which browsers name that window, and the entry's words. The program's main.cpp and the install step's
// helper pass it to the backend, which includes nothing of the core.
#include "app/build_config.h"
#include "app/statusbar/menu_titles.h"
#include "app/statusbar/status_icon.h"
#include "editor/editor_window.h"
#include "platform/linux/desktop/launcher.h"
#include "platform/linux/desktop/words.h"
#include "session/actions.h"
#include "session/texts.h"

namespace nubrio {

// The launcher's actions, with the words of this platform.
inline const session::Actions& launcherActions() {
    static const session::Actions actions(menu_titles::commands(linux_platform::linuxWords()));
    return actions;
}

inline linux_platform::launcher::Presentation presentation() {
    return {launcherActions().forLauncher(), drawStatusIcon, editor::appWindowPage(config::WebOrigin),
            session::texts::launcher()};
}

}  // namespace nubrio
