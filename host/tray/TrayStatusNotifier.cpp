/*
 * Publishes the tray icon on a private session-bus connection and keeps it registered with
 * whichever StatusNotifierWatcher owns the watcher name. The constructor exports the item and menu
 * adaptors, then follows watcher owner changes and host signals. registerWithWatcher() sends the
 * registration; on success, askWhetherAHostRuns() reads whether a host exists, and setState()
 * reports pending and shown to listeners. Every asynchronous step bumps m_round and drops replies
 * tagged with an older round. A reply that arrives after a newer registration or an owner change
 * therefore cannot overwrite the newer state.
 */
#include "host/tray/TrayStatusNotifier.h"

#include "host/platform/Diagnostics.h"
#include "host/tray/TrayDBusMenu.h"
#include "host/tray/TrayStatusNotifierItem.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QMenu>

namespace dorvik {
namespace {

const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

// Numbers the connection and the item name of each notifier of this process.
int g_instances = 0;

// Retries after a refusal: 250 ms, then doubling, about 8 s in all.
constexpr int kRetries = 5;
constexpr int kFirstRetryMs = 250;

} // namespace

// Members are initialised in header order, so m_connectionName exists before m_bus uses it.
// m_service reads the counter after the increment, so both names carry the same number: the second
// notifier of process 1234 uses dorvik-tray-2 and org.kde.StatusNotifierItem-1234-2.
TrayStatusNotifier::TrayStatusNotifier(QMenu& menu, const QIcon& icon, QObject* parent)
    : QObject(parent)
    , m_connectionName(QStringLiteral("dorvik-tray-%1").arg(++g_instances))
    , m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName))
    , m_service(
          QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(g_instances))
    , m_menu(&menu)
{
    // The adaptor is a child of m_itemObject and is deleted with that member, so m_item does not
    // own it.
    m_item = new TrayStatusNotifierItem(&m_itemObject, icon, QDBusObjectPath(QString(menuPath)));
    m_item->onActivate = [this] { Q_EMIT activated(); };
    m_item->onContextMenu = [this](QPoint at) {
        // m_menu is a QPointer, so a destroyed menu makes this callback do nothing.
        if (m_menu)
            m_menu->popup(at);
    };
    // The dbusmenu adaptor is likewise owned by m_menuObject; no pointer to it is kept.
    new TrayDBusMenu(&m_menuObject, &menu);
    // Single-shot, because each refusal starts the timer with its own interval.
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &TrayStatusNotifier::registerWithWatcher);

    // Without a bus, the notifier stays neither pending nor shown, with m_watcher null. Tooltip
    // and label changes still reach the adaptor.
    if (!m_bus.isConnected()) {
        diag::write(QStringLiteral("[tray] no D-Bus session bus, the icon needs an XEmbed tray: ")
            + m_bus.lastError().message());
        return;
    }
    // ExportAdaptors publishes the adaptors that are children of these objects. If any of the
    // three steps fails, nothing is watched, and the state stays neither pending nor shown.
    if (!m_bus.registerObject(itemPath, &m_itemObject, QDBusConnection::ExportAdaptors)
        || !m_bus.registerObject(menuPath, &m_menuObject, QDBusConnection::ExportAdaptors)
        || !m_bus.registerService(m_service)) {
        diag::write(QStringLiteral("[tray] cannot export the StatusNotifierItem: ") + m_bus.lastError().message());
        return;
    }

    // Created before the first look, so that a watcher starting in between is not missed.
    m_watcher = new QDBusServiceWatcher(watcherService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString&, const QString&, const QString& newOwner) { onWatcherOwnerChanged(newOwner); });
    for (const QString& signal :
        { QStringLiteral("StatusNotifierHostRegistered"), QStringLiteral("StatusNotifierHostUnregistered") }) {
        // These signals only matter once the item is registered, because askWhetherAHostRuns()
        // returns early before that.
        m_bus.connect(watcherService, kWatcherPath, watcherService, signal, this, SLOT(askWhetherAHostRuns()));
    }
    // This catches a watcher that is already running; the service watcher created above catches
    // one that starts later.
    if (m_bus.interface()->isServiceRegistered(watcherService))
        registerWithWatcher();
}

