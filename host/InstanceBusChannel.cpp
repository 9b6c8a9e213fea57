/*
 * Serves both ends of the session bus hand-over. claim() exports this object and then tries to own
 * the name without queueing, undoing the export on any failure. HandOver() is the exported slot:
 * it checks the arguments and passes them to the sink with a delayed reply. The static handOver()
 * makes the call from a later start and maps the bus's answer to an outcome.
 */
#include "host/InstanceBusChannel.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QEventLoop>

#include <algorithm>

namespace dorvik {

InstanceBusChannel::InstanceBusChannel(Settings settings, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
{
}

InstanceBusChannel::~InstanceBusChannel()
{
    release();
}

InstanceClaim InstanceBusChannel::claim(QString* error)
{
    QDBusConnection& bus = m_settings.bus;
    if (!bus.isConnected() || !bus.interface()) {
        *error = QStringLiteral("no session bus");
        return InstanceClaim::Failed;
    }
    // The object first: a caller that sees the name already finds someone to answer.
    if (!bus.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots)) {
        *error = QStringLiteral("cannot publish %1 on the session bus").arg(objectPath);
        return InstanceClaim::Failed;
    }
    m_objectRegistered = true;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        m_settings.name, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        m_nameOwned = true;
        return InstanceClaim::Claimed;
    }
    // Any answer but a granted name undoes the export; an invalid reply is a bus error, while a
    // valid one other than ServiceRegistered means another process owns the name.
    release();
    if (!reply.isValid()) {
        *error = QStringLiteral("cannot own %1: %2").arg(m_settings.name, reply.error().message());
        return InstanceClaim::Failed;
    }
    return InstanceClaim::Taken;
}

void InstanceBusChannel::release()
{
    // The name is unregistered only while the connection stands; both flags are cleared either
    // way, so a second release() does nothing.
    if (m_nameOwned && m_settings.bus.isConnected())
        m_settings.bus.interface()->unregisterService(m_settings.name);
    m_nameOwned = false;
    if (m_objectRegistered)
        m_settings.bus.unregisterObject(objectPath);
    m_objectRegistered = false;
}

QString InstanceBusChannel::HandOver(const QStringList& arguments)
{
    if (std::optional<QString> problem = checkInstanceArguments(arguments, m_settings.limits)) {
        // The limits are applied on this side as well as in handOver().
        sendErrorReply(refusedError, *problem);
        return {};
    }
    if (!m_sink) {
        sendErrorReply(refusedError, QStringLiteral("not ready"));
        return {};
    }
    // With a delayed reply the returned string is not sent; the lambda answers later, holding the
    // connection and the request message captured by value so it can reply after this slot
    // returns.
    setDelayedReply(true);
    m_sink(
        arguments, [bus = connection(), request = message(), limits = m_settings.limits](const InstanceReply& reply) {
            // The sink's text is cut to maxReplyBytes, so the reply stays within what the calling
            // side accepts.
            const QString text = boundInstanceReply(reply.text, limits);
            bus.send(reply.refused ? request.createErrorReply(refusedError, text) : request.createReply(text));
        });
    return {};
}

InstanceHandOverResult InstanceBusChannel::handOver(
    const Settings& settings, const QStringList& arguments, QDeadlineTimer deadline)
{
    if (std::optional<QString> problem = checkInstanceArguments(arguments, settings.limits))
        return { InstanceHandOver::Failed, *problem };
    QDBusMessage call
        = QDBusMessage::createMethodCall(settings.name, objectPath, interfaceName, QStringLiteral("HandOver"));
    call << arguments;
    // The remaining time is clamped to between 1 ms and 24 hours so it fits the int time-out.
    const int timeout = static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 1, 24 * 3600 * 1000));
    QDBusPendingCallWatcher watcher(settings.bus.asyncCall(call, timeout));
    // The call may already be finished; otherwise a local event loop runs until the watcher
    // signals the end, so other events are handled meanwhile.
    if (!watcher.isFinished()) {
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const QDBusMessage reply = watcher.reply();
    if (reply.type() == QDBusMessage::ReplyMessage) {
        const QString text = reply.arguments().value(0).toString();
        if (text.toUtf8().size() > settings.limits.maxReplyBytes)
            return { InstanceHandOver::Failed, QStringLiteral("the running program's answer is too long") };
        return { InstanceHandOver::Answered, text };
    }
    const QString name = reply.errorName();
    if (name == refusedError)
        return { InstanceHandOver::Refused, reply.errorMessage() };
    const QDBusError::ErrorType type = QDBusError(reply).type();
    // No object, or no owner for the name, means the running program is gone, and the caller may
    // claim again.
    if (type == QDBusError::ServiceUnknown || type == QDBusError::UnknownObject
        || name == QLatin1StringView("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return { InstanceHandOver::Gone, reply.errorMessage() };
    // The bus answers NoReply both at the time-out and when the callee leaves without answering.
    if (type == QDBusError::NoReply || type == QDBusError::Timeout || type == QDBusError::TimedOut)
        return { deadline.hasExpired() ? InstanceHandOver::TimedOut : InstanceHandOver::Gone, reply.errorMessage() };
    return { InstanceHandOver::Failed, reply.errorMessage() };
}

} // namespace dorvik
