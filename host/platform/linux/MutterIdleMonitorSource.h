#pragma once

#include "host/platform/IdleSource.h"

#include <QDBusConnection>

#include <chrono>
#include <mutex>

namespace dorvik {

// Idle time from GNOME's compositor: org.gnome.Mutter.IdleMonitor's GetIdletime on the session bus,
// asked at every reading. Mutter offers no Wayland idle protocol.
class MutterIdleMonitorSource final : public IdleSource {
public:
    // Time Mutter has to answer one reading; readings block the thread that asks.
    static constexpr std::chrono::milliseconds defaultAnswerTime { 1000 };

    explicit MutterIdleMonitorSource(
        QDBusConnection bus = QDBusConnection::sessionBus(), std::chrono::milliseconds answerTime = defaultAnswerTime);

    // Whether someone owns org.gnome.Mutter.IdleMonitor on `bus`, asked within `answerTime`.
    [[nodiscard]] static bool isOffered(
        const QDBusConnection& bus, std::chrono::milliseconds answerTime = defaultAnswerTime);

    [[nodiscard]] std::optional<quint64> idleSeconds() override;
    [[nodiscard]] QString failureText() const override;

private:
    // Readings come from the watcher thread and the main thread; one asks at a time.
    std::mutex m_mutex;
    QDBusConnection m_bus;
    const std::chrono::milliseconds m_answerTime;
};

} // namespace dorvik
