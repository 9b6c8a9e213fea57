/*
 * Turns logind's sleep signals and the session's LockedHint into one away state. start()
 * subscribes to PrepareForSleep and to owner changes of logind's bus name, then contactLogind()
 * asks for the sleep delay lock. The answer to that request starts the session search: by id, then
 * by process id, then through "auto". followSession() subscribes to PropertiesChanged and reads
 * LockedHint once. setState() merges m_asleep and m_locked and emits awayBegan or awayEnded only
 * when isAway() flips. When logind's owner changes, forgetLogind() resets everything, and
 * contactLogind() runs again if a new owner appeared.
 */
#include "host/platform/linux/LogindAwayMonitor.h"

#include "host/platform/Diagnostics.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace dorvik {
namespace {

using logind::isReply;
using logind::meansNoLogind;

const QString service = logind::serviceName();
const QString managerPath = logind::managerPath();
const QString managerInterface = logind::managerInterface();
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString autoSessionPath = QStringLiteral("/org/freedesktop/login1/session/auto");
const QString lockedHint = QStringLiteral("LockedHint");

// The object path of a reply whose first value is one.
QString pathOf(const QDBusMessage& reply)
{
    // isReply() ensures an argument exists before constFirst(); an error or empty reply gives an
    // empty path, which the callers treat as "no session found".
    return isReply(reply) ? reply.arguments().constFirst().value<QDBusObjectPath>().path() : QString();
}

// The value of a Properties.Get reply.
QVariant propertyOf(const QDBusMessage& reply)
{
    // An error reply gives an invalid QVariant: readLockedHint() then ignores it, and
    // findAutoSession() gets an empty id from toString().
    return isReply(reply) ? reply.arguments().constFirst().value<QDBusVariant>().variant() : QVariant();
}

} // namespace

LogindAwayMonitor::LogindAwayMonitor(const Clock& clock, QDBusConnection bus, QObject* parent)
    : AwaySource(parent)
    , m_clock(clock)
    , m_calls(std::move(bus), this)
    , m_sleepDelay(m_calls, QStringLiteral("sleep"), QStringLiteral("Record when the computer goes to sleep"))
{
}

LogindAwayMonitor::~LogindAwayMonitor() = default;

