// One request at a time, in virtual time: what the user or another copy asks runs later, alone, never
// inside an open alert; repeats join, a flood is bounded, and an alert in the way comes to the front.
// An alert is modal here as on a desktop: its own loop turns the main queue until it is answered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../core/fake_platform.h"
#include "session/request_queue.h"

namespace nubrio::session {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RequestQueueTest : public ::testing::Test {
protected:
    // A request that notes its name when it runs, and whether it ran inside another one or an alert.
    std::function<void()> note(const std::string& name) {
        return [this, name] {
            if (running_ > 0 || alertsOpen_ > 0) ranInside.push_back(name);
            ran.push_back(name);
        };
    }
    bool submit(const std::string& key, std::vector<std::string> links = {}) {
        return requests.submit(key, note(key), std::move(links));
    }

    // Opens an alert, does `whileOpen` from inside its loop, turns the main queue and `seconds` of
    // virtual time as the alert waits for the user, and closes it. `fronts` counts its fronts.
    void modal(const std::function<void()>& whileOpen, int* fronts = nullptr, double seconds = 60) {
        ++alertsOpen_;
        requests.alertOpened([fronts] {
            if (fronts) ++*fronts;
        });
        if (whileOpen) whileOpen();
        queue.advance(seconds);
        --alertsOpen_;
        requests.alertClosed();
    }
    // A request whose run opens an alert, as a menu's confirmation does.
    std::function<void()> asking(const std::string& name, std::function<void()> whileOpen, int* fronts = nullptr) {
        return [this, name, whileOpen = std::move(whileOpen), fronts] {
            ran.push_back(name);
            ++running_;
            modal(whileOpen, fronts);
            --running_;
        };
    }

