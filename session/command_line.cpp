/*
 * Reads the program's arguments and decides what a start does. parse() sets aside the options Qt
 * takes itself, with their values, and records the check and background flags, help, version, the
 * first unknown option, the chosen action and the links; firstStep() turns that, with whether
 * another copy runs, into one step, and statusOf() gives the exit status of the steps that end the
 * process. The rest writes the help, hand-over failure and refusal texts, showing a user-given
 * option or socket path only through printable() with a cap.
 */
#include "session/command_line.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/printable.h"

namespace nubrio::session::command_line {

using platform::printable;

namespace {

// Exit status 2 for an option that does not exist, 1 when a command could not be handed over;
// kMaxOptionShown is the cap passed to printable() for an option or socket path in a message.
constexpr int kUsageStatus = 2;
constexpr int kHandOverFailedStatus = 1;
constexpr const char* kProgram = "nubrio";
constexpr std::size_t kMaxOptionShown = 200;

// Options that QApplication takes out of the command line itself (with one dash or two), and
// whether the next argument is their value; "-option=value" is taken as one.
struct QtOption {
    std::string_view name;
    bool takesValue;
};
constexpr QtOption kQtOptions[] = {
    {"platform", true},   {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true},   {"qwindowtitle", true},  {"geometry", true},
    {"title", true},      {"icon", true},               {"display", true},       {"name", true},
    {"session", true},    {"style", true},              {"stylesheet", true},    {"visual", true},
    {"reverse", false},   {"widgetcount", false},       {"testability", false},  {"sync", false},
    {"nograb", false},    {"dograb", false},            {"qmljsdebugger", false},
};

// The Qt option an argument is, if any.
const QtOption* qtOption(std::string_view argument) {
    // A lone "-" is too short and "--" leaves an empty name, so neither is a Qt option; "---style"
    // leaves "-style" and matches nothing.
    if (argument.size() < 2 || argument[0] != '-') return nullptr;
    argument.remove_prefix(argument.starts_with("--") ? 2 : 1);
    const std::string_view name = argument.substr(0, argument.find('='));
    for (const QtOption& option : kQtOptions)
        if (option.name == name) return &option;
    return nullptr;
}

// RFC 3986: scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ':'.
bool beginsWithScheme(const std::string& text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ':') return true;
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

bool isActionFlag(const Actions& actions, const std::string& argument) {
    return std::any_of(actions.all().begin(), actions.all().end(),
                       [&](const Action& action) { return argument == action.flag; });
}

}  // namespace

std::vector<std::string> linksInArguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> links;
    // Index 0 is the program path; an argument starting with '-' is never a link, even with a
    // colon in it.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!argument.empty() && argument[0] != '-' && beginsWithScheme(argument)) links.push_back(argument);
    }
    return links;
}

std::vector<std::string> qtOptionsIn(const std::vector<std::string>& arguments) {
    std::vector<std::string> options;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const QtOption* option = qtOption(arguments[i]);
        if (!option) continue;
        options.push_back(arguments[i]);
        // A value-taking option without '=' takes the next argument whatever it looks like; at the
        // end of the line the option goes alone. E.g. {nubrio, -style, fusion, x} gives {-style,
        // fusion}.
        if (option->takesValue && arguments[i].find('=') == std::string::npos && i + 1 < arguments.size())
            options.push_back(arguments[++i]);
    }
    return options;
}

