#include "platform/linux/tray/status_notifier_item.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QtEndian>

#include "platform/linux/tray/dbus_menu.h"

namespace nubrio::linux_platform {

namespace item_wire {

// (iiay): one size of the icon, ARGB32 in network byte order.
struct Pixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;
};
// (sa(iiay)ss): the tool tip's icon name and pixmaps, title and text.
struct ToolTip {
    QString iconName;
    QList<Pixmap> pixmaps;
    QString title;
    QString text;
};

}  // namespace item_wire

}  // namespace nubrio::linux_platform

Q_DECLARE_METATYPE(nubrio::linux_platform::item_wire::Pixmap)
Q_DECLARE_METATYPE(nubrio::linux_platform::item_wire::ToolTip)

namespace nubrio::linux_platform {

namespace item_wire {

QDBusArgument& operator<<(QDBusArgument& argument, const Pixmap& pixmap) {
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.argb;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Pixmap& pixmap) {
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.argb;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const ToolTip& tip) {
    argument.beginStructure();
    argument << tip.iconName << tip.pixmaps << tip.title << tip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ToolTip& tip) {
    argument.beginStructure();
    argument >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
    argument.endStructure();
    return argument;
}

}  // namespace item_wire

using PixmapList = QList<item_wire::Pixmap>;

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuPath = QStringLiteral("/MenuBar");
// The sizes panels show status icons at, and their doubles: the host picks the nearest.
constexpr int kPixmapSizes[] = {16, 22, 24, 32, 44, 48, 64};

void registerWireTypes() {
    static const bool once = [] {
        qDBusRegisterMetaType<item_wire::Pixmap>();
        qDBusRegisterMetaType<PixmapList>();
        qDBusRegisterMetaType<item_wire::ToolTip>();
        return true;
    }();
    (void)once;
}

item_wire::Pixmap wirePixmap(const QIcon& icon, int side) {
    // One image pixel per pixel sent, whatever the screen's scale here: the host scales for its own.
    const QImage image = icon.pixmap(QSize(side, side), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    item_wire::Pixmap pixmap{image.width(), image.height(), QByteArray()};
    pixmap.argb.resize(qsizetype(image.width()) * image.height() * 4);
    char* out = pixmap.argb.data();
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x, out += 4) qToBigEndian<quint32>(row[x], out);
    }
    return pixmap;
}

}  // namespace

class StatusNotifierItemAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ emptyName)
    Q_PROPERTY(QString IconThemePath READ emptyName)
    Q_PROPERTY(nubrio::linux_platform::PixmapList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ emptyName)
    Q_PROPERTY(nubrio::linux_platform::PixmapList OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ emptyName)
    Q_PROPERTY(nubrio::linux_platform::PixmapList AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ emptyName)
    // What screen readers say for the icon (GNOME's AppIndicator asks whenever the icon changes).
    Q_PROPERTY(QString IconAccessibleDesc READ title)
    Q_PROPERTY(QString AttentionAccessibleDesc READ title)
    Q_PROPERTY(nubrio::linux_platform::item_wire::ToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    explicit StatusNotifierItemAdaptor(StatusNotifierItem* item) : QDBusAbstractAdaptor(item), item_(item) {
        setAutoRelaySignals(false);
        connect(item, &StatusNotifierItem::iconChanged, this, [this] {
            pixmaps_.reset();
            Q_EMIT NewIcon();
        });
        connect(item, &StatusNotifierItem::toolTipChanged, this, &StatusNotifierItemAdaptor::NewToolTip);
    }

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const {
        const QString name = QCoreApplication::applicationName();
        return name.isEmpty() ? title() : name;
    }
    QString title() const { return QStringLiteral("Nubrio"); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString emptyName() const { return {}; }
    PixmapList noPixmaps() const { return {}; }
    // Painted when first asked for after a change, as the host is told of it.
    PixmapList iconPixmap() const {
        if (!pixmaps_) {
            pixmaps_ = std::make_unique<PixmapList>();
            if (!item_->icon().isNull())
                for (int side : kPixmapSizes) pixmaps_->push_back(wirePixmap(item_->icon(), side));
        }
        return *pixmaps_;
    }
    item_wire::ToolTip toolTip() const { return {QString(), {}, item_->toolTip(), QString()}; }
    bool itemIsMenu() const { return true; }
    QDBusObjectPath menu() const { return QDBusObjectPath(item_->menuPath()); }

public Q_SLOTS:
    void Activate(int x, int y) {
        if (item_->declinesActivate()) {
            if (item_->calledFromDBus())
                item_->sendErrorReply(QDBusError::NotSupported, QStringLiteral("The item is a menu"));
            return;
        }
        item_->requestActivate(QPoint(x, y));
    }
    void ContextMenu(int x, int y) { item_->requestContextMenu(QPoint(x, y)); }
    // A middle click and the wheel mean nothing to a menu.
    void SecondaryActivate(int, int) {}
    void Scroll(int, const QString&) {}
    // Plasma 6 hands a window-activation token before each click. Nothing here raises a window for
    // the click itself (Plasma gets the menu), so it is taken and let go, rather than answered with
    // an unknown-method error that Qt also writes to the program's output.
    void ProvideXdgActivationToken(const QString&) {}

Q_SIGNALS:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    StatusNotifierItem* item_;
    mutable std::unique_ptr<PixmapList> pixmaps_;
};

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, std::function<bool()> declineActivate)
    : bus_(std::move(bus)), declineActivate_(std::move(declineActivate)) {
    registerWireTypes();
    new StatusNotifierItemAdaptor(this);
    if (!bus_.isConnected()) return;
    static int count = 0;
    const int number = ++count;
    // The item goes by the connection's unique name, and owns no name of its own: GNOME's AppIndicator,
    // which also looks for items on the bus as it starts, would count an item found by its unique name
    // and registered by another name twice, and drop both.
    service_ = bus_.baseService();
    // A second item on the same connection needs paths of its own; hosts then find it by its path.
    path_ = kItemPath;
    if (!bus_.registerObject(path_, this, QDBusConnection::ExportAdaptors)) {
        path_ = kItemPath + QStringLiteral("_%1").arg(number);
        if (!bus_.registerObject(path_, this, QDBusConnection::ExportAdaptors)) return;
    }
    menu_ = std::make_unique<DBusMenu>(bus_, kMenuPath);
    if (!menu_->isRegistered()) menu_ = std::make_unique<DBusMenu>(bus_, kMenuPath + QStringLiteral("_%1").arg(number));
    if (!menu_->isRegistered()) {
        bus_.unregisterObject(path_);
        menu_.reset();
        return;
    }
    published_ = true;
    watcher_ = std::make_unique<QDBusServiceWatcher>(
        kWatcherService, bus_, QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration);
    connect(watcher_.get(), &QDBusServiceWatcher::serviceRegistered, this, [this] { registerWithWatcher(); });
    connect(watcher_.get(), &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        if (!std::exchange(registered_, false)) return;
        Q_EMIT registeredChanged(false);
    });
    registerWithWatcher();
}

StatusNotifierItem::~StatusNotifierItem() {
    watcher_.reset();
    if (!published_) return;
    // Hosts that ask the item again find it gone; watchers forget it as the connection closes.
    bus_.unregisterObject(path_);
    menu_.reset();
}

QString StatusNotifierItem::menuPath() const { return menu_ ? menu_->path() : QStringLiteral("/"); }

void StatusNotifierItem::setIcon(const QIcon& icon) {
    icon_ = icon;
    Q_EMIT iconChanged();
}

void StatusNotifierItem::setToolTip(const QString& toolTip) {
    if (toolTip == toolTip_) return;
    toolTip_ = toolTip;
    Q_EMIT toolTipChanged();
}

void StatusNotifierItem::setMenu(QMenu* menu) {
    if (menu_) menu_->setMenu(menu);
}

QMenu* StatusNotifierItem::menu() const { return menu_ ? menu_->menu() : nullptr; }

void StatusNotifierItem::registerWithWatcher() {
    if (!bus_.interface()->isServiceRegistered(kWatcherService)) return;
    QDBusMessage call = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherService,
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    // By the connection's name where the item is at the usual path; by path (on this connection) otherwise.
    call << (path_ == kItemPath ? service_ : path_);
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answer) {
        answer->deleteLater();
        const bool registered = !answer->isError();
        if (registered == registered_) return;
        registered_ = registered;
        Q_EMIT registeredChanged(registered_);
    });
}

}  // namespace nubrio::linux_platform

#include <status_notifier_item.moc>  // the adaptor above
