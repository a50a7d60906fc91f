// The tray first and its timers in virtual time: the launch waits for a tray to fetch the icon, a
// moment at most; the chores wait until after the icon; where no tray shows the item, the user is told
// once per login session, and the state of start at login where no check mark shows it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/fake_platform.h"
#include "session/texts.h"
#include "session/tray_first.h"

namespace nubrio::session {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Mark = platform::SessionMarker::Mark;

// Stores the callbacks TrayFirst registers instead of running them, so the test decides when the
// first item is made and when the icon is fetched.
class FakeTray final : public platform::TrayWatch {
public:
    void whenFirstItemMade(std::function<void()> made) override { itemMade = std::move(made); }
    bool canShowInTray() override { return canShow; }
    bool shownInTray() override { return shown; }
    // When asks is false, nothing is stored and false is returned; the "no tray there to ask" row
    // expects the launch to be released at 0 s because of this.
    bool whenIconFetched(std::function<void()> then) override {
        if (!asks) return false;
        fetched = std::move(then);
        return true;
    }

    // Runs the callback registered through whenFirstItemMade and leaves itemMade empty. TrayFirst
    // must already have registered it, which happens when Start builds `first`.
    void makeItem() { std::exchange(itemMade, nullptr)(); }

    bool canShow = true, shown = false, asks = true;
    std::function<void()> itemMade, fetched;
};

// Keeps each notice together with its completion callback, so a test can answer later as the
// notification service would.
struct Notification {
    std::string summary, body;
    unsigned replaces;
    platform::Notifier::Sent sent;
};

// Never calls `sent` itself; until a test answers, TrayFirst knows nothing of whether a notice was
// taken.
class FakeNotifier final : public platform::Notifier {
public:
    void send(const std::string& summary, const std::string& body, unsigned replaces, Sent sent) override {
        sentList.push_back({summary, body, replaces, std::move(sent)});
    }
    std::vector<Notification> sentList;
};

// The runtime folder: it outlives a start and lasts the login session.
struct LoginSession {
    // false stands for a login session without a runtime folder: the marker then answers NoPlace
    // at every start.
    bool hasFolder = true;
    // The mark lives in the LoginSession and not in the marker, so it carries over between Start
    // objects made on the same session.
    bool marked = false;
};

class FakeMarker final : public platform::SessionMarker {
public:
    explicit FakeMarker(LoginSession& session) : session_(session) {}
    // The first make in a marked-free session returns Made and sets the mark; later calls return
    // WasThere until remove clears it.
    Mark make() override {
        if (!session_.hasFolder) return Mark::NoPlace;
        if (session_.marked) return Mark::WasThere;
        session_.marked = true;
        return Mark::Made;
    }
    // Clearing the mark lets a later start in the same session send the notice again (see the
    // failed-service case).
    void remove() override { session_.marked = false; }

private:
    LoginSession& session_;
};

// One start of the program, in a login session.
struct Start {
    explicit Start(LoginSession& session) : marker(session) {}
    fake::FakeQueueAndClock time;
    FakeTray tray;
    FakeNotifier notifier;
    FakeMarker marker;
    std::vector<std::string> lines;
    // `first` is declared last on purpose: members are built in declaration order, and its
    // initializer uses time, tray, notifier and marker. Log lines are collected in `lines`.
    TrayFirst first{time, tray, notifier, marker, [this](const std::string& line) { lines.push_back(line); }};
};

TEST(TrayFirst, TheLaunchWaitsForATrayToFetchTheIconAMomentAtMost) {
    const struct {
        const char* name;
        bool asks;
        std::optional<double> fetchedAt;
        double releasedAt;
    } table[] = {
        {"a tray fetches it at once", true, 0.05, 0.05},
        {"no tray fetches it: 200 ms", true, std::nullopt, 0.2},
        {"a tray fetches it late: still 200 ms", true, 0.5, 0.2},
        {"no tray there to ask: at once", false, std::nullopt, 0.0},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        LoginSession session;
        Start start(session);
        start.tray.asks = row.asks;
        // Release times are measured from here, so each row's expected value is relative to the
        // start of the row.
        const double begin = start.time.now();
        std::vector<double> released;
        // The item exists before the hold is asked for. The 200 ms limit is counted from the hold.
        start.tray.makeItem();
        start.first.holdLaunchForIcon([&] { released.push_back(start.time.now() - begin); });
        if (row.fetchedAt) {
            start.time.advance(*row.fetchedAt);
            // In the late row this runs at 0.5 s, after the release at 0.2 s; the size check below
            // shows the late fetch does not release a second time.
            start.tray.fetched();
        }
        // Moves well past every limit, so any pending timer has fired before the release is
        // checked.
        start.time.advance(1);
        ASSERT_EQ(released.size(), 1u) << "released once";
        EXPECT_NEAR(released[0], row.releasedAt, 1e-9);
    }
}

TEST(TrayFirst, ChoresRunOnceTwoSecondsAfterTheFirstStatusItem) {
    LoginSession session;
    Start start(session);
    std::vector<std::string> ran;
    // Registered before any status item exists: 10 s of virtual time pass and it does not run.
    start.first.afterIcon([&] { ran.push_back("entry"); });
    start.time.advance(10);
    EXPECT_THAT(ran, IsEmpty()) << "a chore ran without a status item";

    start.tray.makeItem();
    EXPECT_THAT(ran, IsEmpty()) << "a chore ran on the way to the icon";
    // 1.99 s plus 0.01 s puts the run exactly at the two-second mark after makeItem.
    start.time.advance(1.99);
    EXPECT_THAT(ran, IsEmpty());
    start.time.advance(0.01);
    EXPECT_THAT(ran, ElementsAre("entry"));

    // A chore added once the first ones have run is not run inside afterIcon; it has run by the
    // time 12 more seconds have passed.
    start.first.afterIcon([&] { ran.push_back("later"); });
    EXPECT_THAT(ran, ElementsAre("entry")) << "a chore added after the item ran at once";
    start.time.advance(2);
    start.time.advance(10);
    EXPECT_THAT(ran, ElementsAre("entry", "later"));
}

TEST(TrayFirst, WhereNoTrayShowsTheItemAfterFiveSecondsTheUserIsTold) {
    const struct {
        const char* name;
        bool canShow, shownBy5s, quiet;
        bool told;
    } table[] = {
        {"no tray", true, false, false, true},
        {"a tray shows it in time", true, true, false, false},
        {"the upgraded program, started in place of one that told", true, false, true, false},
        {"no display to show it on (the check, offscreen)", false, false, false, false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        LoginSession session;
        Start start(session);
        start.tray.canShow = row.canShow;
        if (row.quiet) start.first.quietAboutNoTray();
        start.tray.makeItem();
        // At 4.9 s the five-second grace is not over, so nothing may have been sent yet.
        start.time.advance(4.9);
        EXPECT_THAT(start.notifier.sentList, IsEmpty()) << "told before the grace was over";
        // Set before the five-second check fires, so the check sees whether a tray shows the item
        // by then.
        start.tray.shown = row.shownBy5s;
        start.time.advance(60);
        ASSERT_EQ(start.notifier.sentList.size(), row.told ? 1u : 0u);
        if (row.told) {
            EXPECT_EQ(start.notifier.sentList[0].summary, texts::NoTraySummary);
            EXPECT_EQ(start.notifier.sentList[0].body, texts::NoTrayBody);
            EXPECT_EQ(start.notifier.sentList[0].replaces, 0u);
        }
    }
}

// Runs a start with no tray until its notice is due; `taken`: how the service answers it, if asked.
std::vector<std::string> startWithoutTray(LoginSession& session, std::optional<unsigned> answer, int* sent) {
    // Every call builds a new Start on the same session, so only the session mark carries from one
    // start to the next. `sent` adds up across calls.
    Start start(session);
    start.tray.makeItem();
    start.time.advance(10);
    *sent += static_cast<int>(start.notifier.sentList.size());
    // A value is an id the service gave the notice; nullopt is a service that failed or is
    // missing.
    for (Notification& notification : start.notifier.sentList) notification.sent(answer);
    return start.lines;
}

TEST(TrayFirst, TheNoTrayNoticeIsSentOncePerLoginSessionOnceTheServiceTookIt) {
    LoginSession session;
    int sent = 0;
    EXPECT_THAT(startWithoutTray(session, 7u, &sent),
                ElementsAre("no tray shows the status item: the user was told by a notification that the commands "
                            "are in the application menu's entry"));
    // The second start finds the mark (WasThere), sends nothing and logs that the user was told
    // earlier.
    EXPECT_THAT(startWithoutTray(session, 8u, &sent),
                ElementsAre("no tray shows the status item: the user was told so earlier in this login session"));
    EXPECT_EQ(sent, 1);

    // A service that failed or is missing: the next start tries again.
    LoginSession another;
    sent = 0;
    EXPECT_THAT(startWithoutTray(another, std::nullopt, &sent), IsEmpty()) << "the backend logs why not";
    // A notice the service did not take leaves the session unmarked, so the next start sends
    // again, which makes 2 in all.
    EXPECT_FALSE(another.marked);
    startWithoutTray(another, 3u, &sent);
    EXPECT_EQ(sent, 2);
    EXPECT_TRUE(another.marked);

    // Without a runtime folder: at every start.
    LoginSession noFolder{false};
    sent = 0;
    for (int i = 0; i < 3; ++i) startWithoutTray(noFolder, i % 2 ? std::optional<unsigned>(1) : std::nullopt, &sent);
    EXPECT_EQ(sent, 3);
}

TEST(TrayFirst, WhereNoCheckMarkShowsItTheLoginStateIsToldEachReplacingTheLast) {
    LoginSession session;
    Start start(session);
    start.first.tellLoginState(true);
    ASSERT_EQ(start.notifier.sentList.size(), 1u);
    EXPECT_EQ(start.notifier.sentList[0].summary, "Nubrio");
    EXPECT_EQ(start.notifier.sentList[0].body, "Se abrirá al iniciar sesión.");
    EXPECT_EQ(start.notifier.sentList[0].replaces, 0u);
    // Once the service has taken a notice as 41, the next login-state notice replaces 41.
    start.notifier.sentList[0].sent(41u);
    start.first.tellLoginState(false);
    ASSERT_EQ(start.notifier.sentList.size(), 2u);
    EXPECT_EQ(start.notifier.sentList[1].body, "No se abrirá al iniciar sesión.");
    EXPECT_EQ(start.notifier.sentList[1].replaces, 41u);
    start.notifier.sentList[1].sent(std::nullopt);
    start.first.tellLoginState(true);
    // The third notice still replaces 41: a notice that was not taken leaves the last taken id in
    // place.
    EXPECT_EQ(start.notifier.sentList[2].replaces, 41u) << "one the service did not take replaces nothing";

    // Showing the item in a tray, or having no way to show it, each keep these two calls from
    // sending, so the count stays at 3.
    start.tray.shown = true;
    start.first.tellLoginState(false);
    start.tray.shown = false;
    start.tray.canShow = false;
    start.first.tellLoginState(false);
    EXPECT_EQ(start.notifier.sentList.size(), 3u) << "the menu's check mark says it, or nobody is there to tell";
}

}  // namespace
}  // namespace nubrio::session