CommandLine parse(const std::vector<std::string>& arguments, const Flags& flags, const Actions& actions) {
    CommandLine line;
    std::vector<std::string> rest;  // the program path and what is not Qt's
    bool help = false, version = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Matched before the Qt test, but an argument consumed as a Qt option's value is skipped
        // by the ++i below and never reaches this.
        if (argument == flags.check) line.checkMode = true;
        if (argument == flags.background) line.background = true;
        if (i == 0) {
            rest.push_back(argument);
            continue;
        }
        if (const QtOption* option = qtOption(argument)) {
            // Skips the value as Qt would, so "-qwindowtitle a:b" neither sets an option nor
            // yields the link "a:b".
            if (option->takesValue && argument.find('=') == std::string::npos) ++i;
            continue;
        }
        rest.push_back(argument);
        // Arguments without a leading dash stay in rest as possible links; the check and
        // background flags were already recorded above.
        if (argument.empty() || argument[0] != '-' || argument == flags.check || argument == flags.background) continue;
        if (argument == "--help" || argument == "-h") {
            help = true;
            continue;
        }
        if (argument == "--version") {
            version = true;
            continue;
        }
        if (isActionFlag(actions, argument)) continue;
        // Only the first unknown option is kept, for the refusal message; later arguments are
        // still scanned for help, version and actions.
        if (line.unknownOption.empty()) line.unknownOption = argument;
    }
    // Two actions on one line: the table's order decides, as it always has.
    for (const Action& action : actions.all())
        if (std::find(rest.begin() + 1, rest.end(), action.flag) != rest.end()) {
            // The first action in menu order whose flag appears anywhere after the program path
            // wins, whatever the arguments' order; for a toggle, "--x-off --x-on" picks On, since
            // On is listed first.
            line.action = action.id;
            break;
        }
    // Taken from rest, so values consumed by Qt options are never links.
    line.links = linksInArguments(rest);
    // An unknown option outranks help, which outranks version: "--help --bogus" is refused rather
    // than answered.
    if (!line.unknownOption.empty())
        line.request = Request::UnknownOption;
    else if (help)
        line.request = Request::Help;
    else if (version)
        line.request = Request::Version;
    return line;
}

Step firstStep(const CommandLine& line, const Actions& actions, bool otherCopyRuns, bool canTell) {
    switch (line.request) {
        case Request::Help: return Step::Help;
        case Request::Version: return Step::Version;
        case Request::UnknownOption: return Step::Refuse;
        case Request::Run: break;
    }
    // The check's answer is the worker's, never a running copy's.
    if (line.checkMode) return Step::Start;
    // A running copy takes the action; when nobody can tell whether one runs, it cannot be handed
    // over; otherwise quitting has nothing to do, and any other action, an id missing from the
    // list included, starts the program for it.
    if (line.action) {
        if (otherCopyRuns) return Step::HandOverCommand;
        if (!canTell) return Step::CannotHandOver;
        const Action* action = actions.named(*line.action);
        return action && action->alone == Alone::Nothing ? Step::NothingToDo : Step::StartForAction;
    }
    // Links with no running copy, or when nobody can tell, fall through to Start, so this start
    // keeps them.
    if (!line.links.empty() && otherCopyRuns) return Step::HandOverLinks;
    return Step::Start;
}

// An exit status for the steps that end the process here; none for the two that go on to start the
// program.
std::optional<int> statusOf(Step step) {
    switch (step) {
        case Step::Help:
        case Step::Version:
        case Step::HandOverCommand:
        case Step::NothingToDo:
        case Step::HandOverLinks: return 0;
        case Step::Refuse: return kUsageStatus;
        case Step::CannotHandOver: return kHandOverFailedStatus;
        case Step::StartForAction:
        case Step::Start: break;
    }
    return std::nullopt;
}

