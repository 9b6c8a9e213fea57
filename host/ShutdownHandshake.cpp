/*
 * Holds a system shutdown back until the interface says it is done. When the source reports a
 * shutdown, the single-shot timer starts and the event goes out. Whichever comes first,
 * `shutdown_ready` or the timer's timeout, stops the timer and lets the source proceed. A
 * cancelled shutdown only stops the timer.
 */
#include "host/ShutdownHandshake.h"

#include "host/HostBridge.h"
#include "host/platform/Diagnostics.h"
#include "host/platform/ShutdownSource.h"

#include <QDateTime>

namespace dorvik {

ShutdownHandshake::ShutdownHandshake(
    HostBridge& bridge, ShutdownSource& source, std::chrono::milliseconds bound, QObject* parent)
    : QObject(parent)
    , m_bridge(bridge)
    , m_source(source)
{
    m_bound.setSingleShot(true);
    m_bound.setInterval(bound);
    connect(&m_bound, &QTimer::timeout, this, [this] {
        diag::write(QStringLiteral("[shutdown] no answer from the window in %1 ms — letting the shutdown go on")
                        .arg(m_bound.interval()));
        letGo();
    });
    connect(&source, &ShutdownSource::shutdownBegan, this, &ShutdownHandshake::onShutdownBegan);
    connect(&source, &ShutdownSource::shutdownCancelled, &m_bound, &QTimer::stop);

    bridge.registerCommand(QStringLiteral("shutdown_watch_set"), [this](const CommandArgs& args) {
        const bool enabled = args.requireBool(QStringLiteral("enabled"));
        // Turning the watch off drops a wait in progress without letting the source go here.
        if (!enabled)
            m_bound.stop();
        m_source.setWanted(enabled);
        return QJsonValue();
    });
    bridge.registerCommand(QStringLiteral("shutdown_ready"), [this](const CommandArgs&) {
        // Only during a wait; a late or unasked-for ready does nothing.
        if (m_bound.isActive())
            letGo();
        return QJsonValue();
    });
}

void ShutdownHandshake::onShutdownBegan(qint64 atMs)
{
    m_bound.start();
    m_bridge.emitEvent(QStringLiteral("system:shutting-down"), shuttingDownPayload(atMs));
}

void ShutdownHandshake::letGo()
{
    m_bound.stop();
    m_source.letGo();
}

QJsonObject shuttingDownPayload(qint64 atMs)
{
    return QJsonObject { { QStringLiteral("at"),
        QDateTime::fromMSecsSinceEpoch(atMs, Qt::UTC).toString(Qt::ISODateWithMs) } };
}

} // namespace dorvik
