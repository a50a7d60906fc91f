#pragma once
// The registry seen as the platform's single instance, for a copy's first steps.
#include "platform/linux/single_instance/registry.h"
#include "platform/single_instance.h"

namespace nubrio::linux_platform {

class LinuxSingleInstance final : public platform::SingleInstance {
public:
    explicit LinuxSingleInstance(InstanceRegistry& registry) : registry_(registry) {}

    State claim() override;
    State state() const override;
    bool tookOver() const override { return registry_.tookOver(); }
    Failure unusable() const override;
    std::string place() const override;
    bool handOverLinks(const std::vector<std::string>& links) override;
    bool handOverCommand(const std::string& command, Failure& why) override;

private:
    InstanceRegistry& registry_;
};

}  // namespace nubrio::linux_platform
