#pragma once
// What the user or another copy asks of the program, as the backend's adapters hand it in: a menu's
// command, the program's own work for an idle moment, and the alerts that hold everything back while
// they are open. The desktop layer runs them one at a time (session/request_queue.h).
#include <functional>
#include <string>
#include <vector>

namespace nubrio::platform {

class Requests {
public:
    virtual ~Requests() = default;
    // Runs `run` later, one request at a time, never inside an open alert; a request with the key of
    // one waiting or running joins it. False once the program has begun to end. `links` are what the
    // request would deliver, should the program start anew before it runs.
    virtual bool submit(const std::string& key, std::function<void()> run, std::vector<std::string> links = {}) = 0;
    // The program's own work: never dropped as surplus, and it brings no alert to the front.
    virtual bool submitOwn(const std::string& key, std::function<void()> run) = 0;
    // An alert is open between these two calls. `bringToFront` shows it to the user again.
    virtual void alertOpened(std::function<void()> bringToFront = {}) = 0;
    virtual void alertClosed() = 0;
};

}  // namespace nubrio::platform
