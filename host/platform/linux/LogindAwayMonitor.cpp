#include "host/platform/linux/LogindAwayMonitor.h"

#include "host/platform/Diagnostics.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace dorvik {
namespace {

const QString service = QStringLiteral("org.freedesktop.login1");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString autoSessionPath = QStringLiteral("/org/freedesktop/login1/session/auto");
const QString lockedHint = QStringLiteral("LockedHint");

bool isReply(const QDBusMessage& reply)
{
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
}

// Errors that mean nobody, or something other than logind, answers for its name.
bool meansNoLogind(const QDBusMessage& reply)
{
    static const QStringList names {
        QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
        QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
        QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
        QStringLiteral("org.freedesktop.DBus.Error.Timeout"),
        QStringLiteral("org.freedesktop.DBus.Error.TimedOut"),
        QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
        QStringLiteral("org.freedesktop.DBus.Error.NoServer"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
    };
    return names.contains(reply.errorName());
}

QString errorText(const QDBusMessage& reply)
{
    const QString message = reply.errorMessage();
    return message.isEmpty() ? reply.errorName() : message;
}

// The object path of a reply whose first value is one.
QString pathOf(const QDBusMessage& reply)
{
    return isReply(reply) ? reply.arguments().constFirst().value<QDBusObjectPath>().path() : QString();
}

// The value of a Properties.Get reply.
QVariant propertyOf(const QDBusMessage& reply)
{
    return isReply(reply) ? reply.arguments().constFirst().value<QDBusVariant>().variant() : QVariant();
}

} // namespace

LogindAwayMonitor::LogindAwayMonitor(const Clock& clock, QDBusConnection bus, QObject* parent)
    : AwaySource(parent)
    , m_clock(clock)
    , m_bus(std::move(bus))
    , m_calls(new QObject(this))
{
}

LogindAwayMonitor::~LogindAwayMonitor() = default;

void LogindAwayMonitor::start()
{
    if (m_started)
        return;
    m_started = true;
    if (!m_bus.isConnected()) {
        sayOnce(m_saidUnreachable,
            QStringLiteral("[idle-watch] logind not reachable (no system bus) — sleep and screen lock are not counted "
                           "as idle"));
        return;
    }
    // Subscribed before the first call, so that no sleep falls between the call and the subscription.
    m_bus.connect(
        service, managerPath, managerInterface, QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
    auto* watcher = new QDBusServiceWatcher(service, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &LogindAwayMonitor::onLogindOwnerChanged);
    contactLogind();
}

void LogindAwayMonitor::call(const QString& path, const QString& interface, const QString& method,
    const QVariantList& args, ReplyHandler handler)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(args);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), m_calls);
    connect(watcher, &QDBusPendingCallWatcher::finished, m_calls,
        [handler = std::move(handler)](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            handler(finished->reply());
        });
}

void LogindAwayMonitor::contactLogind()
{
    takeSleepDelay([this](bool reachable) {
        if (!reachable) {
            sayOnce(m_saidUnreachable,
                QStringLiteral("[idle-watch] logind not reachable — sleep and screen lock are not counted as idle"));
            return;
        }
        findSessionById();
    });
}

