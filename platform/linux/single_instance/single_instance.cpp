/*
 * Presents the instance registry through the platform's single-instance interface: calls go
 * straight to the registry, and its states, reasons for being unusable and delivery outcomes are
 * translated into the platform's enums. Links are trimmed to what one message can carry before
 * they are handed over.
 */
#include "platform/linux/single_instance/single_instance.h"

namespace nubrio::linux_platform {

namespace {

// A value outside the four listed cases also ends as Unavailable, through the return after the
// switch.
platform::SingleInstance::State stateOf(InstanceRegistry::State state) {
    using State = platform::SingleInstance::State;
    switch (state) {
        case InstanceRegistry::State::Unclaimed: return State::Unclaimed;
        case InstanceRegistry::State::Holder: return State::Holder;
        case InstanceRegistry::State::OtherCopy: return State::OtherCopy;
        case InstanceRegistry::State::Unavailable: break;
    }
    return State::Unavailable;
}

}  // namespace

platform::SingleInstance::State LinuxSingleInstance::claim() { return stateOf(registry_.claim()); }

platform::SingleInstance::State LinuxSingleInstance::state() const { return stateOf(registry_.state()); }

// None and Failed both become the generic Unusable; a path holding something other than a stream
// socket is reported as NotOurs.
platform::SingleInstance::Failure LinuxSingleInstance::unusable() const {
    switch (registry_.unusable()) {
        case InstanceRegistry::Unusable::NoFolder: return Failure::NoFolder;
        case InstanceRegistry::Unusable::WrongKind: return Failure::NotOurs;
        case InstanceRegistry::Unusable::OtherUser: return Failure::OtherUser;
        case InstanceRegistry::Unusable::Busy: return Failure::Busy;
        case InstanceRegistry::Unusable::None:
        case InstanceRegistry::Unusable::Failed: break;
    }
    return Failure::Unusable;
}

// Empty when the registry has no socket path, as when no private folder was found.
std::string LinuxSingleInstance::place() const {
    return registry_.socketPath() ? registry_.socketPath()->string() : "";
}

// Only the leading links that fit one message go; with none left (for example an empty list)
// nothing is sent and the result is false.
bool LinuxSingleInstance::handOverLinks(const std::vector<std::string>& links) {
    const std::vector<std::string> part = handover::linksThatFit(links);
    return !part.empty() && registry_.handOver({part, {}});
}

// `why` is written only when the hand-over fails. When there is no other copy, or the command does
// not encode, handOver reports Unreachable, which becomes Gone.
bool LinuxSingleInstance::handOverCommand(const std::string& command, Failure& why) {
    instance_socket::Delivery outcome = instance_socket::Delivery::NotTaken;
    if (registry_.handOver({{}, command}, &outcome)) return true;
    using instance_socket::Delivery;
    switch (outcome) {
        case Delivery::Busy: why = Failure::Busy; break;
        case Delivery::NoAnswer: why = Failure::NoAnswer; break;
        case Delivery::Unreachable: why = Failure::Gone; break;
        case Delivery::NotOurs: why = Failure::OtherUser; break;
        case Delivery::Taken:
        case Delivery::NotTaken: why = Failure::Refused; break;
    }
    return false;
}

}  // namespace nubrio::linux_platform
