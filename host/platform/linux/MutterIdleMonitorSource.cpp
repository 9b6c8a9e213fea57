/*
 * Reads the session's input idle time from Mutter's IdleMonitor over D-Bus, one blocking call per
 * reading with a bounded wait. isOffered() is a separate static probe: it asks the bus daemon
 * whether the name has an owner, so it can be checked before a source is constructed.
 */
#include "host/platform/linux/MutterIdleMonitorSource.h"

#include <QDBusMessage>

namespace dorvik {
namespace {

const QString service = QStringLiteral("org.gnome.Mutter.IdleMonitor");

} // namespace

MutterIdleMonitorSource::MutterIdleMonitorSource(QDBusConnection bus, std::chrono::milliseconds answerTime)
    : m_bus(std::move(bus))
    , m_answerTime(answerTime)
{
}

bool MutterIdleMonitorSource::isOffered(const QDBusConnection& bus, std::chrono::milliseconds answerTime)
{
    if (!bus.isConnected())
        return false;
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("NameHasOwner"));
    ask << service;
    // The call blocks for at most answerTime; an error or a timeout gives a non-reply, which
    // counts as "not offered".
    const QDBusMessage reply = bus.call(ask, QDBus::Block, static_cast<int>(answerTime.count()));
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1
        && reply.arguments().constFirst().toBool();
}

std::optional<quint64> MutterIdleMonitorSource::idleSeconds()
{
    // The lock holds through the blocking call, so a second reader waits up to one whole answer
    // time.
    std::lock_guard lock(m_mutex);
    const QDBusMessage ask
        = QDBusMessage::createMethodCall(service, QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
            QStringLiteral("org.gnome.Mutter.IdleMonitor"), QStringLiteral("GetIdletime"));
    const QDBusMessage reply = m_bus.call(ask, QDBus::Block, static_cast<int>(m_answerTime.count()));
    // Anything other than a single qulonglong gives no reading. Milliseconds are truncated to
    // whole seconds, so 2999 ms becomes 2.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1
        || reply.arguments().constFirst().metaType() != QMetaType::fromType<qulonglong>())
        return std::nullopt;
    // Milliseconds since the last input.
    return reply.arguments().constFirst().toULongLong() / 1000;
}

QString MutterIdleMonitorSource::failureText() const
{
    return QStringLiteral("GetIdletime failed");
}

} // namespace dorvik
