#pragma once
// A copy's first steps, as far as they are decisions: what it answers at once (the usage, a refusal,
// the version), and, once it knows whether another copy runs, whether it hands its action or links
// over and ends, ends with nothing to do, or starts, with or without the editor and with an action
// to run once launched.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/single_instance.h"
#include "session/actions.h"
#include "session/command_line.h"

namespace nubrio::session {

// How the process ends before it runs: its status and the text it writes.
struct Ending {
    int status;
    std::string text;
    bool onStandardError;
    bool operator==(const Ending&) const = default;
};

// Before anything starts (no display, no socket, no file): the usage or a refusal.
std::optional<Ending> answerAtOnce(const command_line::CommandLine& line, const command_line::Flags& flags,
                                   const Actions& actions);
// Once the bundle is known, which holds the version: the version when asked.
// `version` is read only then.
std::optional<Ending> answerVersion(const command_line::CommandLine& line, const Actions& actions,
                                    const std::function<std::string()>& version);

// What a copy does once `instance` has been claimed.
struct Start {
    std::optional<Ending> ending;    // it ends here
    bool background = false;         // it starts without opening the editor
    const Action* action = nullptr;  // to run once launched
    // The tray first, and the launcher's entry after the icon: the copy that runs, not a second copy
    // (which only opens the editor and ends) nor the check (which leaves the desktop as it found it).
    bool showsIcon = false;
    // The user was told once that no tray shows the icon: the upgraded program does not say it again.
    bool quietAboutNoTray = false;
    // The links it acts on itself: the check opens nothing.
    std::vector<std::string> links;
    // Only the copy that holds the instance moves a data folder that another copy's worker could be
    // using; the check moves nothing.
    bool mayMoveDataFolder = false;
};
Start afterClaim(const command_line::CommandLine& line, const Actions& actions, platform::SingleInstance& instance);

}  // namespace nubrio::session
