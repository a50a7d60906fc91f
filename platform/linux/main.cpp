// The program on Linux, wiring only: the one place where the core and the Linux backend meet. The
// command line is read once; then the usage, the version, a refusal, a hand-over to the running copy,
// or Qt's start, our desktop entry, and the core's run on the Linux platform.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/check_mode.h"
#include "app/launch_flags.h"
#include "app/run_application.h"
#include "app/statusbar/status_icon.h"
#include "bundle/presentation.h"
#include "platform/linux/base/program_log.h"
#include "platform/linux/base/xdg_dirs.h"
#include "platform/linux/desktop/data_folder.h"
#include "platform/linux/desktop/launcher.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/process/exec_in_place.h"
#include "platform/linux/bundle/bundle.h"
#include "platform/linux/application/qt_start.h"
#include "platform/linux/single_instance/registry.h"
#include "platform/linux/single_instance/single_instance.h"
#include "session/command_line.h"
#include "session/start.h"
#include "worker/contract.h"

namespace {

namespace linux_platform = nubrio::linux_platform;
namespace command_line = nubrio::session::command_line;
using linux_platform::InstanceRegistry;
using linux_platform::LinuxStatusBar;

[[noreturn]] void end(int status, const std::string& output, std::FILE* stream) {
    std::fputs(output.c_str(), stream);
    linux_platform::program_log::flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

[[noreturn]] void end(const nubrio::session::Ending& ending) {
    end(ending.status, ending.text, ending.onStandardError ? stderr : stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // The single-instance socket of the program this one replaced after an upgrade, if it is one:
    // taken before any thread could read the environment that names it.
    linux_platform::UniqueFd inherited(linux_platform::takeInheritedListener());
    const std::vector<std::string> arguments(argv, argv + argc);
    const command_line::Flags flags{nubrio::check_mode::Flag, nubrio::launch_flags::Background};
    const nubrio::session::Actions& actions = nubrio::launcherActions();
    const command_line::CommandLine line = command_line::parse(arguments, flags, actions);

    // Answered before anything starts: no display, no socket, no file.
    if (const auto ending = nubrio::session::answerAtOnce(line, flags, actions)) end(*ending);
    // Everything else comes from the bundle around the program, found only through /proc.
    const auto running = linux_platform::LinuxBundle::runningExecutable();
    if (!running) {
        const std::string& unknownPath = running.error().message;
        if (line.checkMode)
            end(nubrio::check_mode::FailureStatus, "Could not start: cannot tell where the program is: " + unknownPath + "\n",
                stderr);
        end(1, "Nubrio no puede saber desde dónde se ejecuta (" + unknownPath + "); hace falta /proc.\n", stderr);
    }
    auto bundle = std::make_unique<linux_platform::LinuxBundle>(*running);
    if (const auto ending =
            nubrio::session::answerVersion(line, actions, [&bundle] { return nubrio::readVersion(*bundle); }))
        end(*ending);

    // The check's standard error carries only its own lines.
    if (line.checkMode) linux_platform::program_log::keepOffStandardError();
    linux_platform::QtStart qt(argc, argv,
                               {line.checkMode, nubrio::check_mode::Flag, nubrio::check_mode::FailureStatus,
                                nubrio::drawStatusIcon});
    // Where the program was started from: after an uninstall /proc/self/exe points into the Trash.
    const std::filesystem::path executable = bundle->executablePath();

    auto registry = std::make_unique<InstanceRegistry>(InstanceRegistry::defaultSocketPath(), std::move(inherited));
    linux_platform::LinuxSingleInstance instance(*registry);
    instance.claim();
    const nubrio::session::Start start = nubrio::session::afterClaim(line, actions, instance);
    if (start.ending) end(*start.ending);

    // The arguments the core reads.
    std::vector<char*> coreArguments(argv, argv + argc);
    std::string backgroundFlag = nubrio::launch_flags::Background;
    if (start.background) coreArguments.push_back(backgroundFlag.data());
    const int coreArgumentCount = static_cast<int>(coreArguments.size());
    coreArguments.push_back(nullptr);

    if (!line.checkMode && !qt.displayGiven()) qt.failWithoutDisplay("no hay pantalla (ni DISPLAY ni WAYLAND_DISPLAY)");

    linux_platform::LinuxPlatform backend(coreArgumentCount, coreArguments.data(), std::move(bundle), std::move(registry),
                                          {nubrio::worker::SignalTerminate, nubrio::worker::SignalKill,
                                           nubrio::worker::StopPollCount, nubrio::worker::StopPollIntervalMicroseconds},
                                          actions, line.checkMode ? LinuxStatusBar::Tray::None : LinuxStatusBar::Tray::Shown);
    // After an upgrade the program comes back with what it was started with, minus what it has done.
    std::vector<std::string> relaunchCommand{arguments.front()};
    for (const std::string& option : command_line::qtOptionsIn(arguments)) relaunchCommand.push_back(option);
    backend.setRelaunchCommand(std::move(relaunchCommand));
    if (start.quietAboutNoTray) backend.trayFirst().quietAboutNoTray();
    if (start.showsIcon) {
        backend.showStatusItemFirst(nubrio::statusIconImage());
        // The entry and its icons wait until the tray icon shows.
        backend.trayFirst().afterIcon([executable] {
            if (const auto error = linux_platform::launcher::registerFor(executable, nubrio::presentation()))
                linux_platform::program_log::write(error->message);
        });
    }
    if (start.action) backend.runAfterLaunch(*start.action);
    if (!start.links.empty()) backend.application().openUrls(start.links);
    // The uninstall moves the bundle to the Trash and then terminates: the entry and icon go with it.
    backend.setTerminationCleanup([executable] {
        linux_platform::launcher::unregisterIfBundleGone(executable, nubrio::presentation().editorPage);
    });

    // Before the core makes its data folder.
    backend.fileManager().setApplicationSupportDirectory(
        linux_platform::data_folder::settle(linux_platform::homeDirectory(), linux_platform::userDataHome(),
                                            nubrio::worker::DataFolder, start.mayMoveDataFolder,
                                            linux_platform::program_log::write)
            .applicationSupport);

    const int status = nubrio::runApplication(backend.platform());

    // Nothing is left to tear down that the system would not reclaim anyway; ending here keeps a quit
    // quick and spares Qt's global destructors running after the QApplication.
    backend.registry().release();
    linux_platform::program_log::flush();
    std::fflush(nullptr);
    std::_Exit(status);
}
