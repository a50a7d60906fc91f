#pragma once
// helpers/pid_reuse run in a pid namespace of its own, where it can hand a pid to an impostor: its
// report, or why it could not run here (no root, no namespaces), for the test to skip.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace nubrio::testing {

struct PidReuseRun {
    bool ran = false;
    std::string output;
};

inline PidReuseRun runPidReuse(const std::string& mode) {
    const std::string command = "unshare --pid --fork --mount-proc " +
                                (std::filesystem::path(NUBRIO_TEST_HELPERS_DIR) / "pid_reuse").string() +
                                (mode.empty() ? "" : " " + mode) + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot start " << command;
        return {};
    }
    PidReuseRun run;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
    const int status = ::pclose(pipe);
    run.ran = !(run.output.rfind("cannot:", 0) == 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 77) ||
                run.output.find("unshare:") != std::string::npos);
    if (run.ran) std::printf("pid reuse: %s", run.output.c_str());
    return run;
}

}  // namespace nubrio::testing