void LogindAwayMonitor::forgetLogind()
{
    // Answers still on their way belong to the logind that went.
    delete m_calls;
    m_calls = new QObject(this);
    m_inhibiting = false;
    m_sleepDelay = QDBusUnixFileDescriptor();
    if (!m_sessionPath.isEmpty()) {
        m_bus.disconnect(service, m_sessionPath, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
            SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
        m_sessionPath.clear();
    }
    // No wake-up or unlock will be announced by it any more.
    setState(false, false);
}

void LogindAwayMonitor::onLogindOwnerChanged(const QString&, const QString&, const QString& newOwner)
{
    forgetLogind();
    if (!newOwner.isEmpty())
        contactLogind();
}

void LogindAwayMonitor::takeSleepDelay(std::function<void(bool reachable)> then)
{
    if (m_inhibiting || m_sleepDelay.isValid()) {
        if (then)
            then(true);
        return;
    }
    m_inhibiting = true;
    const QVariantList args { QStringLiteral("sleep"), QStringLiteral("Dorvik"),
        QStringLiteral("Record when the computer goes to sleep"), QStringLiteral("delay") };
    call(managerPath, managerInterface, QStringLiteral("Inhibit"), args,
        [this, then = std::move(then)](const QDBusMessage& reply) {
            m_inhibiting = false;
            const bool reachable = !meansNoLogind(reply);
            if (isReply(reply)) {
                const auto fd = reply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
                // Held into a sleep that has begun meanwhile, it would only hold the sleep up.
                if (fd.isValid() && !m_asleep)
                    m_sleepDelay = fd;
            } else if (reachable) {
                // Sleep is still seen, but the process may be frozen before it hears of it.
                sayOnce(m_saidRefused,
                    QStringLiteral("[idle-watch] logind refused a sleep delay lock (%1) — the moment of sleep may be "
                                   "recorded late")
                        .arg(errorText(reply)));
            }
            if (then)
                then(reachable);
        });
}

void LogindAwayMonitor::onPrepareForSleep(bool start)
{
    if (start) {
        setState(true, m_locked);
        // Recorded: the system may sleep now.
        m_sleepDelay = QDBusUnixFileDescriptor();
        return;
    }
    setState(false, m_locked);
    takeSleepDelay({});
}

void LogindAwayMonitor::findSessionById()
{
    const QString id = qEnvironmentVariable("XDG_SESSION_ID");
    if (id.isEmpty()) {
        findSessionByPid();
        return;
    }
    call(managerPath, managerInterface, QStringLiteral("GetSession"), { id }, [this](const QDBusMessage& reply) {
        const QString path = pathOf(reply);
        if (path.isEmpty())
            findSessionByPid();
        else
            followSession(path);
    });
}

void LogindAwayMonitor::findSessionByPid()
{
    const auto pid = static_cast<uint>(QCoreApplication::applicationPid());
    call(managerPath, managerInterface, QStringLiteral("GetSessionByPID"), { pid }, [this](const QDBusMessage& reply) {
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
        sayOnce(m_saidNoSession,
            QStringLiteral("[idle-watch] no logind session for this program — screen lock is not counted as idle"));
    };
    call(autoSessionPath, propertiesInterface, QStringLiteral("Get"), { sessionInterface, QStringLiteral("Id") },
        [this, noSession](const QDBusMessage& reply) {
            const QString id = propertyOf(reply).toString();
            if (id.isEmpty()) {
                noSession();
                return;
            }
            call(managerPath, managerInterface, QStringLiteral("GetSession"), { id },
                [this, noSession](const QDBusMessage& sessionReply) {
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
    m_sessionPath = path;
    // Subscribed before the first reading, so that no change falls between the two.
    m_bus.connect(service, path, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
        SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
    readLockedHint();
}

void LogindAwayMonitor::readLockedHint()
{
    call(m_sessionPath, propertiesInterface, QStringLiteral("Get"), { sessionInterface, lockedHint },
        [this](const QDBusMessage& reply) {
            const QVariant value = propertyOf(reply);
            if (value.isValid())
                setState(m_asleep, value.toBool());
        });
}

void LogindAwayMonitor::onSessionPropertiesChanged(
    const QString& interface, const QVariantMap& changed, const QStringList& invalidated)
{
    if (interface != sessionInterface)
        return;
    const auto it = changed.constFind(lockedHint);
    if (it != changed.cend())
        setState(m_asleep, it->toBool());
    else if (invalidated.contains(lockedHint))
        readLockedHint();
}

void LogindAwayMonitor::setState(bool asleep, bool locked)
{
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
    if (said)
        return;
    said = true;
    diag::write(line);
}

} // namespace dorvik
