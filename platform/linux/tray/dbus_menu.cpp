/*
 * Exports a QMenu on a D-Bus connection under the com.canonical.dbusmenu interface. DBusMenu holds
 * the state: it gives each QAction a lasting integer id the first time it sees it (the root is 0),
 * watches the menu through an event filter, and gathers changes into one flush run later from the
 * event loop. That flush compares each entry's current properties with what was last announced and
 * emits propertiesUpdated and layoutUpdated. DBusMenuAdaptor is the side the bus sees: its slots
 * answer the interface's calls through DBusMenu's layout, properties, has and event, and it turns
 * DBusMenu's signals into the interface's signals. The marshalling operators and registerWireTypes
 * describe the wire shapes, and the constructor registers them before it creates the adaptor.
 */
#include "platform/linux/tray/dbus_menu.h"

#include <QAction>
#include <QActionEvent>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QMenu>
#include <QTimer>

namespace nubrio::linux_platform {

namespace menu_wire {

// a(ia{sv}): an entry's properties, as GetGroupProperties and ItemsPropertiesUpdated carry them.
struct ItemProperties {
    // The entry's id as DBusMenu assigns it; 0 is the root.
    int id = 0;
    QVariantMap properties;
};
// a(ias): the names of properties an entry no longer has.
struct ItemKeys {
    int id = 0;
    QStringList names;
};
// (isvu): one event of EventGroup.
struct Event {
    int id = 0;
    QString eventId;
    // Carried on the wire but never read: the adaptor's Event and EventGroup use only id and
    // eventId.
    QDBusVariant data;
    uint timestamp = 0;
};

}  // namespace menu_wire

}  // namespace nubrio::linux_platform

// These declarations let the types sit in a QVariant, which QVariant::fromValue(child) below and
// qDBusRegisterMetaType both need.
Q_DECLARE_METATYPE(nubrio::linux_platform::DBusMenu::Node)
Q_DECLARE_METATYPE(nubrio::linux_platform::menu_wire::ItemProperties)
Q_DECLARE_METATYPE(nubrio::linux_platform::menu_wire::ItemKeys)
Q_DECLARE_METATYPE(nubrio::linux_platform::menu_wire::Event)

namespace nubrio::linux_platform {

// (ia{sv}av): an entry, its properties and its children, each child a variant holding the same.
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenu::Node& node) {
    argument.beginStructure();
    argument << node.id << node.properties;
    argument.beginArray(QMetaType::fromType<QDBusVariant>());
    // Each child is wrapped in a QDBusVariant so the array is "av". Marshalling that variant calls
    // this operator again through the registered Node type, so the whole subtree is written.
    for (const DBusMenu::Node& child : node.children) argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenu::Node& node) {
    // Cleared first so that decoding into a reused Node does not append to children it already
    // had.
    node.children.clear();
    argument.beginStructure();
    argument >> node.id >> node.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        DBusMenu::Node childNode;
        // A variant read from the bus holds a structure as a QDBusArgument, which is decoded
        // recursively into childNode.
        child.variant().value<QDBusArgument>() >> childNode;
        node.children.push_back(childNode);
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

namespace menu_wire {

QDBusArgument& operator<<(QDBusArgument& argument, const ItemProperties& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ItemProperties& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const ItemKeys& item) {
    argument.beginStructure();
    argument << item.id << item.names;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ItemKeys& item) {
    argument.beginStructure();
    argument >> item.id >> item.names;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const Event& event) {
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Event& event) {
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

}  // namespace menu_wire

using ItemPropertiesList = QList<menu_wire::ItemProperties>;
using ItemKeysList = QList<menu_wire::ItemKeys>;
using EventList = QList<menu_wire::Event>;

namespace {

void registerWireTypes() {
    // A function-local static is initialised only once, even with concurrent callers, so the
    // registrations run a single time.
    static const bool once = [] {
        qDBusRegisterMetaType<DBusMenu::Node>();
        qDBusRegisterMetaType<menu_wire::ItemProperties>();
        qDBusRegisterMetaType<ItemPropertiesList>();
        qDBusRegisterMetaType<menu_wire::ItemKeys>();
        qDBusRegisterMetaType<ItemKeysList>();
        qDBusRegisterMetaType<menu_wire::Event>();
        qDBusRegisterMetaType<EventList>();
        // The bus finds the types of signals and of parameters by their names as written.
        qRegisterMetaType<ItemPropertiesList>("nubrio::linux_platform::ItemPropertiesList");
        qRegisterMetaType<ItemKeysList>("nubrio::linux_platform::ItemKeysList");
        qRegisterMetaType<EventList>("nubrio::linux_platform::EventList");
        return true;
    }();
    (void)once;
}

// The title as the host shows it: '_' marks a mnemonic there and '__' is a literal one, where the
// QAction's text uses '&' and '&&'.
QString label(const QString& text) {
    QString label;
    label.reserve(text.size());
    // For example, "&Open" becomes "_Open", "Save && Quit" becomes "Save & Quit", and "file_name"
    // becomes "file__name". A lone '&' at the end becomes '_'.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
                label += QLatin1Char('&');
                ++i;
            } else {
                label += QLatin1Char('_');
            }
        } else if (c == QLatin1Char('_')) {
            label += QLatin1String("__");
        } else {
            label += c;
        }
    }
    return label;
}