namespace {

std::string padded(const std::string& text, std::size_t width) {
    // Pads to width so descriptions line up; a text at or past the width gets one space and pushes
    // its description right. E.g. "--help" at 22 gets 16 spaces.
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

}  // namespace

std::string helpText(const Flags& flags, const Actions& actions) {
    // Continuation lines are indented by 2 + kColumn = 24 spaces, under the descriptions.
    constexpr std::size_t kColumn = 22;
    std::string text = std::string("Uso: ") + kProgram + " [opción…] [enlace…]\n\n" +
                       "Nubrio mantiene en marcha el procesamiento de videos en esta computadora y abre el editor\n"
                       "de Nubrio en el navegador. Sin opciones, arranca y abre el editor; si ya hay una copia\n"
                       "abierta, abre el editor desde ahí.\n\n"
                       "Opciones:\n";
    text += "  " + padded(flags.background, kColumn) + "arranca sin abrir el editor\n";
    text += "  " + padded(flags.check, kColumn) +
            "comprueba sin pantalla que el procesamiento arranca y responde: sale con 0\n" +
            std::string(2 + kColumn, ' ') +
            "cuando respondió, con 2 si no pudo arrancar, no respondió o ya hay otra copia\n" +
            std::string(2 + kColumn, ' ') + "abierta; no abre nada ni le pasa nada a otra copia\n";
    // Each command of the menu, as the launcher offers it.
    for (const Action& action : actions.all()) text += "  " + padded(action.flag, kColumn) + "«" + action.title + "»\n";
    text += std::string(2 + kColumn, ' ') +
            "(en la copia abierta, que pide confirmación como el menú; sin una copia\n" +
            std::string(2 + kColumn, ' ') + "abierta, Nubrio arranca sin el editor y lo hace, salvo salir)\n";
    text += "  " + padded("--help", kColumn) + "muestra esta ayuda\n";
    text += "  " + padded("--version", kColumn) + "muestra la versión\n\n";
    text += "Enlaces:\n";
    text += "  " + padded("nubrio://connect", kColumn) +
            "abre el editor cuando el procesamiento está listo; si ya hay una copia\n" +
            std::string(2 + kColumn, ' ') + "abierta, se lo pasa a ella\n";
    return text;
}

std::string handOverFailureLine(const std::string& flag, HandOverFailure why, const std::string& socketPath) {
    // Only the Gone, OtherUser, NotOurs and Unusable reasons name the socket, shown through
    // printable() with the same cap as a refused option.
    const std::string socket = printable(socketPath, kMaxOptionShown);
    std::string reason;
    switch (why) {
        case HandOverFailure::Busy:
            reason = "la copia abierta estuvo ocupada con otras conexiones y no lo tomó; probá de nuevo en un momento";
            break;
        case HandOverFailure::Refused: reason = "la copia abierta no lo aceptó (puede estar cerrándose)"; break;
        case HandOverFailure::NoAnswer: reason = "la copia abierta no respondió"; break;
        case HandOverFailure::Gone: reason = "la copia abierta ya no responde en " + socket; break;
        case HandOverFailure::OtherUser: reason = socket + " es de otro usuario"; break;
        case HandOverFailure::NotOurs:
            reason = "en " + socket + " hay algo que no es el socket de Nubrio, así que no se sabe si hay una copia abierta";
            break;
        case HandOverFailure::NoFolder: reason = "no hay una carpeta privada para el socket de Nubrio"; break;
        case HandOverFailure::Unusable: reason = "no se pudo usar " + socket; break;
    }
    return std::string(kProgram) + ": no se pudo pedir " + flag + " a Nubrio: " + reason + ".\n";
}

std::string refusalLine(const Flags& flags, const Actions& actions, const std::string& option) {
    std::string flagsOfActions;
    // Every action flag in menu order, so the usage line lists each launcher action.
    for (const Action& action : actions.all()) flagsOfActions += " | " + action.flag;
    // Shown as one line, whatever the option holds, and not echoed whole.
    std::size_t cut = 0;
    std::string shown = printable(option, kMaxOptionShown, &cut);
    // cut is what printable() left out of the option; a nonzero count is appended so the user sees
    // the option was shortened.
    if (cut > 0) shown += " (y " + std::to_string(cut) + " bytes más)";
    return std::string(kProgram) + ": la opción «" + shown + "» no existe. Uso: " + kProgram + " [" +
           flags.background + " | " + flags.check + flagsOfActions + " | --help | --version] [enlace…]\n";
}

}  // namespace nubrio::session::command_line
