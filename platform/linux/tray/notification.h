#pragma once
// A desktop notification of the program's, through org.freedesktop.Notifications.
#include <QDBusConnection>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "platform/notifications.h"

namespace nubrio::linux_platform {

namespace notification {

// Sends it on `bus` without waiting for the server, named after the program's entry so that desktops
// show its name and icon. It takes the place of the earlier notification `replaces` (0: none). `sent`
// gets the server's id for it, or nothing when the server failed or is missing, which is logged too.
void send(QDBusConnection bus, const QString& summary, const QString& body, uint replaces = 0,
          std::function<void(std::optional<uint> id)> sent = {});

}  // namespace notification

// Notifications through org.freedesktop.Notifications on `bus`; without one, on the session bus,
// which is connected to only when a notification is sent.
class LinuxNotifier final : public platform::Notifier {
public:
    LinuxNotifier() = default;
    explicit LinuxNotifier(QDBusConnection bus) : bus_(std::move(bus)) {}
    void send(const std::string& summary, const std::string& body, unsigned replaces, Sent sent) override {
        notification::send(bus_ ? *bus_ : QDBusConnection::sessionBus(), QString::fromStdString(summary),
                           QString::fromStdString(body), replaces, std::move(sent));
    }

private:
    std::optional<QDBusConnection> bus_;
};

}  // namespace nubrio::linux_platform
