// What hand-overs that open windows may cost, in virtual time: identical ones together are one, a
// handful run at once, the rest are coalesced into one run per refill, and a burst ends in one line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "session/burst_limit.h"

namespace nubrio::session {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Verdict = BurstLimit::Verdict;

// Every arrival and deadline below is an offset from this fixed virtual instant, so each run sees
// the same times.
const BurstLimit::TimePoint kStart{std::chrono::hours(1)};

struct Outcome {
    int runs = 0;  // at once, and releases of what was coalesced
    // Offers answered Joined, that is, repeats of a key that had just come.
    int joined = 0;
    std::vector<std::string> lines;
};

// Offers each request at its time, releases what waits when its time comes, and ends bursts as the
// program's timers would.
Outcome simulate(const std::vector<std::pair<std::chrono::milliseconds, std::string>>& arrivals) {
    BurstLimit limit;
    Outcome outcome;
    // Handles each release and burst end that is due by until, one at a time, and loops because
    // handling one can make another due; it returns only when neither is due.
    auto catchUp = [&](BurstLimit::TimePoint until) {
        for (;;) {
            const std::optional<BurstLimit::TimePoint> release = limit.releaseAt();
            const std::optional<BurstLimit::TimePoint> quiet = limit.quietAt();
            // A due release is taken before the burst's end, and while something waits quietAt has
            // no value anyway, as the last test checks.
            if (release && *release <= until) {
                // release answers true only when something waited and ran.
                if (limit.release(*release)) ++outcome.runs;
                continue;
            }
            if (quiet && *quiet <= until) {
                // The rows expect no line for a burst in which each offer ran at once.
                if (auto line = limit.endBurst(*quiet, "link hand-overs")) outcome.lines.push_back(*line);
                continue;
            }
            return;
        }
    };
    for (const auto& [at, key] : arrivals) {
        // Timers due before this arrival fire first, so the offer meets the state that real timers
        // would have left.
        catchUp(kStart + at);
        switch (limit.offer(key, kStart + at)) {
            case Verdict::Now: ++outcome.runs; break;
            case Verdict::Joined: ++outcome.joined; break;
            // Counted later, in runs, when release returns true.
            case Verdict::Coalesced: break;
        }
    }
    // An hour past the start is long after the latest arrival (59 s), so every pending release and
    // burst end is drained.
    catchUp(kStart + std::chrono::hours(1));
    return outcome;
}

// With distinct false every key is the same link, so later offers can join it; with it true, ?n=i
// makes each key different. For example, arrivals(3, 2500ms, false) gives offsets 0, 2500 and 5000
// ms.
std::vector<std::pair<std::chrono::milliseconds, std::string>> arrivals(int count, std::chrono::milliseconds apart,
                                                                       bool distinct) {
    std::vector<std::pair<std::chrono::milliseconds, std::string>> list;
    for (int i = 0; i < count; ++i)
        list.emplace_back(i * apart, distinct ? "nubrio://connect?n=" + std::to_string(i) : "nubrio://connect");
    return list;
}

TEST(BurstLimit, WhatAFloodOfHandOversOpens) {
    const struct {
        const char* name;
        std::vector<std::pair<std::chrono::milliseconds, std::string>> arrivals;
        int runs, joined;
        bool logged;
    } table[] = {
        {"200 copies of one link within 2 s", arrivals(200, 10ms, false), 1, 199, true},
        {"20 link starts, 100 ms apart", arrivals(20, 100ms, false), 1, 19, true},
        {"200 different links within 2 s: a handful, then one for the rest", arrivals(200, 10ms, true), 5, 0, true},
        {"a different link every second for a minute: the first four, then one per 3 s",
         arrivals(60, 1000ms, true), 4 + 60 / 3, 0, true},
        {"a link every 5 s: each opens", arrivals(10, 5000ms, true), 10, 0, false},
        {"the same link again after a pause: it opens again", arrivals(3, 2500ms, false), 3, 0, false},
        {"four different links at once: all open", arrivals(4, 0ms, true), 4, 0, false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        // simulate builds a fresh BurstLimit, so rows cannot affect each other.
        const Outcome outcome = simulate(row.arrivals);
        EXPECT_EQ(outcome.runs, row.runs);
        EXPECT_EQ(outcome.joined, row.joined);
        EXPECT_EQ(outcome.lines.size(), row.logged ? 1u : 0u) << "one line per burst that dropped anything";
    }
}

TEST(BurstLimit, TheBurstsLineSaysWhatWasJoinedAndCoalesced) {
    auto list = arrivals(6, 10ms, true);
    // Trace: n=0 to n=3 run at once, n=4 and n=5 wait and run together as 1, and this repeat of
    // n=0 at 70 ms joins, which gives the seven in the line.
    list.emplace_back(70ms, "nubrio://connect?n=0");
    const Outcome outcome = simulate(list);
    ASSERT_EQ(outcome.lines.size(), 1u);
    EXPECT_EQ(outcome.lines[0],
              "7 link hand-overs in a burst: 4 ran at once, 2 that came too fast ran as 1, 1 repeated one that had "
              "just come and were joined to it");
}

TEST(BurstLimit, WhatWaitsRunsBeforeANewcomerAndTheBurstEndsOnlyOnceItRan) {
    BurstLimit limit;
    // Four distinct keys at one instant each run at once, and the fifth finds no token left.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(limit.offer("a" + std::to_string(i), kStart), Verdict::Now);
    EXPECT_EQ(limit.offer("waits", kStart), Verdict::Coalesced);
    ASSERT_TRUE(limit.releaseAt());
    EXPECT_EQ(*limit.releaseAt(), kStart + 3s);
    EXPECT_EQ(limit.quietAt(), std::nullopt) << "not over while one waits";
    // Before the release is due, release runs nothing and answers false.
    EXPECT_FALSE(limit.release(kStart + 2s));
    // A token has come back, but the one that waits takes it.
    EXPECT_EQ(limit.offer("newcomer", kStart + 3s), Verdict::Coalesced);
    // At 3 s the waiting key and the newcomer run as one, and nothing is left to release.
    EXPECT_TRUE(limit.release(kStart + 3s));
    EXPECT_EQ(limit.releaseAt(), std::nullopt);
    // The burst's quiet time lies after 4 s, so ending it earlier gives no line.
    EXPECT_EQ(limit.endBurst(kStart + 4s, "x"), std::nullopt) << "before its quiet time";
    // The six are the four that ran at once, the one that waited and the newcomer.
    EXPECT_THAT(limit.endBurst(kStart + 5s, "link hand-overs").value_or(""), HasSubstr("6 link hand-overs"));
    EXPECT_EQ(limit.quietAt(), std::nullopt);
}

}  // namespace
}  // namespace nubrio::session
