#pragma once
// The status menu on the session bus as com.canonical.dbusmenu, which StatusNotifierItem hosts read
// to draw the menu themselves. It exports the QMenu as it is: titles, enabled and check states are
// read from its QActions whenever a host asks, and changes to them are announced as they happen. A
// check item is always a "checkmark" toggle with its state, off as well as on, so that the host's
// menu (and what it tells screen readers) shows it as a toggle. A click a host reports triggers the
// QAction, which runs the item's command as choosing it in the menu would.
#include <QDBusConnection>
#include <QDBusContext>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>

class QAction;
class QMenu;

namespace nubrio::linux_platform {

class DBusMenuAdaptor;

// A QDBusContext: Qt gives the call's context to the object that holds the adaptor.
class DBusMenu final : public QObject, protected QDBusContext {
    Q_OBJECT
    friend class DBusMenuAdaptor;

public:
    // Exports the menu at `path`; an empty root until setMenu. isRegistered() says whether that worked.
    DBusMenu(QDBusConnection bus, QString path);
    ~DBusMenu() override;
    DBusMenu(const DBusMenu&) = delete;
    DBusMenu& operator=(const DBusMenu&) = delete;

    bool isRegistered() const { return registered_; }
    const QString& path() const { return path_; }
    // The menu need not outlive this object; none leaves an empty root.
    void setMenu(QMenu* menu);
    QMenu* menu() const;

    // What the exported calls do; the bus adaptor forwards to these.
    struct Node {
        int id = 0;
        QVariantMap properties;
        QList<Node> children;
    };
    uint revision() const { return revision_; }
    // False when the id names no entry.
    bool layout(int parentId, int depth, const QStringList& names, Node& node);
    QVariantMap properties(int id, const QStringList& names = {}) const;
    bool has(int id) const { return id == 0 || actions_.contains(id); }
    // False when the id names no entry; "clicked" on an enabled entry triggers its action.
    bool event(int id, const QString& eventId);

Q_SIGNALS:
    void layoutUpdated(uint revision, int parent);
    // Per id, the properties whose values changed and the names of those that are gone.
    void propertiesUpdated(const QHash<int, QVariantMap>& updated, const QHash<int, QStringList>& removed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int idOf(QAction* action);
    QVariantMap currentProperties(QAction* action) const;
    void scheduleFlush();
    void flush();

    QDBusConnection bus_;
    QString path_;
    bool registered_ = false;
    QPointer<QMenu> menu_;
    QHash<QAction*, int> ids_;
    QHash<int, QPointer<QAction>> actions_;
    // What hosts were last told, to announce only what changes.
    QHash<int, QVariantMap> announced_;
    QSet<int> changed_;
    bool layoutChanged_ = false;
    bool flushScheduled_ = false;
    int nextId_ = 1;
    uint revision_ = 1;
};

}  // namespace nubrio::linux_platform