// An empty list of names means every property, as in the interface's calls. Names that the entry
// does not have are dropped without an error.
QVariantMap only(const QVariantMap& properties, const QStringList& names) {
    if (names.isEmpty()) return properties;
    QVariantMap kept;
    for (const QString& name : names)
        if (properties.contains(name)) kept.insert(name, properties.value(name));
    return kept;
}

// The root has no QAction. Its only property is children-display, set to "submenu".
QVariantMap rootProperties() { return {{QStringLiteral("children-display"), QStringLiteral("submenu")}}; }

}  // namespace

// Exported with DBusMenu as its parent. Every slot reads and acts only through DBusMenu.
class DBusMenuAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    explicit DBusMenuAdaptor(DBusMenu* menu) : QDBusAbstractAdaptor(menu), menu_(menu) {
        // Signals go out only through the connections below, which turn DBusMenu's hashes into the
        // lists the interface carries.
        setAutoRelaySignals(false);
        connect(menu, &DBusMenu::layoutUpdated, this, &DBusMenuAdaptor::LayoutUpdated);
        connect(menu, &DBusMenu::propertiesUpdated, this,
                [this](const QHash<int, QVariantMap>& updated, const QHash<int, QStringList>& removed) {
                    // The entries follow QHash iteration order, which is unspecified.
                    ItemPropertiesList updatedList;
                    for (auto it = updated.begin(); it != updated.end(); ++it)
                        updatedList.push_back({it.key(), it.value()});
                    ItemKeysList removedList;
                    for (auto it = removed.begin(); it != removed.end(); ++it) removedList.push_back({it.key(), it.value()});
                    Q_EMIT ItemsPropertiesUpdated(updatedList, removedList);
                });
    }

    uint version() const { return 3; }
    QString textDirection() const {
        return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr");
    }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public Q_SLOTS:
    // When parentId names no entry, only a caller on the bus gets an error reply. The current
    // revision is returned either way.
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   nubrio::linux_platform::DBusMenu::Node& layout) {
        if (!menu_->layout(parentId, recursionDepth, propertyNames, layout)) unknown(parentId);
        return menu_->revision();
    }

    nubrio::linux_platform::ItemPropertiesList GetGroupProperties(const QList<int>& ids,
                                                                  const QStringList& propertyNames) {
        ItemPropertiesList found;
        QList<int> wanted = ids;
        // When no ids are given, the list is built from the root plus each top-level entry, taken
        // from a one-level layout. That layout also gives ids to actions not seen before.
        if (wanted.isEmpty()) {
            // None named: all of them.
            DBusMenu::Node root;
            menu_->layout(0, 1, {}, root);
            wanted.push_back(0);
            for (const DBusMenu::Node& child : root.children) wanted.push_back(child.id);
        }
        for (int id : wanted)
            if (menu_->has(id)) found.push_back({id, menu_->properties(id, propertyNames)});
        return found;
    }

    QDBusVariant GetProperty(int id, const QString& name) {
        if (!menu_->has(id)) {
            unknown(id);
            return QDBusVariant(QVariant(0));
        }
        const QVariantMap properties = menu_->properties(id);
        if (!properties.contains(name)) {
            // sendErrorReply is valid only while a bus call is being handled, so a direct call
            // gets just the 0 placeholder.
            if (menu_->calledFromDBus())
                menu_->sendErrorReply(QDBusError::InvalidArgs,
                                      QStringLiteral("entry %1 has no property %2").arg(id).arg(name));
            return QDBusVariant(QVariant(0));
        }
        return QDBusVariant(properties.value(name));
    }

    void Event(int id, const QString& eventId, const QDBusVariant&, uint) {
        if (!menu_->event(id, eventId)) unknown(id);
    }

    // Returns the ids that named no entry; an empty list means every event was accepted. Events
    // other than "clicked", and any event on the root, count as accepted and do nothing.
    QList<int> EventGroup(const nubrio::linux_platform::EventList& events) {
        QList<int> idErrors;
        for (const menu_wire::Event& event : events)
            if (!menu_->event(event.id, event.eventId)) idErrors.push_back(event.id);
        return idErrors;
    }

    // The entries never change as a menu opens: no host needs to read them again.
    bool AboutToShow(int id) {
        if (!menu_->has(id)) unknown(id);
        return false;
    }

    // Unknown ids go to idErrors. The returned list of entries to refresh is always empty, for the
    // reason given above AboutToShow.
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
        for (int id : ids)
            if (!menu_->has(id)) idErrors.push_back(id);
        return {};
    }

