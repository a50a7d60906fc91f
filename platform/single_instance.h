#pragma once
// One running copy per user: a copy started later finds the running one and hands it the links it was
// started with, or a command of its menu.
#include <cstddef>
#include <string>
#include <vector>

namespace nubrio::platform {

class SingleInstance {
public:
    enum class State {
        Unclaimed,    // claim() not called yet
        Holder,       // this process is the running copy and takes hand-overs
        OtherCopy,    // another copy runs
        Unavailable,  // nobody can tell whether another copy runs
    };
    // Why a command did not reach the running copy, or why nobody can tell whether one runs.
    enum class Failure {
        Busy,          // it stayed busy with other hand-overs
        Refused,       // it closed without taking it (it may be ending)
        NoAnswer,      // it did not answer in time
        Gone,          // nobody listens any more
        OtherUser,     // the place is another user's
        NotOurs,       // something else is at the place (a file, a datagram socket)
        NoFolder,      // no private folder for it
        Unusable,      // the system refused
    };

    // How many links one hand-over carries at most.
    static constexpr std::size_t kMaxLinks = 16;

    virtual ~SingleInstance() = default;
    virtual State claim() = 0;
    virtual State state() const = 0;
    // Whether this process took the place of the running copy it replaced (an upgrade's start anew).
    virtual bool tookOver() const = 0;
    // Why the state is Unavailable.
    virtual Failure unusable() const = 0;
    // Where copies find each other, as the user may be told it.
    virtual std::string place() const = 0;
    // Hands the links (those that fit one hand-over) to the running copy; true once it took them.
    virtual bool handOverLinks(const std::vector<std::string>& links) = 0;
    // Hands the command to the running copy; true once it took it, `why` otherwise.
    virtual bool handOverCommand(const std::string& command, Failure& why) = 0;
};

}  // namespace nubrio::platform
