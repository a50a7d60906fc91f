/*
 * Runs the application on the Qt event loop and drives its launch and its end. run() queues
 * finishLaunching unless the launch is held. finishLaunching calls the delegate, drains links kept
 * from before the launch, and posts the waiting after-launch steps. Termination signals reach the
 * loop through a non-blocking self-pipe that a socket notifier watches. terminate() and relaunch()
 * set terminating_ first, and every queued delivery and step checks it, so nothing runs once the
 * end has begun.
 */
#include "platform/linux/application/application.h"

#include <QApplication>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>

#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <utility>
#include <unistd.h>

namespace nubrio::linux_platform {

namespace {

constexpr std::array<int, 3> kTerminationSignals = {SIGTERM, SIGINT, SIGHUP};

// Self-pipe: the handler only writes a byte; the event loop reads it on the main thread. It lives
// for the whole process, so a late signal never writes to a closed descriptor.
int signalPipe[2] = {-1, -1};
// Indexed like kTerminationSignals; the destructor puts these back.
struct sigaction previousActions[kTerminationSignals.size()];

void onTerminationSignal(int signal) {
    // The handler only writes one byte, and it saves errno because write() may change it under the
    // code the signal interrupted. The byte's value is never read.
    const int savedErrno = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] ssize_t ignored = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

void openSignalPipe() {
    // Opened once per process, so a later LinuxApplication reuses the same pipe.
    if (signalPipe[0] >= 0) return;
    // O_NONBLOCK keeps the handler from blocking on a full pipe and ends each drain loop when the
    // pipe is empty. O_CLOEXEC keeps a relaunched program from inheriting the descriptors.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot create the signal pipe");
}

void installSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by these signals resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kTerminationSignals.size(); ++i)
        ::sigaction(kTerminationSignals[i], &action, &previousActions[i]);
}

void restoreSignalHandlers() {
    for (std::size_t i = 0; i < kTerminationSignals.size(); ++i)
        ::sigaction(kTerminationSignals[i], &previousActions[i], nullptr);
}

}  // namespace

LinuxApplication::LinuxApplication() : context_(std::make_unique<QObject>()) {
    openSignalPipe();
    signalNotifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(signalNotifier_.get(), &QSocketNotifier::activated, context_.get(),
                     [this] { signalArrived(); });
    // Signals that came before this object are not ours to act on.
    char drain[64];
    while (::read(signalPipe[0], drain, sizeof drain) > 0) {
    }
    installSignalHandlers();
}

LinuxApplication::~LinuxApplication() { restoreSignalHandlers(); }

void LinuxApplication::setDelegate(std::weak_ptr<platform::ApplicationDelegate> delegate) {
    delegate_ = std::move(delegate);
}

void LinuxApplication::setActivationPolicy(platform::ActivationPolicy policy) {
    // An accessory application has no window of its own: closing an alert must not end it.
    QApplication::setQuitOnLastWindowClosed(policy != platform::ActivationPolicy::Accessory);
}

void LinuxApplication::run() {
    if (terminating_) return;
    running_ = true;
    // Queued, so finishLaunching runs only once exec() has started the loop.
    if (!launchHeld_) QMetaObject::invokeMethod(context_.get(), [this] { finishLaunching(); }, Qt::QueuedConnection);
    QApplication::exec();
}

// After the launch this clears the hold rather than setting it, so holding then does nothing.
void LinuxApplication::holdLaunch() { launchHeld_ = !launched_; }

void LinuxApplication::releaseLaunch() {
    if (!launchHeld_) return;
    launchHeld_ = false;
    // Called before run(), this only clears the hold; run() then queues finishLaunching itself.
    if (running_) QMetaObject::invokeMethod(context_.get(), [this] { finishLaunching(); }, Qt::QueuedConnection);
}

