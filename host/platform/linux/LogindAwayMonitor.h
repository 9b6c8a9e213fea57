#pragma once

#include "host/platform/AwaySource.h"
#include "host/platform/linux/LogindBus.h"
#include "lib/clock/Clock.h"

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class QDBusMessage;

namespace dorvik {

// Sleep and screen lock from logind (org.freedesktop.login1) on the system bus. While awake it holds a
// sleep delay lock, so that the moment of going to sleep is recorded before the computer sleeps; the
// lock is given back as soon as that moment is recorded and taken again after the wake-up. The lock
// state is the LockedHint of this program's session (the screen locker sets it), not the Lock and
// Unlock requests. A logind that goes away ends any away period; one that comes back is followed
// again. Every call is asynchronous. Lives on the thread that created it.
class LogindAwayMonitor final : public AwaySource {
    Q_OBJECT
public:
    explicit LogindAwayMonitor(
        const Clock& clock, QDBusConnection bus = QDBusConnection::systemBus(), QObject* parent = nullptr);
    ~LogindAwayMonitor() override;
    LogindAwayMonitor(const LogindAwayMonitor&) = delete;
    LogindAwayMonitor& operator=(const LogindAwayMonitor&) = delete;

    // Later calls do nothing.
    void start() override;
    [[nodiscard]] bool isAway() const override { return m_asleep || m_locked; }

    // Whether the sleep delay lock is held now.
    [[nodiscard]] bool holdsSleepDelay() const { return m_sleepDelay.isHeld(); }
    // The session object whose LockedHint is followed; empty until it is found.
    [[nodiscard]] QString sessionPath() const { return m_sessionPath; }

private Q_SLOTS:
    void onPrepareForSleep(bool start);
    void onSessionPropertiesChanged(
        const QString& interface, const QVariantMap& changed, const QStringList& invalidated);
    void onLogindOwnerChanged(const QString& service, const QString& oldOwner, const QString& newOwner);

private:
    void contactLogind();
    void forgetLogind();
    // Finds this program's session: by XDG_SESSION_ID, else by process id, else logind's "auto".
    void findSessionById();
    void findSessionByPid();
    void findAutoSession();
    void followSession(const QString& path);
    void readLockedHint();
    void setState(bool asleep, bool locked);
    void sayOnce(bool& said, const QString& line);

    const Clock& m_clock;
    LogindCalls m_calls;
    LogindDelayLock m_sleepDelay;
    bool m_started = false;
    bool m_asleep = false;
    bool m_locked = false;
    QString m_sessionPath;
    bool m_saidUnreachable = false;
    bool m_saidRefused = false;
    bool m_saidNoSession = false;
};

} // namespace dorvik
