#pragma once

#include "host/platform/ShutdownSource.h"
#include "host/platform/linux/LogindBus.h"
#include "lib/clock/Clock.h"

#include <QDBusConnection>
#include <QString>

namespace dorvik {

// Shutdown from logind (org.freedesktop.login1) on the system bus. While wanted it holds a shutdown
// delay lock and announces PrepareForShutdown(true); the lock is given back on letGo(), or when no
// longer wanted, and taken again after a shutdown that was called off. A logind that goes away takes
// its lock with it; one that comes back gets a new one. Every call is asynchronous.
class LogindShutdownWatcher final : public ShutdownSource {
    Q_OBJECT
public:
    explicit LogindShutdownWatcher(
        const Clock& clock, QDBusConnection bus = QDBusConnection::systemBus(), QObject* parent = nullptr);
    ~LogindShutdownWatcher() override;
    LogindShutdownWatcher(const LogindShutdownWatcher&) = delete;
    LogindShutdownWatcher& operator=(const LogindShutdownWatcher&) = delete;

    // Later calls do nothing.
    void start() override;
    void setWanted(bool wanted) override;
    void letGo() override;
    [[nodiscard]] bool holdsShutdown() const override { return m_delay.isHeld(); }
    [[nodiscard]] bool isShuttingDown() const { return m_shuttingDown; }

private Q_SLOTS:
    void onPrepareForShutdown(bool start);
    void onLogindOwnerChanged(const QString& service, const QString& oldOwner, const QString& newOwner);

private:
    void takeDelay();
    void sayOnce(bool& said, const QString& line);

    const Clock& m_clock;
    LogindCalls m_calls;
    LogindDelayLock m_delay;
    bool m_started = false;
    bool m_noBus = false;
    bool m_reachable = true;
    bool m_wanted = false;
    bool m_shuttingDown = false;
    bool m_saidUnreachable = false;
    bool m_saidRefused = false;
};

} // namespace dorvik