void LinuxApplication::finishLaunching() {
    // A hold and release between run() and the launch can queue this twice; launched_ makes the
    // second call return.
    if (terminating_ || launched_) return;
    launched_ = true;
    std::shared_ptr<platform::ApplicationDelegate> delegate = delegate_.lock();
    // launched_ is already set without a delegate, so later links take the event-loop path.
    if (!delegate) return;
    if (launchStart_) launchStart_();
    delegate->applicationDidFinishLaunching();
    while (!pendingLinks_.empty()) {
        // A delegate call that begins termination has cleared the links and steps, so nothing
        // further runs.
        if (terminating_) return;
        const std::vector<std::string> links = std::move(pendingLinks_.front());
        pendingLinks_.pop_front();
        delegate->applicationOpenUrls(links);
    }
    // exchange() leaves afterLaunch_ empty. Because launched_ is now true, each step is posted to
    // the loop instead of being appended again.
    for (std::function<void()>& step : std::exchange(afterLaunch_, {})) afterLaunch(std::move(step));
}

void LinuxApplication::afterLaunch(std::function<void()> step) {
    if (terminating_) return;
    if (!launched_) {
        afterLaunch_.push_back(std::move(step));
        return;
    }
    QMetaObject::invokeMethod(
        context_.get(),
        [this, step = std::move(step)] {
            if (!terminating_) step();
        },
        Qt::QueuedConnection);
}

bool LinuxApplication::openUrls(std::vector<std::string> links) {
    if (terminating_) return false;
    pendingLinks_.push_back(std::move(links));
    // Before the launch, finishLaunching delivers these.
    if (!launched_) return true;
    // One delivery per call, each taking the oldest links still waiting.
    QMetaObject::invokeMethod(
        context_.get(),
        [this] {
            // terminate() or relaunch() may have emptied the deque. Each posted delivery pops one
            // batch: two calls post two deliveries, and the first takes the first batch.
            if (terminating_ || pendingLinks_.empty()) return;
            const std::vector<std::string> links = std::move(pendingLinks_.front());
            pendingLinks_.pop_front();
            if (std::shared_ptr<platform::ApplicationDelegate> delegate = delegate_.lock())
                delegate->applicationOpenUrls(links);
        },
        Qt::QueuedConnection);
    return true;
}

bool LinuxApplication::openUrlsNow(const std::vector<std::string>& links) {
    if (terminating_) return false;
    // Before the launch it keeps the links exactly as openUrls does.
    if (!launched_) return openUrls(links);
    if (std::shared_ptr<platform::ApplicationDelegate> delegate = delegate_.lock()) delegate->applicationOpenUrls(links);
    return true;
}

void LinuxApplication::setTerminationCleanup(std::function<void()> cleanup) { cleanup_ = std::move(cleanup); }

void LinuxApplication::setRelaunchHandler(RelaunchHandler handler) { relaunch_ = std::move(handler); }

void LinuxApplication::relaunch(const std::vector<std::string>& arguments) {
    if (terminating_) return;
    if (!relaunch_) return terminate();
    terminating_ = true;
    std::vector<std::string> links;
    // The waiting batches are joined in order: {a} and {b, c} become {a, b, c}.
    for (const std::vector<std::string>& waiting : pendingLinks_) links.insert(links.end(), waiting.begin(), waiting.end());
    pendingLinks_.clear();
    afterLaunch_.clear();
    if (std::shared_ptr<platform::ApplicationDelegate> delegate = delegate_.lock())
        delegate->applicationWillTerminate();
    // The handler replaces this process and returns only on failure.
    relaunch_(arguments, links);
    // Still here: the program could not be started, and this one ends as it would have.
    if (cleanup_) cleanup_();
    QCoreApplication::exit(0);
}

void LinuxApplication::terminate() {
    if (terminating_) return;
    terminating_ = true;
    pendingLinks_.clear();
    afterLaunch_.clear();
    if (std::shared_ptr<platform::ApplicationDelegate> delegate = delegate_.lock())
        delegate->applicationWillTerminate();
    if (cleanup_) cleanup_();
    // Ends nested loops (a modal alert) as well as the main one, so run() returns.
    QCoreApplication::exit(0);
}

void LinuxApplication::signalArrived() {
    char drain[64];
    bool any = false;
    while (::read(signalPipe[0], drain, sizeof drain) > 0) any = true;
    if (any) terminate();
}

}  // namespace nubrio::linux_platform
