#pragma once
// The mark that the user was told in this login session that no tray shows the status item: a file
// in $XDG_RUNTIME_DIR, which lives as long as the user's login.
#include <filesystem>
#include <optional>

#include "platform/notifications.h"

namespace nubrio::linux_platform {

class NoTrayMarker final : public platform::SessionMarker {
public:
    // The marker's file; none without a runtime folder.
    static std::optional<std::filesystem::path> path();

    // Made only by the first start of the session that gets here: later ones find it. A folder we
    // cannot write to counts as none.
    Mark make() override;
    void remove() override;
};

}  // namespace nubrio::linux_platform