TrayStatusNotifier::~TrayStatusNotifier()
{
    ++m_round;
    delete m_watcher;
    if (m_bus.isConnected()) {
        // The watcher drops the item as soon as its name is gone.
        m_bus.unregisterService(m_service);
        m_bus.unregisterObject(itemPath);
        m_bus.unregisterObject(menuPath);
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
}

void TrayStatusNotifier::setToolTip(const QString& text)
{
    m_item->setToolTip(text);
}

void TrayStatusNotifier::setLabel(const QString& text)
{
    m_item->setLabel(text);
}

void TrayStatusNotifier::onWatcherOwnerChanged(const QString& newOwner)
{
    // Stopping the retry timer and clearing the refusals keeps a retry aimed at the old owner from
    // firing. It also lets the new owner start again at the first interval. An empty newOwner
    // means no watcher remains.
    ++m_round;
    m_registered = false;
    m_retry.stop();
    m_refusals = 0;
    if (newOwner.isEmpty())
        setState(false, false);
    else
        registerWithWatcher();
}

void TrayStatusNotifier::registerWithWatcher()
{
    // The reply handler compares this captured round with m_round. Any later registration, host
    // query or owner change makes this reply stale.
    const quint64 round = ++m_round;
    m_registered = false;
    setState(true, false);

    QDBusMessage call = QDBusMessage::createMethodCall(
        watcherService, kWatcherPath, watcherService, QStringLiteral("RegisterStatusNotifierItem"));
    call << m_service;
    // Only a watcher that runs now counts; none is started for us.
    call.setAutoStartService(false);
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, round](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        if (round != m_round)
            return;
        if (done->isError()) {
            // A watcher that went away meanwhile is no failure: its successor starts a round of its own.
            const QDBusError error = done->error();
            if (error.type() == QDBusError::ServiceUnknown
                || error.name() == QLatin1StringView("org.freedesktop.DBus.Error.NameHasNoOwner")) {
                setState(false, false);
            } else if (++m_refusals <= kRetries) {
                // m_refusals is 1 to 5 here, so the waits are 250 << 0 = 250 ms up to 250 << 4 =
                // 4000 ms, 7750 ms in all. The sixth refusal gives up.
                m_retry.start(kFirstRetryMs << (m_refusals - 1));
            } else {
                diag::write(QStringLiteral("[tray] the StatusNotifierWatcher refused the icon: ") + error.name()
                    + QStringLiteral(" ") + error.message());
                setState(false, false);
            }
            return;
        }
        // A later refusal starts again at 250 ms.
        m_refusals = 0;
        m_registered = true;
        askWhetherAHostRuns();
    });
}

void TrayStatusNotifier::askWhetherAHostRuns()
{
    // Host signals that arrive before the watcher accepted the item are ignored.
    if (!m_registered)
        return;
    // Properties.Get returns the value wrapped in a variant, hence the QDBusVariant unwrap in the
    // handler.
    const quint64 round = ++m_round;
    QDBusMessage get = QDBusMessage::createMethodCall(
        watcherService, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QString(watcherService) << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, round](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        if (round != m_round)
            return;
        // A watcher that took the item but cannot tell about hosts is taken to show it.
        const bool shown
            = done->isError() || qvariant_cast<QDBusVariant>(done->reply().arguments().value(0)).variant().toBool();
        // This ends the pending state. shown is true on an error, and otherwise follows
        // IsStatusNotifierHostRegistered.
        setState(false, shown);
    });
}

void TrayStatusNotifier::setState(bool pending, bool shown)
{
    // Emits only on a real change, so repeated calls with the same pair are silent.
    if (pending == m_pending && shown == m_shown)
        return;
    m_pending = pending;
    m_shown = shown;
    Q_EMIT stateChanged();
}

} // namespace dorvik
