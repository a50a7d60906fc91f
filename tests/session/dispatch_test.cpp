// What the running copy does with hand-overs, in virtual time: links and the folder commands limited
// however fast they come, a login action that finds the state already so, an action that comes before
// the menu exists, and the action a copy was started for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/statusbar/menu_titles.h"
#include "core/fake_platform.h"
#include "session/dispatch.h"
#include "words.h"

namespace nubrio::session {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Links = std::vector<std::string>;

// The program the requests run in, recording what reached it. Each request runs as it is submitted:
// one at a time and the joining of repeats are the request queue's, tested with it.
class FakeProgram final : public Dispatch::Program {
public:
    // Setting ending makes Dispatch refuse every hand-over, as the last fixture test shows.
    bool terminating() override { return ending; }
    // Starts true, so most tests run as if the menu already exists.
    bool launched() override { return hasLaunched; }
    void afterLaunch(std::function<void()> step) override { afterLaunchSteps.push_back(std::move(step)); }
    // Records the key, runs the request at once, ignores the links it carries and always accepts
    // it, so the keys Dispatch builds can be checked directly.
    bool submit(const std::string& key, std::function<void()> run, std::vector<std::string>) override {
        keys.push_back(key);
        run();
        return true;
    }
    // One entry per request, so opened.size() counts requests and not links.
    bool openLinksNow(const std::vector<std::string>& links) override {
        opened.push_back(links);
        return true;
    }
    // Records the menu selector, which differs from the id a hand-over names: openfiles performs
    // openFiles.
    bool performMenuCommand(const std::string& selector) override {
        performed.push_back(selector);
        return true;
    }
    // Counted when a login action finds the state already so.
    void tellLoginState() override { ++toldLoginState; }
    void log(const std::string& line) override { lines.push_back(line); }

    // Marks launched before running the held steps; exchange empties the list first, so a step
    // that calls afterLaunch again is kept for a later launch rather than changing the list being
    // walked.
    void launch() {
        hasLaunched = true;
        for (auto& step : std::exchange(afterLaunchSteps, {})) step();
    }

    bool ending = false, hasLaunched = true;
    std::vector<std::function<void()>> afterLaunchSteps;
    std::vector<std::string> keys;
    std::vector<Links> opened;
    std::vector<std::string> performed;
    int toldLoginState = 0;
    std::vector<std::string> lines;
};

// dispatch is declared last, so it is built after the fakes it refers to and destroyed before
// them; the one FakeQueueAndClock is passed for two of its parameters.
class DispatchTest : public ::testing::Test {
protected:
    Actions actions{menu_titles::commands(testing::desktopWords())};
    fake::FakeQueueAndClock time;
    fake::FakeLoginItems loginItems;
    FakeProgram program;
    Dispatch dispatch{actions, program, time, time, loginItems};

    bool links(const Links& links) { return dispatch.arrived({links, {}}); }
    bool command(const std::string& id) { return dispatch.arrived({{}, id}); }
};

TEST_F(DispatchTest, AFloodOfTheSameLinkOpensItOnceAndEndsInOneLine) {
    for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(links({"nubrio://connect"}));
        // At 10 ms apart, the 200 fall within 2 s, so each repeat joins the first.
        time.advance(0.01);
    }
    time.advance(60);
    EXPECT_EQ(program.opened, (std::vector<Links>{{"nubrio://connect"}}));
    EXPECT_THAT(program.lines, ElementsAre("200 link hand-overs in a burst: 1 ran at once, 0 that came too fast ran "
                                           "as 0, 199 repeated one that had just come and were joined to it"));
    EXPECT_EQ(time.pendingTimers(), 0u) << "nothing is left running once the burst is over";
}

// A handful at once; the rest wait for the next token and go as one request, at most as many links
// as one request carries, each once.
TEST_F(DispatchTest, DifferentLinksTooFastAreCoalescedIntoOneRequestAtTheRelease) {
    // i % 30 gives 30 distinct links, n=0 to n=29, and then n=0 to n=9 again: 4 run at once, the
    // other 26 distinct ones are coalesced, and the last 10 are repeats.
    for (int i = 0; i < 40; ++i) links({"nubrio://connect?n=" + std::to_string(i % 30)});
    EXPECT_EQ(program.opened.size(), 4u);
    EXPECT_EQ(dispatch.waitingLinks().size(), Dispatch::kMaxLinks) << "held back for a start anew too";
    // The release comes 3 s after the first offers, so nothing runs at 2.9 s and the coalesced
    // request runs by 3.1 s.
    time.advance(2.9);
    EXPECT_EQ(program.opened.size(), 4u) << "not before a token came back";
    time.advance(0.2);
    ASSERT_EQ(program.opened.size(), 5u);
    EXPECT_EQ(program.opened[4].size(), Dispatch::kMaxLinks);
    // The coalesced request starts with n=4, the first link that found no token.
    EXPECT_EQ(program.opened[4].front(), "nubrio://connect?n=4");
    EXPECT_THAT(dispatch.waitingLinks(), IsEmpty());
    time.advance(10);
    ASSERT_EQ(program.lines.size(), 1u);
    EXPECT_THAT(program.lines[0], HasSubstr("40 link hand-overs in a burst: 4 ran at once, 26 that came too fast ran as 1"));
    // For one link, the key is links, a newline and the link.
    EXPECT_EQ(program.keys[0], "links\nnubrio://connect?n=0") << "the request's key: the same links are one request";
}

