/*
 * A token bucket: tokens_ starts at burst, regains one per refill up to burst, and each request
 * run at once spends one. offer() refills and forgets stale keys before judging; release() lets
 * the one waiting request through once a token is back.
 */
#include "session/burst_limit.h"

#include <algorithm>

namespace nubrio::session {

BurstLimit::BurstLimit() : BurstLimit(Policy{}) {}

BurstLimit::BurstLimit(Policy policy) : policy_(policy), tokens_(policy.burst) {}

void BurstLimit::refill(TimePoint now) {
    if (!started_) {
        started_ = true;
        refilled_ = now;
        return;
    }
    if (now <= refilled_) return;
    // E.g. 1.5 s after the last refill, at 3000 ms per token, earns 0.5 token.
    const double earned = std::chrono::duration<double>(now - refilled_) / policy_.refill;
    tokens_ = std::min<double>(policy_.burst, tokens_ + earned);
    refilled_ = now;
}

BurstLimit::Verdict BurstLimit::offer(const std::string& key, TimePoint now) {
    refill(now);
    std::erase_if(recent_, [&](const auto& entry) { return now - entry.second >= policy_.together; });
    ++arrived_;
    lastArrival_ = now;
    if (auto found = recent_.find(key); found != recent_.end()) {
        // A repeat refreshes the time, so a key repeated every 1.5 s keeps joining and never
        // spends a token.
        found->second = now;
        ++joined_;
        return Verdict::Joined;
    }
    if (recent_.size() >= kMaxRecent)
        recent_.erase(std::min_element(recent_.begin(), recent_.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; }));
    recent_.emplace(key, now);
    // What waits goes first: a new request may not overtake it.
    if (!waiting_ && tokens_ >= 1) {
        tokens_ -= 1;
        ++ranAtOnce_;
        return Verdict::Now;
    }
    // While something waits, every new key coalesces into it, even once tokens have grown back.
    waiting_ = true;
    ++coalesced_;
    return Verdict::Coalesced;
}

std::optional<BurstLimit::TimePoint> BurstLimit::releaseAt() const {
    if (!waiting_) return std::nullopt;
    // Later offers can refill past one token while waiting; that refill time has already passed,
    // so the caller releases at once.
    if (tokens_ >= 1) return refilled_;
    // E.g. four keys at 0 s empty the bucket; a fifth at 0.5 s finds 0.167 tokens and waits, and
    // (1 − 0.167) × 3 s puts the release at 3.0 s.
    const auto missing = std::chrono::duration<double>((1 - tokens_) * policy_.refill);
    return refilled_ + std::chrono::ceil<std::chrono::milliseconds>(missing);
}

bool BurstLimit::release(TimePoint now) {
    refill(now);
    // Rounding may leave a hair short of a whole token at the release's time.
    if (!waiting_ || tokens_ < 1 - 1e-6) return false;
    tokens_ = std::max(0.0, tokens_ - 1);
    waiting_ = false;
    ++releases_;
    return true;
}

std::optional<BurstLimit::TimePoint> BurstLimit::quietAt() const {
    if (!lastArrival_ || waiting_) return std::nullopt;
    return *lastArrival_ + policy_.together;
}

std::optional<std::string> BurstLimit::endBurst(TimePoint now, const std::string& what) {
    const std::optional<TimePoint> quiet = quietAt();
    if (!quiet || now < *quiet) return std::nullopt;
    std::optional<std::string> line;
    if (joined_ > 0 || coalesced_ > 0)
        line = std::to_string(arrived_) + " " + what + " in a burst: " + std::to_string(ranAtOnce_) +
               " ran at once, " + std::to_string(coalesced_) + " that came too fast ran as " +
               std::to_string(releases_) + ", " + std::to_string(joined_) +
               " repeated one that had just come and were joined to it";
    // quietAt() stays empty until the next offer; tokens and recent keys carry over into the next
    // burst.
    lastArrival_.reset();
    arrived_ = ranAtOnce_ = joined_ = coalesced_ = releases_ = 0;
    return line;
}

}  // namespace nubrio::session
