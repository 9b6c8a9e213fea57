/*
 * Holds the names and reply tests shared by the logind watchers, an asynchronous call helper, and
 * a wrapper for one delay inhibitor lock. Every call's watcher is parented to a replaceable
 * QObject, so dropAnswers() can silence all pending handlers by deleting it. LogindDelayLock sends
 * Inhibit through LogindCalls. It keeps the returned descriptor only while the lock is still
 * wanted; a descriptor that is not kept closes when the reply is dropped.
 */
#include "host/platform/linux/LogindBus.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <QStringList>

namespace dorvik {

namespace logind {

QString serviceName()
{
    return QStringLiteral("org.freedesktop.login1");
}

QString managerPath()
{
    return QStringLiteral("/org/freedesktop/login1");
}

QString managerInterface()
{
    return QStringLiteral("org.freedesktop.login1.Manager");
}

bool isReply(const QDBusMessage& reply)
{
    // Requiring at least one argument lets callers use constFirst() without checking again.
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
}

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
    // Any other error name, such as an access error, counts as a refusal by a logind that is
    // present.
    return names.contains(reply.errorName());
}

QString errorText(const QDBusMessage& reply)
{
    const QString message = reply.errorMessage();
    return message.isEmpty() ? reply.errorName() : message;
}

} // namespace logind

LogindCalls::LogindCalls(QDBusConnection bus, QObject* owner)
    : m_bus(std::move(bus))
    , m_owner(owner)
    , m_calls(new QObject(owner))
{
}

LogindCalls::~LogindCalls()
{
    // m_calls has owner as its parent, but it is deleted here too, so handlers stop even if the
    // owner outlives this object.
    delete m_calls;
}

void LogindCalls::call(
    const QString& path, const QString& interface, const QString& method, const QVariantList& args, Handler handler)
{
    QDBusMessage message = QDBusMessage::createMethodCall(logind::serviceName(), path, interface, method);
    message.setArguments(args);
    // Deleting m_calls deletes this watcher and disconnects the lambda, whose context object is
    // m_calls, so the handler never runs.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), m_calls);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, m_calls,
        [handler = std::move(handler)](QDBusPendingCallWatcher* finished) {
            // The watcher is deleted only after the handler returns, so the reply stays valid
            // during the call.
            finished->deleteLater();
            handler(finished->reply());
        });
}

void LogindCalls::callManager(const QString& method, const QVariantList& args, Handler handler)
{
    call(logind::managerPath(), logind::managerInterface(), method, args, std::move(handler));
}

void LogindCalls::dropAnswers()
{
    delete m_calls;
    m_calls = new QObject(m_owner);
}

LogindDelayLock::LogindDelayLock(LogindCalls& calls, QString what, QString why)
    : m_calls(calls)
    , m_what(std::move(what))
    , m_why(std::move(why))
{
}

void LogindDelayLock::take(LogindCalls::Handler then)
{
    m_wanted = true;
    // A repeated take() only marks the lock as wanted; example: release() and then take() while a
    // request is pending keeps the descriptor when it arrives.
    if (m_asking || m_lock.isValid())
        return;
    m_asking = true;
    const QVariantList args { m_what, QStringLiteral("Dorvik"), m_why, QStringLiteral("delay") };
    m_calls.callManager(QStringLiteral("Inhibit"), args, [this, then = std::move(then)](const QDBusMessage& reply) {
        m_asking = false;
        if (logind::isReply(reply)) {
            // A reply whose first argument is not a descriptor yields an invalid fd, which is not
            // stored.
            const auto fd = reply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
            // Given back meanwhile: this copy closes as the answer is dropped.
            if (fd.isValid() && m_wanted)
                m_lock = fd;
        }
        if (then)
            then(reply);
    });
}

void LogindDelayLock::release()
{
    m_wanted = false;
    // Assigning an empty descriptor closes the held one; m_wanted=false makes a reply still on its
    // way be dropped.
    m_lock = QDBusUnixFileDescriptor();
}

void LogindDelayLock::forget()
{
    m_asking = false;
    m_lock = QDBusUnixFileDescriptor();
}

} // namespace dorvik
