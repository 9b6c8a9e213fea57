#include "host/platform/linux/LogindShutdownWatcher.h"

#include "host/platform/Diagnostics.h"

#include <QDBusMessage>
#include <QDBusServiceWatcher>

namespace dorvik {

LogindShutdownWatcher::LogindShutdownWatcher(const Clock& clock, QDBusConnection bus, QObject* parent)
    : ShutdownSource(parent)
    , m_clock(clock)
    , m_calls(std::move(bus), this)
    , m_delay(m_calls, QStringLiteral("shutdown"), QStringLiteral("Stopping the running timer"))
{
}

LogindShutdownWatcher::~LogindShutdownWatcher() = default;

void LogindShutdownWatcher::start()
{
    if (m_started)
        return;
    m_started = true;
    QDBusConnection bus = m_calls.bus();
    if (!bus.isConnected()) {
        // Said once it matters: when the stop at shutdown is asked for.
        m_noBus = true;
        takeDelay();
        return;
    }
    // Subscribed before the first call, so that no shutdown falls between the call and the subscription.
    bus.connect(logind::serviceName(), logind::managerPath(), logind::managerInterface(),
        QStringLiteral("PrepareForShutdown"), this, SLOT(onPrepareForShutdown(bool)));
    auto* watcher = new QDBusServiceWatcher(logind::serviceName(), bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &LogindShutdownWatcher::onLogindOwnerChanged);
    takeDelay();
}

void LogindShutdownWatcher::setWanted(bool wanted)
{
    if (wanted == m_wanted)
        return;
    m_wanted = wanted;
    if (wanted) {
        takeDelay();
        return;
    }
    m_delay.release();
}

void LogindShutdownWatcher::letGo()
{
    // Taken again only if the shutdown is called off.
    m_delay.release();
}

void LogindShutdownWatcher::takeDelay()
{
    if (!m_started || !m_wanted || m_shuttingDown)
        return;
    if (m_noBus) {
        sayOnce(m_saidUnreachable,
            QStringLiteral("[shutdown] logind not reachable (no system bus) — the timer cannot be stopped at "
                           "shutdown"));
        return;
    }
    if (!m_reachable)
        return;
    m_delay.take([this](const QDBusMessage& reply) {
        if (logind::meansNoLogind(reply)) {
            sayOnce(m_saidUnreachable,
                QStringLiteral("[shutdown] logind not reachable — the timer cannot be stopped at shutdown"));
        } else if (!logind::isReply(reply)) {
            // The shutdown is still announced, but the program may be ended before it is done.
            sayOnce(m_saidRefused,
                QStringLiteral("[shutdown] logind refused a shutdown delay lock (%1) — the timer may not be stopped "
                               "in time")
                    .arg(logind::errorText(reply)));
        }
    });
}

void LogindShutdownWatcher::onPrepareForShutdown(bool start)
{
    if (start) {
        if (m_shuttingDown || !m_wanted)
            return;
        m_shuttingDown = true;
        Q_EMIT shutdownBegan(m_clock.nowMs());
        return;
    }
    if (!m_shuttingDown)
        return;
    m_shuttingDown = false;
    Q_EMIT shutdownCancelled();
    takeDelay();
}

void LogindShutdownWatcher::onLogindOwnerChanged(const QString&, const QString&, const QString& newOwner)
{
    // Answers still on their way belong to the logind that went, and so did the lock.
    m_calls.dropAnswers();
    m_delay.forget();
    m_shuttingDown = false;
    m_reachable = !newOwner.isEmpty();
    takeDelay();
}

void LogindShutdownWatcher::sayOnce(bool& said, const QString& line)
{
    if (said)
        return;
    said = true;
    diag::write(line);
}

} // namespace dorvik