Q_SIGNALS:
    void ItemsPropertiesUpdated(const nubrio::linux_platform::ItemPropertiesList& updatedProps,
                                const nubrio::linux_platform::ItemKeysList& removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    // Only a caller on the bus gets the error reply; a local caller sees only the slot's return
    // value.
    void unknown(int id) {
        if (menu_->calledFromDBus())
            menu_->sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no menu entry %1").arg(id));
    }

    DBusMenu* menu_;
};

// The types are registered before the adaptor exists so the bus can describe its slots and
// signals. ExportAdaptors exposes only the adaptor's interface. registered_ stays false when the
// connection is down or the path cannot be registered.
DBusMenu::DBusMenu(QDBusConnection bus, QString path) : bus_(std::move(bus)), path_(std::move(path)) {
    registerWireTypes();
    new DBusMenuAdaptor(this);
    registered_ = bus_.isConnected() && bus_.registerObject(path_, this, QDBusConnection::ExportAdaptors);
}

DBusMenu::~DBusMenu() {
    // menu_ is a QPointer, so a menu already destroyed reads as null here and is skipped.
    if (menu_) menu_->removeEventFilter(this);
    if (registered_) bus_.unregisterObject(path_);
}

// Assigning ids to all existing actions records their first snapshot in announced_. Setting
// layoutChanged_ makes the next flush raise the revision and emit layoutUpdated.
void DBusMenu::setMenu(QMenu* menu) {
    if (menu_ == menu) return;
    if (menu_) menu_->removeEventFilter(this);
    menu_ = menu;
    if (menu_) {
        menu_->installEventFilter(this);
        for (QAction* action : menu_->actions()) idOf(action);
    }
    layoutChanged_ = true;
    scheduleFlush();
}

QMenu* DBusMenu::menu() const { return menu_; }

// Ids start at 1, grow by one and are never reused. For example, actions created in turn get 1 and
// 2; if action 1 is destroyed, the next new action gets 3. The destroyed handler uses this as its
// context object, so it is disconnected if DBusMenu goes first.
int DBusMenu::idOf(QAction* action) {
    if (const auto known = ids_.constFind(action); known != ids_.constEnd()) return *known;
    const int id = nextId_++;
    ids_.insert(action, id);
    actions_.insert(id, action);
    announced_.insert(id, currentProperties(action));
    connect(action, &QObject::destroyed, this, [this, action, id] {
        ids_.remove(action);
        actions_.remove(id);
        announced_.remove(id);
        changed_.remove(id);
    });
    return id;
}

// An enabled, checked action titled "&Pause" yields label "_Pause", enabled true, toggle-type
// "checkmark", toggle-state 1 and visible true. A separator yields only type and visible.
QVariantMap DBusMenu::currentProperties(QAction* action) const {
    QVariantMap properties;
    if (action->isSeparator()) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
    } else {
        properties.insert(QStringLiteral("label"), label(action->text()));
        properties.insert(QStringLiteral("enabled"), action->isEnabled());
        if (action->isCheckable()) {
            properties.insert(QStringLiteral("toggle-type"), QStringLiteral("checkmark"));
            properties.insert(QStringLiteral("toggle-state"), action->isChecked() ? 1 : 0);
        }
    }
    properties.insert(QStringLiteral("visible"), action->isVisible());
    return properties;
}

