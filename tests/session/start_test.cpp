// A copy's first steps with the single instance faked: what it answers at once, and once it knows
// whether another copy runs, what it hands over, how it ends, or how it starts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/check_mode.h"
#include "app/launch_flags.h"
#include "app/statusbar/menu_titles.h"
#include "session/start.h"
#include "words.h"

namespace nubrio::session {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using State = platform::SingleInstance::State;
using Failure = platform::SingleInstance::Failure;

// The two launch flags every test command line is parsed with, besides the options the actions
// themselves supply.
const command_line::Flags kFlags{check_mode::Flag, launch_flags::Background};

// A scripted single instance. claim and state both report state_ unchanged, so a test chooses
// Holder, OtherCopy or Unavailable before the call. The two hand-over methods record every call
// and succeed or refuse according to `takes`.
class FakeInstance final : public platform::SingleInstance {
public:
    State claim() override { return state_; }
    State state() const override { return state_; }
    bool tookOver() const override { return tookOver_; }
    Failure unusable() const override { return unusable_; }
    // The place is fixed so the Unavailable test can check that the message names it.
    std::string place() const override { return "/run/user/1000/app.nubrio.desktop"; }
    bool handOverLinks(const std::vector<std::string>& links) override {
        handedLinks.push_back(links);
        return takes;
    }
    // Only a refusal writes the out-parameter, with `refusal` (Busy unless changed). The busy-copy
    // row's expected message is built on that failure.
    bool handOverCommand(const std::string& command, Failure& why) override {
        handedCommands.push_back(command);
        if (!takes) why = refusal;
        return takes;
    }

    // The defaults describe a copy that holds the instance, took over nothing and has its
    // hand-overs accepted.
    State state_ = State::Holder;
    bool tookOver_ = false;
    Failure unusable_ = Failure::Unusable;
    bool takes = true;
    Failure refusal = Failure::Busy;
    std::vector<std::vector<std::string>> handedLinks;
    std::vector<std::string> handedCommands;
};

class StartTest : public ::testing::Test {
protected:
    // A single Actions object, built from the menu titles with the desktop words, goes both to
    // parse and to afterClaim, so the action ids they see agree.
    Actions actions{menu_titles::commands(testing::desktopWords())};

    // Prepends a program path as the first argument, since parse is given the whole argument
    // vector; tests then write only what follows it.
    command_line::CommandLine line(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "/opt/Nubrio.app/Contents/MacOS/Nubrio");
        return command_line::parse(arguments, kFlags, actions);
    }
};

TEST_F(StartTest, WhatACopyDoesOnceItKnowsWhetherAnotherRuns) {
    // The third field is onStandardError (see the help checks below). A copy whose hand-over was
    // accepted ends with status 0 and prints nothing.
    const Ending taken{0, "", true};
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        State state;
        bool takes;
        std::optional<Ending> ending;
        bool background;
        const char* action;
        std::vector<std::string> commandsHanded;
        std::size_t linksHanded;
    } table[] = {
        {"an action to the running copy", {"--about"}, State::OtherCopy, true, taken, false, nullptr, {"about"}, 0},
        {"an action the running copy does not take",
         {"--about"},
         State::OtherCopy,
         false,
         Ending{1,
                "nubrio: no se pudo pedir --about a Nubrio: la copia abierta estuvo ocupada con otras conexiones y no "
                "lo tomó; probá de nuevo en un momento.\n",
                true},
         false,
         nullptr,
         {"about"},
         0},
        {"quitting with no copy to quit", {"--quit"}, State::Holder, true, Ending{0, "", true}, false, nullptr, {}, 0},
        {"an action with no copy: started without the editor", {"--about"}, State::Holder, true, std::nullopt, true,
         "about", {}, 0},
        {"a restart with no copy: the start itself", {"--restart"}, State::Holder, true, std::nullopt, true, "restart",
         {}, 0},
        {"links to the running copy", {"nubrio://connect"}, State::OtherCopy, true, taken, false, nullptr, {}, 1},
        {"links the running copy does not take: this one starts", {"nubrio://connect"}, State::OtherCopy, false,
         std::nullopt, false, nullptr, {}, 1},
        {"links with no copy", {"nubrio://connect"}, State::Holder, true, std::nullopt, false, nullptr, {}, 0},
        {"the check beside a copy hands nothing over", {"--verify-startup", "--quit"}, State::OtherCopy, true,
         std::nullopt, false, nullptr, {}, 0},
        {"a plain start", {}, State::Holder, true, std::nullopt, false, nullptr, {}, 0},
        {"a plain start beside a copy (the core opens the editor through it)", {}, State::OtherCopy, true,
         std::nullopt, false, nullptr, {}, 0},
    };
    // Each row gets a fresh FakeInstance, so the recorded hand-overs of one row never show up in
    // the next.
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        FakeInstance instance;
        instance.state_ = row.state;
        instance.takes = row.takes;
        // The fake answers state at once, so afterClaim sees the row's state as if claim had just
        // returned it.
        const Start start = afterClaim(line(row.arguments), actions, instance);
        EXPECT_EQ(start.ending, row.ending);
        EXPECT_EQ(start.background, row.background);
        // Both sides are turned into optional ids, so "no action" on each side compares equal and
        // a mismatch prints the id. For example, `--about` with State::Holder gives "about".
        EXPECT_EQ(start.action ? std::optional<std::string>(start.action->id) : std::nullopt,
                  row.action ? std::optional<std::string>(row.action) : std::nullopt);
        // The command handed over is the action id without dashes: `--about` hands "about". Links
        // are checked only by how many batches went over.
        EXPECT_EQ(instance.handedCommands, row.commandsHanded);
        EXPECT_EQ(instance.handedLinks.size(), row.linksHanded);
    }
}

