#pragma once
// What the running copy does with what copies started later hand over (links, a launcher's action)
// and with the action a copy was started for: each runs as a request, one at a time; a login action
// that finds the state already so changes nothing and says the state; what opens a window without
// asking first (links, the folder commands) is limited however fast it comes (burst_limit.h), on the
// main queue's timers and the platform's clock, so that it runs in virtual time too.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/login_items.h"
#include "platform/main_queue.h"
#include "platform/single_instance.h"
#include "session/actions.h"
#include "session/burst_limit.h"

namespace nubrio::session {

// What a hand-over brings: links, or the id of a launcher's action.
struct HandOver {
    std::vector<std::string> links;
    std::string command;
};

class Dispatch {
public:
    // The program the requests run in.
    class Program {
    public:
        virtual ~Program() = default;
        // Whether the program has begun to end: nothing more is taken.
        virtual bool terminating() = 0;
        // Whether the application has launched (the menu exists), and a step for once it has.
        virtual bool launched() = 0;
        virtual void afterLaunch(std::function<void()> step) = 0;
        // One request at a time: runs `run` unless a request with `key` waits or runs (then it joins
        // it); false once termination has begun. `links` go along if the program starts anew first.
        virtual bool submit(const std::string& key, std::function<void()> run, std::vector<std::string> links) = 0;
        // The links reach the application's delegate now.
        virtual bool openLinksNow(const std::vector<std::string>& links) = 0;
        // Runs the menu's command as choosing it would; false when the menu has none.
        virtual bool performMenuCommand(const std::string& selector) = 0;
        // Says the state of start at login where no check mark shows it.
        virtual void tellLoginState() = 0;
        virtual void log(const std::string& line) = 0;
    };

    // How many links one request carries at most: as many as one hand-over.
    static constexpr std::size_t kMaxLinks = platform::SingleInstance::kMaxLinks;

    Dispatch(const Actions& actions, Program& program, platform::MainQueue& queue, platform::Clock& clock,
             platform::LoginItemService& loginItems);
    ~Dispatch();
    Dispatch(const Dispatch&) = delete;
    Dispatch& operator=(const Dispatch&) = delete;

    // A hand-over from a copy started later; true when taken (the sender then ends).
    bool arrived(const HandOver& handOver);
    // This process was started for a launcher's action with no copy running: runs it once launched.
    void runAfterLaunch(const Action& action);
    // The links held back by the limit, for a start anew.
    const std::vector<std::string>& waitingLinks() const { return waitingLinks_; }

private:
    class Limited;

    bool linksArrived(const std::vector<std::string>& links);
    bool submitLinks(const std::vector<std::string>& links);
    bool folderCommandArrived(const Action& action);
    // The menu command of a launcher's action; a login action whose state is already so changes nothing.
    bool run(const Action& action);

    const Actions& actions_;
    Program& program_;
    platform::LoginItemService& loginItems_;
    std::vector<std::string> waitingLinks_;
    std::vector<const Action*> waitingFolderCommands_;
    std::unique_ptr<Limited> linkLimit_, folderLimit_;
};

// The same links again while they wait (or while their alert is open) are one request.
std::string linksKey(const std::vector<std::string>& links);

}  // namespace nubrio::session