void LogindAwayMonitor::start()
{
    if (m_started)
        return;
    m_started = true;
    QDBusConnection bus = m_calls.bus();
    // Without a bus nothing is subscribed or asked, so isAway() stays false for the life of this
    // object.
    if (!bus.isConnected()) {
        sayOnce(m_saidUnreachable,
            QStringLiteral("[idle-watch] logind not reachable (no system bus) — sleep and screen lock are not counted "
                           "as idle"));
        return;
    }
    // Subscribed before the first call, so that no sleep falls between the call and the subscription.
    bus.connect(
        service, managerPath, managerInterface, QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
    // The watcher is a child of this object, so its owner-change signal lives exactly as long as
    // the monitor.
    auto* watcher = new QDBusServiceWatcher(service, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &LogindAwayMonitor::onLogindOwnerChanged);
    contactLogind();
}

void LogindAwayMonitor::contactLogind()
{
    // take() calls its handler only when it actually sends an Inhibit request, so the session
    // search runs once per request that was sent.
    m_sleepDelay.take([this](const QDBusMessage& reply) {
        // When no logind answers, the session search is skipped; LockedHint is followed only after
        // an owner change brings logind back.
        if (meansNoLogind(reply)) {
            sayOnce(m_saidUnreachable,
                QStringLiteral("[idle-watch] logind not reachable — sleep and screen lock are not counted as idle"));
            return;
        }
        // A refused lock is reported, but the session search still runs, because the lock state
        // does not depend on the delay lock.
        if (!isReply(reply)) {
            // Sleep is still seen, but the process may be frozen before it hears of it.
            sayOnce(m_saidRefused,
                QStringLiteral("[idle-watch] logind refused a sleep delay lock (%1) — the moment of sleep may be "
                               "recorded late")
                    .arg(logind::errorText(reply)));
        }
        findSessionById();
    });
}

void LogindAwayMonitor::forgetLogind()
{
    // Answers still on their way belong to the logind that went.
    m_calls.dropAnswers();
    // Once dropAnswers() has run, the pending Inhibit handler will never clear its asking flag, so
    // forget() has to clear it, or the next take() would send nothing.
    m_sleepDelay.forget();
    // An empty path means followSession() never subscribed, so there is nothing to disconnect; the
    // arguments match its connect() call.
    if (!m_sessionPath.isEmpty()) {
        m_calls.bus().disconnect(service, m_sessionPath, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
            SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
        m_sessionPath.clear();
    }
    // No wake-up or unlock will be announced by it any more.
    setState(false, false);
}

void LogindAwayMonitor::onLogindOwnerChanged(const QString&, const QString&, const QString& newOwner)
{
    forgetLogind();
    // An empty new owner means logind left; only a new owner is contacted again.
    if (!newOwner.isEmpty())
        contactLogind();
}

void LogindAwayMonitor::onPrepareForSleep(bool start)
{
    if (start) {
        // m_locked is kept: with the screen locked and then sleep beginning, the monitor is
        // already away and no second awayBegan is emitted.
        setState(true, m_locked);
        // Recorded: the system may sleep now. A lock still on its way would only hold the sleep up.
        m_sleepDelay.release();
        return;
    }
    setState(false, m_locked);
    // No handler is passed: the session is already known, and if the earlier request is still
    // pending this only marks the lock as wanted again.
    m_sleepDelay.take();
}

void LogindAwayMonitor::findSessionById()
{
    const QString id = qEnvironmentVariable("XDG_SESSION_ID");
    if (id.isEmpty()) {
        findSessionByPid();
        return;
    }
    m_calls.callManager(QStringLiteral("GetSession"), { id }, [this](const QDBusMessage& reply) {
        const QString path = pathOf(reply);
        if (path.isEmpty())
            findSessionByPid();
        else
            followSession(path);
    });
}

void LogindAwayMonitor::findSessionByPid()
{
    // GetSessionByPID takes an unsigned 32-bit process id, hence the cast.
    const auto pid = static_cast<uint>(QCoreApplication::applicationPid());
    m_calls.callManager(QStringLiteral("GetSessionByPID"), { pid }, [this](const QDBusMessage& reply) {
        const QString path = pathOf(reply);
        if (path.isEmpty())
            findAutoSession();
        else
            followSession(path);
    });
}

void LogindAwayMonitor::findAutoSession()
{
    // "auto" is resolved anew for every call and its changes are announced under the session's own
    // path, so ask for the session's id and follow that path.
    const auto noSession = [this] {
        // The same one-time report is shared by both failure points below.
        sayOnce(m_saidNoSession,
            QStringLiteral("[idle-watch] no logind session for this program — screen lock is not counted as idle"));
    };
    m_calls.call(autoSessionPath, propertiesInterface, QStringLiteral("Get"),
        { sessionInterface, QStringLiteral("Id") }, [this, noSession](const QDBusMessage& reply) {
            const QString id = propertyOf(reply).toString();
            if (id.isEmpty()) {
                noSession();
                return;
            }
            m_calls.callManager(
                QStringLiteral("GetSession"), { id }, [this, noSession](const QDBusMessage& sessionReply) {
                    const QString path = pathOf(sessionReply);
                    if (path.isEmpty())
                        noSession();
                    else
                        followSession(path);
                });
        });
}

void LogindAwayMonitor::followSession(const QString& path)
{
    // The path is stored before subscribing so that forgetLogind() can disconnect with the same
    // arguments.
    m_sessionPath = path;
    // Subscribed before the first reading, so that no change falls between the two.
    m_calls.bus().connect(service, path, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
        SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
    readLockedHint();
}

void LogindAwayMonitor::readLockedHint()
{
    m_calls.call(m_sessionPath, propertiesInterface, QStringLiteral("Get"), { sessionInterface, lockedHint },
        [this](const QDBusMessage& reply) {
            const QVariant value = propertyOf(reply);
            // A failed read leaves m_locked as it was rather than counting the session as
            // unlocked.
            if (value.isValid())
                setState(m_asleep, value.toBool());
        });
}

void LogindAwayMonitor::onSessionPropertiesChanged(
    const QString& interface, const QVariantMap& changed, const QStringList& invalidated)
{
    // PropertiesChanged on the session path carries changes of every interface of that object;
    // only the Session interface holds LockedHint.
    if (interface != sessionInterface)
        return;
    const auto it = changed.constFind(lockedHint);
    // A new value is applied directly; a LockedHint that was only invalidated comes without a
    // value and must be read again.
    if (it != changed.cend())
        setState(m_asleep, it->toBool());
    else if (invalidated.contains(lockedHint))
        readLockedHint();
}

void LogindAwayMonitor::setState(bool asleep, bool locked)
{
    // Example: asleep=false, locked=true, and then the screen unlocks while sleep begins in the
    // same call: wasAway and away are both true, so nothing is emitted.
    const bool wasAway = isAway();
    m_asleep = asleep;
    m_locked = locked;
    const bool away = isAway();
    if (away && !wasAway)
        Q_EMIT awayBegan(m_clock.nowMs());
    else if (!away && wasAway)
        Q_EMIT awayEnded(m_clock.nowMs());
}

void LogindAwayMonitor::sayOnce(bool& said, const QString& line)
{
    // Each kind of message has its own flag, so each is written at most once for this object's
    // life.
    if (said)
        return;
    said = true;
    diag::write(line);
}

} // namespace dorvik
