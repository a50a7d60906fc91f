#pragma once
// The status item as a StatusNotifierItem of this program's own, for desktops whose tray is a
// StatusNotifierWatcher on the session bus (Plasma, Xfce's and LXQt's panels, GNOME with its
// AppIndicator extension). The item is all menu: it says so (ItemIsMenu), its menu is the QMenu
// exported as com.canonical.dbusmenu, and the host draws both. It registers with the watcher, and
// again whenever a watcher appears, as after a panel's restart.
#include <QDBusConnection>
#include <QDBusContext>
#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QString>
#include <functional>
#include <memory>

class QDBusServiceWatcher;
class QMenu;

namespace nubrio::linux_platform {

class DBusMenu;

class StatusNotifierItemAdaptor;

// A QDBusContext: Qt gives the call's context to the object that holds the adaptor.
class StatusNotifierItem final : public QObject, protected QDBusContext {
    Q_OBJECT
    friend class StatusNotifierItemAdaptor;

public:
    // The item is on `bus` at once; it registers with the watcher when there is one. With `declineActivate` true, Activate fails: a host that sends it for a left click
    // (Plasma) then opens the item's menu at the icon itself.
    StatusNotifierItem(QDBusConnection bus, std::function<bool()> declineActivate);
    ~StatusNotifierItem() override;
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // Whether the item is on the bus with its menu.
    bool isPublished() const { return published_; }
    // Whether the watcher now on the bus has accepted the item.
    bool isRegistered() const { return registered_; }
    // The connection's unique name, which hosts call the item by.
    const QString& serviceName() const { return service_; }
    const QString& path() const { return path_; }
    QString menuPath() const;

    // Hosts fetch the icon's pixmaps when told: the icon is painted at each size only then.
    void setIcon(const QIcon& icon);
    void setToolTip(const QString& toolTip);
    void setMenu(QMenu* menu);
    QMenu* menu() const;

    // What the exported calls read and do; the bus adaptor forwards to these.
    const QIcon& icon() const { return icon_; }
    const QString& toolTip() const { return toolTip_; }
    bool declinesActivate() const { return declineActivate_ && declineActivate_(); }
    void requestActivate(const QPoint& at) { Q_EMIT activateRequested(at); }
    void requestContextMenu(const QPoint& at) { Q_EMIT contextMenuRequested(at); }

Q_SIGNALS:
    // A host asks for the item's own action (Activate) or for its menu (ContextMenu), at a point of
    // the screen; the item is all menu, so both open it.
    void activateRequested(const QPoint& at);
    void contextMenuRequested(const QPoint& at);
    void registeredChanged(bool registered);
    // For the adaptor: the signals hosts follow.
    void iconChanged();
    void toolTipChanged();

private:
    void registerWithWatcher();

    QDBusConnection bus_;
    std::function<bool()> declineActivate_;
    QString service_;
    QString path_;
    bool published_ = false;
    bool registered_ = false;
    QIcon icon_;
    QString toolTip_;
    std::unique_ptr<DBusMenu> menu_;
    std::unique_ptr<QDBusServiceWatcher> watcher_;
};

}  // namespace nubrio::linux_platform