    fake::FakeQueueAndClock queue;
    bool terminating = false;
    std::vector<std::string> lines;
    RequestQueue requests{queue, [this] { return terminating; }, [this](const std::string& line) { lines.push_back(line); }};
    std::vector<std::string> ran, ranInside;

private:
    int running_ = 0, alertsOpen_ = 0;
};

TEST_F(RequestQueueTest, RequestsRunLaterOneAtATimeInTheirOrder) {
    requests.submit("a", [this] {
        ran.push_back("a");
        // Asked while `a` runs, which then turns the main queue (as a wait for a process may): after
        // it, not inside it.
        submit("c");
        queue.advance(10);
        EXPECT_THAT(ran, ElementsAre("a"));
    });
    EXPECT_TRUE(submit("b"));
    EXPECT_THAT(ran, IsEmpty()) << "ran inside the one that asked";
    queue.runUntilIdle();
    EXPECT_THAT(ran, ElementsAre("a", "b", "c"));
    EXPECT_THAT(ranInside, IsEmpty());
    EXPECT_EQ(requests.waiting(), 0u);
}

TEST_F(RequestQueueTest, ARepeatJoinsTheRequestWaitingOrRunningButNotOneThatEnded) {
    int runs = 0;
    const std::function<void()> restart = [&] {
        ++runs;
        // The launcher's restart chosen again while its confirmation is open.
        EXPECT_TRUE(requests.submit("command restart", [&] { ++runs; }));
    };
    EXPECT_TRUE(requests.submit("command restart", restart));
    EXPECT_TRUE(requests.submit("command restart", restart)) << "while it waits";
    queue.runUntilIdle();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(requests.submit("command restart", restart)) << "after it ended";
    queue.runUntilIdle();
    EXPECT_EQ(runs, 2);
}

TEST_F(RequestQueueTest, NothingRunsInsideAnOpenAlertNotEvenTheProgramsOwnWork) {
    int fronts = 0;
    requests.submit("command restart", asking("restart", [&] {
                        submit("command about");
                        requests.submitOwn("idle 1", note("idle 1"));
                        submit("links\nnubrio://connect");
                        // An alert inside the alert: still nothing, until both are closed.
                        modal([&] { submit("command quit"); });
                        EXPECT_THAT(ran, ElementsAre("restart"));
                    }, &fronts));
    queue.runUntilIdle();
    EXPECT_THAT(ran, ElementsAre("restart", "command about", "idle 1", "links\nnubrio://connect", "command quit"));
    EXPECT_THAT(ranInside, IsEmpty()) << "a request ran inside an open alert";

    // An alert of the program's own, opened outside any request (from a timer, at the launch).
    ran.clear();
    modal([&] {
        submit("command about");
        requests.submitOwn("idle 2", note("idle 2"));
    });
    EXPECT_THAT(ran, IsEmpty()) << "ran inside the program's own alert";
    queue.runUntilIdle();
    EXPECT_THAT(ran, ElementsAre("command about", "idle 2"));
    EXPECT_THAT(ranInside, IsEmpty());
}

TEST_F(RequestQueueTest, ARequestWhileAnAlertIsOpenBringsTheInnermostToTheFrontOncePerTurn) {
    int outer = 0, inner = 0, afterSubmit = -1, afterFlood = -1, afterOwn = -1, afterLater = -1;
    modal([&] {
        modal([&] {
            // A flood in one turn of the main queue: one front, for the alert opened last, and
            // only once the hand-over that asked has been answered.
            for (int i = 0; i < 100; ++i) submit(i % 2 ? "command about" : "links\nnubrio://connect/" + std::to_string(i));
            afterSubmit = inner;
            queue.runUntilIdle();
            afterFlood = inner;
            requests.submitOwn("idle", [] {});
            queue.runUntilIdle();
            afterOwn = inner;
            submit("command restart");
            queue.runUntilIdle();
            afterLater = inner;
        }, &inner);
        submit("command about");
    }, &outer);
    EXPECT_EQ(afterSubmit, 0) << "brought to the front inside the request's own submit";
    EXPECT_EQ(afterFlood, 1);
    EXPECT_EQ(afterOwn, 1) << "the program's own work brought the alert to the front";
    EXPECT_EQ(afterLater, 2) << "a request in a later turn brings it again";
    EXPECT_EQ(inner, 2);
    EXPECT_EQ(outer, 1) << "once the inner alert closed, the outer one is in the way";
}

TEST_F(RequestQueueTest, SurplusBeyondTheBoundIsDroppedWithOneLinePerFlood) {
    const std::size_t flood = RequestQueue::kMaxWaiting + 20;
    std::vector<std::string> expected;
    modal([&] {
        for (std::size_t i = 0; i < flood; ++i) {
            const std::string key = "links\nnubrio://connect/" + std::to_string(i);
            EXPECT_TRUE(submit(key)) << "a dropped request is taken all the same";
            if (i < RequestQueue::kMaxWaiting) expected.push_back(key);
        }
        EXPECT_EQ(requests.waiting(), RequestQueue::kMaxWaiting);
        // The program's own work is never surplus.
        EXPECT_TRUE(requests.submitOwn("idle", note("idle")));
        EXPECT_EQ(requests.waiting(), RequestQueue::kMaxWaiting + 1);
    });
    expected.push_back("idle");
    queue.runUntilIdle();
    EXPECT_EQ(ran, expected);
    EXPECT_THAT(lines, ElementsAre("too many requests at once: the surplus is dropped"));

    // Room again, then another flood: another line.
    modal([&] {
        for (std::size_t i = 0; i < flood; ++i) submit("command " + std::to_string(i));
    });
    queue.runUntilIdle();
    EXPECT_EQ(lines.size(), 2u);
}

TEST_F(RequestQueueTest, NothingIsTakenOrRunOnceTerminationHasBegun) {
    enum class Began { BeforeTheRequest, WhileItWaited, WhileItWaitedBehindAnAlert };
    for (const Began began : {Began::BeforeTheRequest, Began::WhileItWaited, Began::WhileItWaitedBehindAnAlert}) {
        SCOPED_TRACE(static_cast<int>(began));
        ran.clear();
        terminating = began == Began::BeforeTheRequest;
        switch (began) {
            case Began::BeforeTheRequest:
                EXPECT_FALSE(submit("command about"));
                EXPECT_FALSE(requests.submitOwn("idle", note("idle")));
                break;
            case Began::WhileItWaited:
                EXPECT_TRUE(submit("command about"));
                terminating = true;
                break;
            case Began::WhileItWaitedBehindAnAlert:
                modal([&] {
                    EXPECT_TRUE(submit("command about"));
                    terminating = true;
                });
                break;
        }
        queue.runUntilIdle();
        EXPECT_THAT(ran, IsEmpty());
        EXPECT_EQ(requests.waiting(), 0u);
    }
}

TEST_F(RequestQueueTest, TheWaitingLinksAreThoseOfTheWaitingRequestsInTheirOrder) {
    std::vector<std::string> whileRunning;
    requests.submit("first", [&] { whileRunning = requests.waitingLinks(); }, {"nubrio://connect/0"});
    submit("links\nnubrio://connect/1\nnubrio://connect/2", {"nubrio://connect/1", "nubrio://connect/2"});
    submit("command about");
    requests.submitOwn("idle", [] {});
    submit("links\nnubrio://connect/1\nnubrio://connect/2", {"nubrio://connect/1", "nubrio://connect/2"});
    submit("links\nnubrio://connect/3", {"nubrio://connect/3"});
    EXPECT_THAT(requests.waitingLinks(), ElementsAre("nubrio://connect/0", "nubrio://connect/1", "nubrio://connect/2",
                                                     "nubrio://connect/3"));
    queue.runUntilIdle();
    EXPECT_THAT(whileRunning, ElementsAre("nubrio://connect/1", "nubrio://connect/2", "nubrio://connect/3"))
        << "the running request's links are no longer waiting";
    EXPECT_THAT(requests.waitingLinks(), IsEmpty());
}

// Its blocks on the main queue outlive it; they must reach neither it nor what takes its place.
TEST(RequestQueue, AQueueGoneBeforeItsTurnLeavesNothingBehindOnTheMainQueue) {
    fake::FakeQueueAndClock queue;
    int ran = 0, fronts = 0;
    std::optional<RequestQueue> requests(std::in_place, queue);
    requests->submit("a", [&] { ++ran; });
    requests->alertOpened([&] { ++fronts; });
    requests->submit("b", [&] { ++ran; });
    requests.reset();
    requests.emplace(queue);
    requests->alertOpened([&] { ++fronts; });
    queue.runUntilIdle();
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(fronts, 0);
}

}  // namespace
}  // namespace nubrio::session
