// A notification against a notification service on a bus of the test's own: its answer comes once the
// service has taken it, and a service that fails or is missing is logged with why and answers none.
// (What the no-tray notice makes of the answer is session/tray_first's, tested in tests/session.)
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/base/program_log.h"
#include "platform/linux/tray/notification.h"
#include "support/private_bus.h"
#include "support/spin.h"

namespace nubrio::linux_platform {
namespace {

using namespace std::chrono_literals;

// org.freedesktop.Notifications that answers Notify at once, with an error, or only when told to.
class FakeNotifications final : public QDBusVirtualObject {
public:
    enum class Answer { AtOnce, Error, Later };
    Answer answer = Answer::AtOnce;
    int calls = 0;
    // In Later mode, Notify is kept unanswered here so the test can send the reply itself.
    std::optional<QDBusMessage> held;
    QDBusConnection* connection = nullptr;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override {
        // Any message other than Notify on this interface is declined and left to the bus.
        if (message.interface() != QLatin1String("org.freedesktop.Notifications") ||
            message.member() != QLatin1String("Notify"))
            return false;
        // Counted in every mode before answering, so a repeated send would show up as a second
        // call.
        ++calls;
        switch (answer) {
            // Fixed id 7, the value the tests expect to come back.
            case Answer::AtOnce: bus.send(message.createReply(QVariant::fromValue(7u))); break;
            case Answer::Error:
                bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.Notifications.Error"),
                                                  QStringLiteral("notifications are off")));
                break;
            // No reply is sent, so the caller's call stays pending until the test answers from
            // held.
            case Answer::Later: held = message; break;
        }
        return true;
    }
};

// What the program's log got, when it goes to standard error (no journal runs here).
class LogCapture {
public:
    LogCapture() { ::testing::internal::CaptureStderr(); }
    // The flush waits up to 10 s, so lines still queued by the log are written to standard error
    // before the capture ends.
    std::string take() {
        program_log::flush(10s);
        return ::testing::internal::GetCapturedStderr();
    }
};

class NoTrayNoticeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With a journal socket present, nothing reaches standard error, so the log checks could
        // never pass.
        if (std::filesystem::exists("/run/systemd/journal/socket")) GTEST_SKIP() << "the log goes to the journal here";
        if (!bus_.isRunning()) GTEST_SKIP() << "dbus-daemon could not be started";
        service_ = bus_.connect(QStringLiteral("service"));
        // The object path is registered here, but the well-known name only through serve(), so a
        // test can leave the service missing.
        ASSERT_TRUE(service_.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications_));
        program_ = bus_.connect(QStringLiteral("program"));
    }
    bool serve() { return service_.registerService(QStringLiteral("org.freedesktop.Notifications")); }

    testing::PrivateBus bus_;
    // Built with an empty name only so the members exist until SetUp connects them.
    QDBusConnection service_{QString()};
    QDBusConnection program_{QString()};
    FakeNotifications notifications_;
};

// The text each failure must leave in the log, next to its reason.
constexpr const char* kNotTold = "the desktop showed no notification";

TEST_F(NoTrayNoticeTest, TheAnswerComesOnlyOnceTheServiceHasTakenTheNotification) {
    ASSERT_TRUE(serve());
    notifications_.answer = FakeNotifications::Answer::Later;
    LinuxNotifier notifier(program_);
    std::vector<std::optional<unsigned>> answers;
    notifier.send("s", "b", 0, [&](std::optional<unsigned> id) { answers.push_back(id); });
    ASSERT_TRUE(testing::spinUntil([&] { return notifications_.held.has_value(); }, 20s));
    // After the Notify is held, 200 ms more shows that no answer came without the service's reply.
    testing::spinFor(200ms);
    EXPECT_TRUE(answers.empty()) << "answered before the service did";

    service_.send(notifications_.held->createReply(QVariant::fromValue(7u)));
    ASSERT_TRUE(testing::spinUntil([&] { return !answers.empty(); }, 20s));
    EXPECT_EQ(answers, (std::vector<std::optional<unsigned>>{7u}));
    // One Notify only: the notifier waited rather than sending again.
    EXPECT_EQ(notifications_.calls, 1);
}

TEST_F(NoTrayNoticeTest, AServiceThatFailsOrIsMissingIsLoggedAsNotTold) {
    const struct {
        const char* name;
        bool served;
        FakeNotifications::Answer answer;
        const char* reason;
    } table[] = {
        {"the service answers with an error", true, FakeNotifications::Answer::Error, "notifications are off"},
        {"no notification service", false, FakeNotifications::Answer::AtOnce, "org.freedesktop.Notifications"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        // Both rows share one fixture, so the second row unregisters the name the first row
        // registered.
        if (row.served) {
            ASSERT_TRUE(serve());
        } else {
            service_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        }
        notifications_.answer = row.answer;
        // The capture starts before the send, so everything the failure logs is caught.
        LogCapture log;
        LinuxNotifier notifier(program_);
        std::vector<std::optional<unsigned>> answers;
        notifier.send("s", "b", 0, [&](std::optional<unsigned> id) { answers.push_back(id); });
        ASSERT_TRUE(testing::spinUntil([&] { return !answers.empty(); }, 20s));
        // Both failures answer the callback with nullopt rather than with an id.
        EXPECT_EQ(answers, (std::vector<std::optional<unsigned>>{std::nullopt}));
        const std::string lines = log.take();
        EXPECT_NE(lines.find(kNotTold), std::string::npos) << lines;
        EXPECT_NE(lines.find(row.reason), std::string::npos) << lines;
    }
}

}  // namespace
}  // namespace nubrio::linux_platform
