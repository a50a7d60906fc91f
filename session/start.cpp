/*
 * Turns the parsed command line into the copy's first decisions. answerAtOnce and answerVersion
 * ask firstStep as if no other copy ran, so they can answer before anything is claimed, and they
 * return nothing for every other step. afterClaim asks decide for the step, given what the claimed
 * instance reports. The copy then hands over and ends, ends with nothing to do, or starts. The
 * start's other settings are filled in only when no ending was chosen.
 */
#include "session/start.h"

#include "session/texts.h"

namespace nubrio::session {

namespace cl = command_line;

std::optional<Ending> answerAtOnce(const cl::CommandLine& line, const cl::Flags& flags, const Actions& actions) {
    // Nothing has been claimed yet, so no other copy is assumed; only the usage and a refusal are
    // answered here.
    switch (const cl::Step step = cl::firstStep(line, actions, false)) {
        case cl::Step::Help: return Ending{*cl::statusOf(step), cl::helpText(flags, actions), false};
        // The refusal goes to standard error and the usage to standard output.
        case cl::Step::Refuse: return Ending{*cl::statusOf(step), cl::refusalLine(flags, actions, line.unknownOption), true};
        default: return std::nullopt;
    }
}

std::optional<Ending> answerVersion(const cl::CommandLine& line, const Actions& actions,
                                    const std::function<std::string()>& version) {
    if (cl::firstStep(line, actions, false) != cl::Step::Version) return std::nullopt;
    return Ending{*cl::statusOf(cl::Step::Version), texts::versionLine(version()), false};
}

namespace {

Start decide(const cl::CommandLine& line, const Actions& actions, platform::SingleInstance& instance) {
    using State = platform::SingleInstance::State;
    const bool otherCopy = instance.state() == State::OtherCopy;
    // Unavailable means the socket could not be looked at, so firstStep is told the copy cannot
    // tell whether another runs.
    const bool canTell = instance.state() != State::Unavailable;
    // With no action of that id, the id itself stands in the failure line.
    const auto flagOf = [&](const std::string& id) {
        const Action* action = actions.named(id);
        return action ? action->flag : id;
    };
    const auto ended = [](cl::Step step, std::string text = {}) {
        Start start;
        // Every ending decided here writes to standard error; those given no text write an empty
        // one.
        start.ending = Ending{*cl::statusOf(step), std::move(text), true};
        return start;
    };
    switch (const cl::Step step = cl::firstStep(line, actions, otherCopy, canTell)) {
        // The running copy runs the menu command itself, its confirmation included.
        case cl::Step::HandOverCommand: {
            // Refused is the reason reported unless handOverCommand sets another.
            platform::SingleInstance::Failure why = platform::SingleInstance::Failure::Refused;
            if (instance.handOverCommand(*line.action, why)) return ended(step);
            return ended(cl::Step::CannotHandOver,
                         cl::handOverFailureLine(flagOf(*line.action), why, instance.place()));
        }
        case cl::Step::CannotHandOver:
            return ended(step, cl::handOverFailureLine(flagOf(*line.action), instance.unusable(), instance.place()));
        case cl::Step::NothingToDo: return ended(step);
        // Not taken: this copy starts, finds the other one and opens the editor itself.
        case cl::Step::HandOverLinks:
            if (instance.handOverLinks(line.links)) return ended(step);
            return {};
        // A launcher's action with no copy running starts without the editor.
        case cl::Step::StartForAction: {
            Start start;
            start.background = true;
            start.action = actions.named(*line.action);
            return start;
        }
        default: return {};
    }
}

}  // namespace

Start afterClaim(const cl::CommandLine& line, const Actions& actions, platform::SingleInstance& instance) {
    Start start = decide(line, actions, instance);
    if (start.ending) return start;
    using State = platform::SingleInstance::State;
    // Only a copy with no other copy running, and not the check, shows the icon.
    start.showsIcon = instance.state() != State::OtherCopy && !line.checkMode;
    start.quietAboutNoTray = instance.tookOver();
    // The check acts on no links, so they are left empty.
    if (!line.checkMode) start.links = line.links;
    start.mayMoveDataFolder = instance.state() == State::Holder && !line.checkMode;
    return start;
}

}  // namespace nubrio::session
