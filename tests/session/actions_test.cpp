// The launcher's actions are the menu's commands below "Abrir Nubrio", in its order and with its
// titles: start at login as its two changes, each asking for a state; what each does without a copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/statusbar/menu_titles.h"
#include "session/actions.h"
#include "words.h"

namespace nubrio::session {
namespace {

// The titles checked below come from these test words through menu_titles::commands, so a change
// in those words shows up here as a title mismatch.
const platform::Words kWords = testing::desktopWords();

// Each row is compared by index, so the table's order is the menu's order: moving a command fails
// here even if every field is right. Both login rows share the selector "toggleLogin" and differ
// only in the state they ask for.
TEST(Actions, AreTheMenusCommandsBelowOpenNubrioInItsOrder) {
    const Actions actions(menu_titles::commands(kWords));
    const struct {
        const char *id, *flag, *selector, *title;
        StateWanted state;
        Alone alone;
        bool opensWindow;
    } expected[] = {
        {"openfiles", "--open-files", "openFiles", "Ver archivos de esta computadora", StateWanted::None,
         Alone::StartAndRun, true},
        {"openlogs", "--open-logs", "openLogs", "Ver registros", StateWanted::None, Alone::StartAndRun, true},
        {"restart", "--restart", "restart", "Reiniciar procesamiento…", StateWanted::None, Alone::StartIsIt, false},
        {"loginon", "--login-on", "toggleLogin", "Abrir al iniciar sesión: activar", StateWanted::On,
         Alone::StartAndRun, false},
        {"loginoff", "--login-off", "toggleLogin", "Abrir al iniciar sesión: desactivar", StateWanted::Off,
         Alone::StartAndRun, false},
        {"about", "--about", "about", "Acerca de Nubrio", StateWanted::None, Alone::StartAndRun, false},
        {"uninstall", "--uninstall", "uninstall", "Desinstalar Nubrio…", StateWanted::None, Alone::StartAndRun, false},
        {"quit", "--quit", "quit", "Salir de Nubrio…", StateWanted::None, Alone::Nothing, false},
    };
    // An assertion rather than an expectation, so a wrong count stops the test before the loop
    // indexes past the end of all().
    ASSERT_EQ(actions.all().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const Action& action = actions.all()[i];
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(action.id, expected[i].id);
        EXPECT_EQ(action.flag, expected[i].flag);
        EXPECT_EQ(action.selector, expected[i].selector);
        EXPECT_EQ(action.title, expected[i].title);
        EXPECT_EQ(action.state, expected[i].state);
        EXPECT_EQ(action.alone, expected[i].alone);
        EXPECT_EQ(action.opensWindow, expected[i].opensWindow);
        // The launcher's list keeps the same order as all() and carries only the id, flag and
        // title.
        EXPECT_EQ(actions.forLauncher()[i],
                  (platform::LauncherAction{expected[i].id, expected[i].flag, expected[i].title}));
    }
}

TEST(Actions, EachIsFoundByItsName) {
    const Actions actions(menu_titles::commands(kWords));
    // The comparison is of addresses: named must hand back the very element held in all(), not an
    // equal one.
    for (const Action& action : actions.all()) EXPECT_EQ(actions.named(action.id), &action);
    // Lookup is by id alone, and an empty or unknown name gives null.
    EXPECT_EQ(actions.named("toggleLogin"), nullptr) << "a selector is not an action's name";
    EXPECT_EQ(actions.named("openweb"), nullptr) << "opening the editor is the start itself";
    EXPECT_EQ(actions.named(""), nullptr);
}

}  // namespace
}  // namespace nubrio::session