// The root with a depth of 0 gives no children; any other depth, -1 included, gives one level. A
// non-root entry gets its properties and no children.
bool DBusMenu::layout(int parentId, int depth, const QStringList& names, Node& node) {
    node = Node{};
    node.id = parentId;
    if (parentId == 0) {
        node.properties = only(rootProperties(), names);
        if (depth != 0 && menu_)
            for (QAction* action : menu_->actions())
                node.children.push_back(Node{idOf(action), only(currentProperties(action), names), {}});
        return true;
    }
    // A missing id or a destroyed action both read as a null pointer here.
    const QAction* action = actions_.value(parentId);
    if (!action) return false;
    node.properties = only(currentProperties(const_cast<QAction*>(action)), names);
    return true;
}

QVariantMap DBusMenu::properties(int id, const QStringList& names) const {
    if (id == 0) return only(rootProperties(), names);
    QAction* action = actions_.value(id);
    return action ? only(currentProperties(action), names) : QVariantMap();
}

// The checks on enabled, visible and separator let a host trigger only what choosing the entry in
// the menu could.
bool DBusMenu::event(int id, const QString& eventId) {
    if (!has(id)) return false;
    if (id == 0 || eventId != QLatin1String("clicked")) return true;
    QAction* action = actions_.value(id);
    // The item's own path from here: its command runs later, from the event loop, never inside
    // this call.
    if (action && action->isEnabled() && action->isVisible() && !action->isSeparator()) action->trigger();
    return true;
}

// An ActionAdded action gets its id at once, so its snapshot comes before its later changes.
// ActionRemoved keeps the id and changes only the layout. ActionChanged for an action without an
// id is ignored. The event always continues on to the menu.
bool DBusMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched == menu_) {
        switch (event->type()) {
        case QEvent::ActionAdded:
            idOf(static_cast<QActionEvent*>(event)->action());
            layoutChanged_ = true;
            scheduleFlush();
            break;
        case QEvent::ActionRemoved:
            layoutChanged_ = true;
            scheduleFlush();
            break;
        case QEvent::ActionChanged:
            if (const auto id = ids_.constFind(static_cast<QActionEvent*>(event)->action()); id != ids_.constEnd()) {
                changed_.insert(*id);
                scheduleFlush();
            }
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

// A change shows in one message even when it comes as several (a check item's kind, then its state).
void DBusMenu::scheduleFlush() {
    // A zero-time single shot runs after the current event handling ends. The flag keeps at most
    // one flush pending, so a burst of changes is announced once.
    if (flushScheduled_) return;
    flushScheduled_ = true;
    QTimer::singleShot(0, this, &DBusMenu::flush);
}

// For example, say id 3 was announced as label "_Run", enabled true, visible true, and setOn(true)
// then runs. differ gets toggle-type "checkmark" and toggle-state 1, gone stays empty, and
// announced_[3] takes the new map. The flag is cleared first so that a change made while signals
// are emitted schedules another flush.
void DBusMenu::flush() {
    flushScheduled_ = false;
    QHash<int, QVariantMap> updated;
    QHash<int, QStringList> removed;
    for (int id : std::as_const(changed_)) {
        QAction* action = actions_.value(id);
        // Ids whose action has been destroyed are skipped.
        if (!action) continue;
        const QVariantMap now = currentProperties(action);
        QVariantMap& before = announced_[id];
        QVariantMap differ;
        for (auto it = now.begin(); it != now.end(); ++it)
            if (!before.contains(it.key()) || before.value(it.key()) != it.value()) differ.insert(it.key(), it.value());
        QStringList gone;
        for (auto it = before.begin(); it != before.end(); ++it)
            if (!now.contains(it.key())) gone.push_back(it.key());
        before = now;
        if (!differ.isEmpty()) updated.insert(id, differ);
        if (!gone.isEmpty()) removed.insert(id, gone);
    }
    changed_.clear();
    if (!updated.isEmpty() || !removed.isEmpty()) Q_EMIT propertiesUpdated(updated, removed);
    if (layoutChanged_) {
        layoutChanged_ = false;
        // The revision starts at 1 and rises once per flush that saw a layout change. GetLayout
        // returns it, and parent 0 marks the whole menu as changed.
        ++revision_;
        Q_EMIT layoutUpdated(revision_, 0);
    }
}

}  // namespace nubrio::linux_platform

#include <dbus_menu.moc>  // the adaptor above
