/*
 * Builds the status menu from the shared command list. A disabled status line and a separator come
 * first, then each command becomes an item bound to its Nubrio method. The check-marked login item
 * is set aside during the loop and inserted afterwards with the current login-item state.
 */
#include "app/nubrio.h"
#include "app/statusbar/menu_titles.h"
#include "app/texts.h"

namespace nubrio {

std::vector<menu_titles::Command> menu_titles::commands(const platform::Words& words) {
    return {{"openWeb", OpenWeb, &Nubrio::openWeb},
            {"openFiles", texts::openFilesTitle(words), &Nubrio::openFiles},
            {"openLogs", OpenLogs, &Nubrio::openLogs},
            {"restart", Restart, &Nubrio::restart},
            {"toggleLogin", Login, &Nubrio::toggleLogin, true},
            {"about", About, &Nubrio::about},
            {"uninstall", Uninstall, &Nubrio::uninstall},
            {"quit", Quit, &Nubrio::quit}};
}

std::shared_ptr<platform::Menu> Nubrio::makeStatusMenu() {
    platform::StatusBar& bar = platform_.statusBar;
    std::shared_ptr<platform::Menu> menu = bar.makeMenu();

    status = bar.makeMenuItem("Nubrio en segundo plano", std::nullopt, "");
    status->setEnabled(false);
    menu->addItem(status);
    menu->addItem(bar.makeSeparatorItem());

    // The item with a check mark (start at login) is made last and goes in at its place.
    const std::vector<menu_titles::Command> commands = menu_titles::commands(platform_.words);
    const menu_titles::Command* toggle = nullptr;
    for (const menu_titles::Command& command : commands) {
        if (command.toggle) {
            // Points into the local `commands` vector, so it stays valid only until this function
            // returns.
            toggle = &command;
            continue;
        }
        menu->addItem(bar.makeMenuItem(command.title, action(command.selector, command.method), ""));
    }

    // Dereferenced without a check: commands() always holds exactly one entry with toggle set.
    login = bar.makeMenuItem(toggle->title, action(toggle->selector, toggle->method), "");
    login->setOn(platform_.loginItems.status() == platform::LoginItemStatus::Enabled);
    // Index 6 puts the login item back at its place in the list. The status line and separator are
    // 0 and 1, and openWeb, openFiles, openLogs and restart are 2 to 5. Login's position 4 in
    // commands plus those 2 items gives 6.
    menu->insertItem(login, 6);
    return menu;
}

}  // namespace nubrio
