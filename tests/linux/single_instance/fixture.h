#pragma once
// What the tests of the single-instance socket share: a temporary home whose private runtime folder
// holds the socket, and a second copy of the program played by another thread.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/linux/single_instance/handover.h"
#include "platform/linux/single_instance/registry.h"
#include "support/spin.h"
#include "support/temp_home.h"

namespace nubrio::testing::single_instance {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nubrio::linux_platform::InstanceRegistry;
using State = InstanceRegistry::State;
namespace handover = nubrio::linux_platform::handover;

inline handover::Message links(std::vector<std::string> list) { return {std::move(list), {}}; }

// Serves only links, as the program does with the links a later copy was started with.
inline void onLinks(InstanceRegistry& holder, std::function<bool(const std::vector<std::string>&)> handler) {
    holder.setHandOverHandler([handler = std::move(handler)](const handover::Message& message) {
        return message.command.empty() && handler(message.links);
    });
}

// Generous: nothing here measures speed.
constexpr auto kDeadline = 30s;

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (saved_)
            setenv(name_, saved_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

inline fs::path makeFolder(const fs::path& path, mode_t mode) {
    fs::create_directories(path);
    chmod(path.c_str(), mode);
    return path;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    nubrio::testing::TempHome home;
    fs::path runtime = makeFolder(home.path() / "run", 0700);
    ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtime.string()};
    // The fallback folder goes under the temporary home too.
    ScopedEnv tmpEnv{"TMPDIR", makeFolder(home.path() / "tmp", 0755).string()};
    fs::path socket = runtime / "app.nubrio.desktop";
};

// Runs `work` on another thread while this one serves the event loop, as a second copy would.
template <typename Work>
auto fromAnotherProcessLikeThread(Work work) {
    std::future<decltype(work())> result = std::async(std::launch::async, work);
    EXPECT_TRUE(spinUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, kDeadline));
    return result.get();
}

}  // namespace nubrio::testing::single_instance
