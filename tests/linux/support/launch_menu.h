#pragma once
// The status menu as the launch builds it on the real status bar: the status line, a separator, the
// commands, and the login item inserted at its place; each command's action records its selector.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/tray/status_bar.h"

namespace nubrio::testing {

struct LaunchMenu {
    std::shared_ptr<platform::Menu> menu;
    std::shared_ptr<platform::MenuItem> status;
    std::shared_ptr<platform::MenuItem> login;
};

inline LaunchMenu buildLaunchMenu(linux_platform::LinuxStatusBar& bar, bool loginOn, std::vector<std::string>& invoked) {
    const auto action = [&invoked](const char* selector) {
        return platform::Action{selector, [&invoked, selector] { invoked.push_back(selector); }};
    };
    LaunchMenu built;
    built.menu = bar.makeMenu();
    built.status = bar.makeMenuItem("Nubrio en segundo plano", std::nullopt, "");
    built.status->setEnabled(false);
    built.menu->addItem(built.status);
    built.menu->addItem(bar.makeSeparatorItem());
    const std::pair<const char*, const char*> commands[] = {
        {"Abrir Nubrio", "openWeb"},   {"Ver archivos de esta computadora", "openFiles"},
        {"Ver registros", "openLogs"}, {"Reiniciar procesamiento…", "restart"},
        {"Acerca de Nubrio", "about"}, {"Desinstalar Nubrio…", "uninstall"},
        {"Salir de Nubrio…", "quit"}};
    for (const auto& [title, selector] : commands) built.menu->addItem(bar.makeMenuItem(title, action(selector), ""));
    built.login = bar.makeMenuItem("Abrir al iniciar sesión", action("toggleLogin"), "");
    built.login->setOn(loginOn);
    built.menu->insertItem(built.login, 6);
    return built;
}

}  // namespace nubrio::testing
