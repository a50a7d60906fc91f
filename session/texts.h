#pragma once
// The desktop layer's texts that a user reads beyond the core's and the command line's.
#include <string>

namespace nubrio::session::texts {

// `nubrio --version`: the bundle's version, when it has one.
inline std::string versionLine(const std::string& version) {
    return version.empty() ? "Nubrio\n" : "Nubrio " + version + "\n";
}

}  // namespace nubrio::session::texts