// The copy that runs shows the icon first and writes the entry after it; a second copy and the check
// do neither. The check acts on no link and moves no data folder; only the holder moves one.
TEST_F(StartTest, WhoShowsTheIconActsOnItsLinksAndMovesTheDataFolder) {
    using Links = std::vector<std::string>;
    // showsIcon, quiet and mayMove are the expected values of the Start fields with the same
    // meaning, checked row by row below.
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        State state;
        bool tookOver;
        bool showsIcon, quiet;
        Links links;
        bool mayMove;
    } table[] = {
        {"the copy that runs", {"nubrio://connect"}, State::Holder, false, true, false, {"nubrio://connect"}, true},
        {"the upgraded program, in place of one that told", {}, State::Holder, true, true, true, {}, true},
        {"a second copy whose links were not taken", {"nubrio://connect"}, State::OtherCopy, false, false, false,
         {"nubrio://connect"}, false},
        {"the check", {"--verify-startup", "nubrio://connect"}, State::Holder, false, false, false, {}, false},
        {"the check beside a copy", {"--verify-startup"}, State::OtherCopy, false, false, false, {}, false},
        {"nobody can tell whether a copy runs", {}, State::Unavailable, false, true, false, {}, false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        FakeInstance instance;
        instance.state_ = row.state;
        instance.tookOver_ = row.tookOver;
        // No hand-over is ever accepted, so a second copy with links goes on starting and every
        // row reaches a Start without an ending.
        instance.takes = false;
        const Start start = afterClaim(line(row.arguments), actions, instance);
        // This is an ASSERT, so a row that ended does not go on to compare fields that mean
        // nothing for an ending.
        ASSERT_FALSE(start.ending);
        EXPECT_EQ(start.showsIcon, row.showsIcon);
        EXPECT_EQ(start.quietAboutNoTray, row.quiet);
        EXPECT_EQ(start.links, row.links);
        EXPECT_EQ(start.mayMoveDataFolder, row.mayMove);
    }
}

// Something else at the instance's place: an action cannot know whether a copy runs and says so.
TEST_F(StartTest, AnActionThatCannotTellWhetherACopyRunsEndsNamingThePlace) {
    FakeInstance instance;
    // Unavailable together with NotOurs is the case where something else sits at the place. The
    // message is expected to quote place().
    instance.state_ = State::Unavailable;
    instance.unusable_ = Failure::NotOurs;
    const Start start = afterClaim(line({"--quit"}), actions, instance);
    ASSERT_TRUE(start.ending);
    EXPECT_EQ(start.ending->status, 1);
    EXPECT_THAT(start.ending->text, StartsWith("nubrio: no se pudo pedir --quit a Nubrio: en /run/user/1000/app.nubrio.desktop"));
    EXPECT_TRUE(instance.handedCommands.empty());
    // The same instance is reused: with the state still unknown, links do not end this copy.
    EXPECT_FALSE(afterClaim(line({"nubrio://connect"}), actions, instance).ending) << "links start this copy";
}

TEST_F(StartTest, TheUsageARefusalAndTheVersionAreAnsweredAtOnce) {
    // answerAtOnce runs on the parsed line alone, before any claim. Help goes to standard output
    // with status 0, while an unknown option goes to standard error with status 2 and quotes the
    // option.
    const std::optional<Ending> help = answerAtOnce(line({"--help"}), kFlags, actions);
    ASSERT_TRUE(help);
    EXPECT_EQ(help->status, 0);
    EXPECT_FALSE(help->onStandardError);
    EXPECT_THAT(help->text, StartsWith("Uso: nubrio"));
    const std::optional<Ending> refusal = answerAtOnce(line({"--bogus"}), kFlags, actions);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, 2);
    EXPECT_TRUE(refusal->onStandardError);
    EXPECT_THAT(refusal->text, HasSubstr("«--bogus»"));
    EXPECT_FALSE(answerAtOnce(line({"--version"}), kFlags, actions)) << "the version needs the bundle";
    EXPECT_FALSE(answerAtOnce(line({"--about"}), kFlags, actions));

    // Counts the calls to the version reader, to show that answerVersion calls it only for
    // `--version`.
    int reads = 0;
    const auto version = [&] {
        ++reads;
        return std::string("1.4.2");
    };
    EXPECT_FALSE(answerVersion(line({}), actions, version));
    EXPECT_EQ(reads, 0) << "the version is read only when asked";
    EXPECT_EQ(answerVersion(line({"--version"}), actions, version), (Ending{0, "Nubrio 1.4.2\n", false}));
    // An empty version leaves out the space as well: "Nubrio\n" rather than "Nubrio \n".
    EXPECT_EQ(answerVersion(line({"--version"}), actions, [] { return std::string(); }), (Ending{0, "Nubrio\n", false}));
}

}  // namespace
}  // namespace nubrio::session
