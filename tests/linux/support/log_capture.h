#pragma once
// What the program's log got while the object lived, when it goes to standard error (no journal runs
// where the tests run).
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/base/program_log.h"

namespace nubrio::testing {

class LogCapture {
public:
    LogCapture() { ::testing::internal::CaptureStderr(); }
    std::string take() {
        linux_platform::program_log::flush(std::chrono::seconds(10));
        return ::testing::internal::GetCapturedStderr();
    }
};

}  // namespace nubrio::testing
