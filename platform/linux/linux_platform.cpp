/*
 * Builds every Linux service as a member and wires them to each other, mostly with lambdas that
 * capture `this` and run only later. The constructor then registers the application's hooks.
 * Hand-overs from the registry go to the dispatch, and termination closes the main queue and
 * releases the registry before the caller's cleanup runs. A relaunch replaces this process with
 * the program, passing along every pending link. The `Dispatch::Program` overrides forward to the
 * application, the request queue, the status bar and the log.
 */
#include "platform/linux/linux_platform.h"

#include <algorithm>
#include <utility>

#include "app/build_config.h"
#include "platform/linux/base/program_log.h"
#include "platform/linux/process/exec_in_place.h"
#include "platform/linux/desktop/words.h"

namespace nubrio::linux_platform {

// Members are built in their declaration order, not the order listed here. `bundle_` and
// `registry_` come first, so the later initializers may dereference them. `platform_` comes last
// and binds references to all the services.
LinuxPlatform::LinuxPlatform(int argc, char** argv, std::unique_ptr<LinuxBundle> bundle,
                             std::unique_ptr<InstanceRegistry> registry, const StopSequence& stop,
                             const session::Actions& actions, LinuxStatusBar::Tray tray)
    : bundle_(std::move(bundle)),
      registry_(std::move(registry)),
      requests_(
          mainQueue_, [this] { return application_.isTerminating(); },
          [](const std::string& line) { program_log::write(line); }),
      mainQueue_(&requests_),
      process_(argc, argv, liveTasks_),
      tasks_(liveTasks_, stop),
      urlSession_({bundle_->bundlePath() / config::NetworkModule, bundle_->bundlePath() / config::LoadTrial,
                   bundle_->owner()}),
      statusBar_(&requests_, tray),
      alerts_([this] { return application_.isTerminating(); }, &requests_),
      workspace_([registry = registry_.get()] { return registry->runningPids(); }),
      loginItems_(bundle_->executablePath()),
      trayFirst_(mainQueue_, statusBar_, notifier_, noTrayMarker_, program_log::write),
      dispatch_(actions, *this, mainQueue_, clock_, loginItems_),
      platform_{application_, mainQueue_, clock_,      process_,  *bundle_,   fileManager_,
                tasks_,       urlSession_, statusBar_, alerts_,   workspace_, loginItems_, screen_, linuxWords()} {
    // Links and a command handed over by a later copy go to the dispatch, which queues or runs
    // them like a launcher's action.
    registry_->setHandOverHandler(
        [this](const handover::Message& message) { return dispatch_.arrived({message.links, message.command}); });
    application_.setTerminationCleanup([this] { terminationCleanup(); });
    application_.setRelaunchHandler([this](const std::vector<std::string>& arguments,
                                           const std::vector<std::string>& links) { relaunchInPlace(arguments, links); });
    // The network module loads beside the worker's start, after the tray icon, so that the first
    // request rarely waits for it.
    application_.setLaunchStart([this] { urlSession_.startLoading(); });
    loginItems_.setChangeHandler([this] { loginStateToTell(); });
}

bool LinuxPlatform::terminating() { return application_.isTerminating(); }

bool LinuxPlatform::launched() { return application_.hasLaunched(); }

void LinuxPlatform::afterLaunch(std::function<void()> step) { application_.afterLaunch(std::move(step)); }

bool LinuxPlatform::submit(const std::string& key, std::function<void()> run, std::vector<std::string> links) {
    return requests_.submit(key, std::move(run), std::move(links));
}

bool LinuxPlatform::openLinksNow(const std::vector<std::string>& links) { return application_.openUrlsNow(links); }

bool LinuxPlatform::performMenuCommand(const std::string& selector) { return statusBar_.performMenuCommand(selector); }

void LinuxPlatform::log(const std::string& line) { program_log::write(line); }

// The launch is held before the item shows, so it cannot start in between. `trayFirst_` releases
// it once a tray has fetched the icon.
void LinuxPlatform::showStatusItemFirst(const platform::Image& image) {
    application_.holdLaunch();
    statusBar_.showFirstItem(image);
    trayFirst_.holdLaunchForIcon([this] { application_.releaseLaunch(); });
}

void LinuxPlatform::loginStateToTell() {
    trayFirst_.tellLoginState(loginItems_.status() == platform::LoginItemStatus::Enabled);
}

// Closes the main queue first, so nothing queued runs while the command is built or after exec.
// Without a relaunch command the executable path stands alone. A link is added only when the
// command does not hold it yet: with links {a} and waiting {a, b}, the command gains a and then b.
// `execInPlace` returns only on failure, which is logged, and then the process carries on.
void LinuxPlatform::relaunchInPlace(const std::vector<std::string>& arguments, const std::vector<std::string>& links) {
    mainQueue_.close();
    std::vector<std::string> command = relaunchCommand_;
    if (command.empty()) command.push_back(bundle_->executablePath().string());
    command.insert(command.end(), arguments.begin(), arguments.end());
    // The links of hand-overs still waiting their turn go along too, and those being handed over
    // right now; each once.
    std::vector<std::string> all = links;
    const std::vector<std::string> waiting = requests_.waitingLinks();
    all.insert(all.end(), waiting.begin(), waiting.end());
    const std::vector<std::string>& held = dispatch_.waitingLinks();  // held back by the burst limit
    all.insert(all.end(), held.begin(), held.end());
    const int listener = registry_->listenerToHandOn(all);
    for (const std::string& link : all)
        if (std::find(command.begin(), command.end(), link) == command.end()) command.push_back(link);
    const platform::Error error = execInPlace(bundle_->executablePath(), command, listener);
    program_log::write("the new version could not be started: " + error.message);
}

// Closes the queue and releases the registry before the caller's cleanup, which is skipped when
// none was set.
void LinuxPlatform::terminationCleanup() {
    // Nothing queued may reach the delegate after its applicationWillTerminate.
    mainQueue_.close();
    // A copy started from now on becomes the running one instead of handing its links to us.
    registry_->release();
    if (cleanup_) cleanup_();
}

}  // namespace nubrio::linux_platform
