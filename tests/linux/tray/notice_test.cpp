// The adapters of the notifications that stand in where no tray shows the status item: sent to a fake
// notification server on a private session bus, and the marker in the runtime folder that says the
// login session was told. When they are sent is session/tray_first's (tests/session).
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/tray/no_tray_marker.h"
#include "platform/linux/tray/notification.h"
#include "support/private_bus.h"
#include "support/spin.h"

namespace nubrio::linux_platform {
namespace {

using namespace std::chrono_literals;
using testing::PrivateBus;
using testing::spinFor;
using testing::spinUntil;

struct Shown {
    QString appName;
    uint replaces;
    QString summary;
    QString body;
    QVariantMap hints;
};

// org.freedesktop.Notifications: records each Notify and answers with the next id.
class FakeNotifications final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("Notify")) return false;
        const QList<QVariant> a = message.arguments();
        if (a.size() != 8) return false;
        shown.push_back({a[0].toString(), a[1].toUInt(), a[3].toString(), a[4].toString(), qdbus_cast<QVariantMap>(a[6])});
        connection.send(message.createReply(QVariant::fromValue(uint(shown.size()))));
        return true;
    }
    std::vector<Shown> shown;
};

// The fake server on a private bus, and a connection for the program's side.
class NotificationServer {
public:
    NotificationServer() : server_(bus_.connect(QStringLiteral("server"))), client_(bus_.connect(QStringLiteral("client"))) {
        server_.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &fake_);
        running_ = bus_.isRunning() && server_.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    bool isRunning() const { return running_; }
    QDBusConnection client() const { return client_; }
    const std::vector<Shown>& shown() const { return fake_.shown; }
    bool countReaches(std::size_t count) { return spinUntil([&] { return fake_.shown.size() >= count; }, 15s); }

private:
    PrivateBus bus_;
    FakeNotifications fake_;
    QDBusConnection server_;
    QDBusConnection client_;
    bool running_ = false;
};

// XDG_RUNTIME_DIR pointed at a folder of the test's own, or unset, for the life of the object.
class RuntimeDir {
public:
    explicit RuntimeDir(bool present) {
        if (const char* value = std::getenv("XDG_RUNTIME_DIR")) saved_ = value;
        if (present)
            setenv("XDG_RUNTIME_DIR", folder_.path().toUtf8().constData(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }
    ~RuntimeDir() {
        if (saved_)
            setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }

private:
    QTemporaryDir folder_;
    std::optional<std::string> saved_;
};

// What is sent reaches the service as the desktop shows it: the program's name, its entry, the texts,
// and the notification it replaces; its answer comes back as the id.
TEST(LinuxNotifier, SendsThroughTheServiceAndHearsItsId) {
    NotificationServer server;
    ASSERT_TRUE(server.isRunning());
    LinuxNotifier notifier(server.client());
    std::vector<std::optional<unsigned>> answers;
    notifier.send("Nubrio", "Se abrirá al iniciar sesión.", 0, [&](std::optional<unsigned> id) { answers.push_back(id); });
    ASSERT_TRUE(spinUntil([&] { return answers.size() == 1; }, 15s));
    notifier.send("Resumen · ñandú", "Cuerpo…", *answers[0], [&](std::optional<unsigned> id) { answers.push_back(id); });
    ASSERT_TRUE(spinUntil([&] { return answers.size() == 2; }, 15s));
    EXPECT_EQ(answers, (std::vector<std::optional<unsigned>>{1u, 2u}));

    const std::vector<Shown>& shown = server.shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].appName, QStringLiteral("Nubrio"));
    EXPECT_EQ(shown[0].summary, QStringLiteral("Nubrio"));
    EXPECT_EQ(shown[0].body, QStringLiteral("Se abrirá al iniciar sesión."));
    EXPECT_EQ(shown[0].replaces, 0u);
    EXPECT_EQ(shown[1].summary, QStringLiteral("Resumen · ñandú"));
    EXPECT_EQ(shown[1].body, QStringLiteral("Cuerpo…"));
    EXPECT_EQ(shown[1].replaces, 1u) << "the server's id of the first";
    EXPECT_EQ(shown[1].hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("app.nubrio.desktop"));
}

TEST(LinuxNotifier, AMissingServiceAnswersNone) {
    PrivateBus bus;  // with no notification server
    ASSERT_TRUE(bus.isRunning());
    LinuxNotifier notifier(bus.connect(QStringLiteral("client")));
    std::vector<std::optional<unsigned>> answers;
    notifier.send("Nubrio", "x", 0, [&](std::optional<unsigned> id) { answers.push_back(id); });
    ASSERT_TRUE(spinUntil([&] { return !answers.empty(); }, 15s));
    EXPECT_EQ(answers, (std::vector<std::optional<unsigned>>{std::nullopt}));
}

// The marker is a file in the runtime folder: the first start of a login session makes it, later ones
// find it; removed, it is made again; without a runtime folder there is none.
TEST(NoTrayMarker, LivesInTheRuntimeFolder) {
    using Mark = platform::SessionMarker::Mark;
    {
        RuntimeDir runtime(true);
        const std::optional<std::filesystem::path> file = NoTrayMarker::path();
        ASSERT_TRUE(file);
        EXPECT_EQ(file->filename(), "app.nubrio.desktop.no-tray-notice");
        NoTrayMarker marker;
        EXPECT_EQ(marker.make(), Mark::Made);
        EXPECT_TRUE(std::filesystem::exists(*file));
        EXPECT_EQ(NoTrayMarker().make(), Mark::WasThere);
        marker.remove();
        EXPECT_FALSE(std::filesystem::exists(*file));
        EXPECT_EQ(marker.make(), Mark::Made);
        // A link there is not followed: it counts as made.
        marker.remove();
        const std::filesystem::path elsewhere = file->parent_path() / "elsewhere";
        std::filesystem::create_symlink(elsewhere, *file);
        EXPECT_EQ(marker.make(), Mark::WasThere);
        EXPECT_FALSE(std::filesystem::exists(elsewhere));
    }
    RuntimeDir none(false);
    EXPECT_EQ(NoTrayMarker::path(), std::nullopt);
    EXPECT_EQ(NoTrayMarker().make(), Mark::NoPlace);
}

}  // namespace
}  // namespace nubrio::linux_platform
