#include "session/dispatch.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

namespace nubrio::session {

// A burst limit on the main queue's timers. The limit counts on a steady time line made of the
// platform's clock, which does not jump with the wall clock.
class Dispatch::Limited {
public:
    // `what` names the requests in the log; `runWaiting` runs what was coalesced, at its release.
    Limited(std::string what, std::function<void()> runWaiting, Program& program, platform::MainQueue& queue,
            platform::Clock& clock)
        : what_(std::move(what)), runWaiting_(std::move(runWaiting)), program_(program), queue_(queue), clock_(clock) {}
    ~Limited() { *alive_ = false; }

    BurstLimit::Verdict offer(const std::string& key) {
        const BurstLimit::Verdict verdict = limit_.offer(key, now());
        arm();
        return verdict;
    }

private:
    BurstLimit::TimePoint now() {
        return BurstLimit::TimePoint(std::chrono::duration_cast<BurstLimit::TimePoint::duration>(
            std::chrono::duration<double>(clock_.now())));
    }

    // One timer for each of the two moments, each set again for the moment as it is when it fires.
    void arm() {
        if (const auto at = limit_.releaseAt(); at && !releaseArmed_) {
            releaseArmed_ = true;
            after(*at, [this] {
                releaseArmed_ = false;
                if (limit_.release(now())) runWaiting_();
                arm();
            });
        }
        if (const auto at = limit_.quietAt(); at && !quietArmed_) {
            quietArmed_ = true;
            after(*at, [this] {
                quietArmed_ = false;
                const auto quiet = limit_.quietAt();
                if (quiet && *quiet > now()) return arm();  // more came meanwhile
                if (std::optional<std::string> line = limit_.endBurst(now(), what_)) program_.log(*line);
                arm();
            });
        }
    }

    // In whole milliseconds, at least one: a timer that fires a hair early is set again for later.
    void after(BurstLimit::TimePoint at, std::function<void()> block) {
        const long long ms = std::max<long long>(1, std::chrono::ceil<std::chrono::milliseconds>(at - now()).count());
        queue_.after(static_cast<double>(ms) / 1000, [alive = alive_, block = std::move(block)] {
            if (*alive) block();
        });
    }

    BurstLimit limit_;
    std::string what_;
    std::function<void()> runWaiting_;
    Program& program_;
    platform::MainQueue& queue_;
    platform::Clock& clock_;
    bool releaseArmed_ = false, quietArmed_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::string linksKey(const std::vector<std::string>& links) {
    std::string key = "links";
    for (const std::string& link : links) key += "\n" + link;
    return key;
}

Dispatch::Dispatch(const Actions& actions, Program& program, platform::MainQueue& queue, platform::Clock& clock,
                   platform::LoginItemService& loginItems)
    : actions_(actions),
      program_(program),
      loginItems_(loginItems),
      linkLimit_(std::make_unique<Limited>(
          "link hand-overs", [this] { submitLinks(std::exchange(waitingLinks_, {})); }, program, queue, clock)),
      folderLimit_(std::make_unique<Limited>(
          "folder commands handed over",
          [this] {
              for (const Action* action : std::exchange(waitingFolderCommands_, {})) run(*action);
          },
          program, queue, clock)) {}

Dispatch::~Dispatch() = default;

bool Dispatch::arrived(const HandOver& handOver) {
    if (program_.terminating()) return false;
    if (!handOver.links.empty()) return linksArrived(handOver.links);
    // A launcher's action: the menu's own command, its confirmation included.
    const Action* action = actions_.named(handOver.command);
    if (!action) return false;
    // Before the launch (the tray icon goes first) there is no menu yet: the action waits for it.
    if (!program_.launched()) {
        program_.afterLaunch([this, action] { run(*action); });
        return true;
    }
    // The others ask first, one alert at a time.
    if (action->opensWindow) return folderCommandArrived(*action);
    return run(*action);
}

bool Dispatch::submitLinks(const std::vector<std::string>& links) {
    return program_.submit(linksKey(links), [this, links] { program_.openLinksNow(links); }, links);
}

bool Dispatch::linksArrived(const std::vector<std::string>& links) {
    switch (linkLimit_->offer(linksKey(links))) {
        case BurstLimit::Verdict::Now: return submitLinks(links);
        case BurstLimit::Verdict::Joined: return true;
        case BurstLimit::Verdict::Coalesced:
            // One request for all of them: the core acts once on its connect links.
            for (const std::string& link : links)
                if (waitingLinks_.size() < kMaxLinks &&
                    std::find(waitingLinks_.begin(), waitingLinks_.end(), link) == waitingLinks_.end())
                    waitingLinks_.push_back(link);
            return true;
    }
    return true;
}

bool Dispatch::folderCommandArrived(const Action& action) {
    switch (folderLimit_->offer(action.id)) {
        case BurstLimit::Verdict::Now: return run(action);
        case BurstLimit::Verdict::Joined: return true;
        case BurstLimit::Verdict::Coalesced:
            if (std::find(waitingFolderCommands_.begin(), waitingFolderCommands_.end(), &action) ==
                waitingFolderCommands_.end())
                waitingFolderCommands_.push_back(&action);
            return true;
    }
    return true;
}

bool Dispatch::run(const Action& action) {
    if (action.state != StateWanted::None) {
        const bool on = loginItems_.status() == platform::LoginItemStatus::Enabled;
        // Already so: nothing changes, and the user still learns the state.
        if (on == (action.state == StateWanted::On)) {
            program_.tellLoginState();
            return true;
        }
    }
    return program_.performMenuCommand(action.selector);
}

void Dispatch::runAfterLaunch(const Action& action) {
    // Starting is what a restart asks for when nothing ran.
    if (action.alone == Alone::StartIsIt) return;
    program_.afterLaunch([this, &action] { run(action); });
}

}  // namespace nubrio::session
