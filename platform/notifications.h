#pragma once
// Desktop notifications of the program's.
#include <functional>
#include <optional>
#include <string>

namespace nubrio::platform {

class Notifier {
public:
    // The service's id for a notification it took; none when it failed, is missing or did not
    // answer in time (the backend logs why).
    using Sent = std::function<void(std::optional<unsigned> id)>;

    virtual ~Notifier() = default;
    // Sends it without waiting for the service. It takes the place of the earlier notification
    // `replaces` (0: none).
    virtual void send(const std::string& summary, const std::string& body, unsigned replaces, Sent sent) = 0;
};

// A mark that lives as long as the user's login session, so that something is done once per session.
class SessionMarker {
public:
    enum class Mark {
        Made,      // made now: the first in this login session
        WasThere,  // made earlier in this login session
        NoPlace,   // there is nowhere to keep one
    };
    virtual ~SessionMarker() = default;
    virtual Mark make() = 0;
    virtual void remove() = 0;
};

}  // namespace nubrio::platform