TEST_F(DispatchTest, FolderCommandsChosenAgainAndAgainOpenOneWindow) {
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(command(i % 2 ? "openlogs" : "openfiles"));
    time.advance(1.9);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(command(i % 2 ? "openlogs" : "openfiles"));
    EXPECT_THAT(program.performed, ElementsAre("openFiles", "openLogs")) << "the same command within 2 s is one";
    // At 4.4 s after the first command, the burst has ended with one line that counts all 20.
    time.advance(2.5);
    EXPECT_THAT(program.lines, ElementsAre(HasSubstr("20 folder commands handed over in a burst")));
    EXPECT_TRUE(command("openfiles"));
    EXPECT_THAT(program.performed, ElementsAre("openFiles", "openLogs", "openFiles")) << "after a pause it opens again";
    // The others are not limited: each asks first, in its alert.
    for (int i = 0; i < 3; ++i) command("about");
    EXPECT_THAT(program.performed, ElementsAre("openFiles", "openLogs", "openFiles", "about", "about", "about"));
}

TEST_F(DispatchTest, ALoginActionThatFindsTheStateSoChangesNothingAndSaysIt) {
    using platform::LoginItemStatus;
    // A login action toggles only when the status differs from what it asks; RequiresApproval
    // counts as not on, so loginon still toggles.
    const struct {
        const char* id;
        LoginItemStatus status;
        bool toggles;
    } table[] = {
        {"loginon", LoginItemStatus::NotRegistered, true},  {"loginon", LoginItemStatus::Enabled, false},
        {"loginoff", LoginItemStatus::Enabled, true},       {"loginoff", LoginItemStatus::NotRegistered, false},
        {"loginoff", LoginItemStatus::NotFound, false},     {"loginon", LoginItemStatus::RequiresApproval, true},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.id) + " at status " + std::to_string(static_cast<int>(row.status)));
        // A fresh program and Dispatch for each row, so no earlier row's hand-over is limited or
        // joined; time and loginItems are shared.
        FakeProgram fresh;
        Dispatch dispatching(actions, fresh, time, time, loginItems);
        loginItems.current = row.status;
        EXPECT_TRUE(dispatching.arrived({{}, row.id}));
        EXPECT_EQ(fresh.performed, row.toggles ? std::vector<std::string>{"toggleLogin"} : std::vector<std::string>{});
        // Exactly one of the two happens: a toggle, or telling the state.
        EXPECT_EQ(fresh.toldLoginState, row.toggles ? 0 : 1);
    }
}

TEST_F(DispatchTest, AnActionBeforeTheMenuExistsWaitsForTheLaunch) {
    program.hasLaunched = false;
    EXPECT_TRUE(command("about"));
    EXPECT_TRUE(command("openlogs"));
    EXPECT_THAT(program.performed, IsEmpty());
    program.launch();
    EXPECT_THAT(program.performed, ElementsAre("about", "openLogs"));
}

TEST_F(DispatchTest, NothingIsTakenOnceTheProgramEndsNorAnUnknownCommand) {
    // Hand-overs name actions by id, so a selector such as toggleLogin, or an unknown id, is
    // refused with false.
    EXPECT_FALSE(command("toggleLogin")) << "a selector is not an action's name";
    EXPECT_FALSE(command("openweb"));
    // Once the program is ending, links and commands alike are refused, and nothing reaches it.
    program.ending = true;
    EXPECT_FALSE(command("about"));
    EXPECT_FALSE(links({"nubrio://connect"}));
    EXPECT_THAT(program.performed, IsEmpty());
    EXPECT_THAT(program.opened, IsEmpty());
}

// A copy started for an action while none ran: the action once launched; a restart is the start itself.
TEST_F(DispatchTest, TheActionACopyWasStartedForRunsOnceLaunchedButARestartIsTheStart) {
    program.hasLaunched = false;
    // Restart holds no step, since starting the copy is the restart.
    dispatch.runAfterLaunch(*actions.named("restart"));
    EXPECT_THAT(program.afterLaunchSteps, IsEmpty());
    dispatch.runAfterLaunch(*actions.named("uninstall"));
    loginItems.current = platform::LoginItemStatus::Enabled;
    // The status is already Enabled, so loginon tells the state instead of toggling, and only
    // uninstall is performed.
    dispatch.runAfterLaunch(*actions.named("loginon"));
    program.launch();
    EXPECT_THAT(program.performed, ElementsAre("uninstall"));
    EXPECT_EQ(program.toldLoginState, 1);
}

TEST(DispatchLifetime, TimersThatFireAfterTheDispatchIsGoneDoNothing) {
    Actions actions(menu_titles::commands(testing::desktopWords()));
    fake::FakeQueueAndClock time;
    fake::FakeLoginItems loginItems;
    FakeProgram program;
    {
        Dispatch dispatch(actions, program, time, time, loginItems);
        // Four distinct links run at once, and four wait for a release timer that fires only after
        // the Dispatch is destroyed.
        for (int i = 0; i < 8; ++i) dispatch.arrived({{"nubrio://connect?n=" + std::to_string(i)}, {}});
    }
    time.advance(60);
    // The timer finds the Dispatch gone: nothing more opens, and no burst line is written.
    EXPECT_EQ(program.opened.size(), 4u);
    EXPECT_THAT(program.lines, IsEmpty());
}

}  // namespace
}  // namespace nubrio::session
