/*
 * Stops the running timer when the host announces a system shutdown, while the stop-at-shutdown
 * preference is on. follow mirrors the preference into m_enabled and tells the host whether to
 * hold shutdowns back. onShuttingDown records the moment. stopWhenIdle waits through isBusyChanged
 * for any start or stop in flight, and stopThenAnswer then stops the timer at that moment. answer
 * tells the host it may go on and clears m_shutdownAt, which otherwise keeps a second announcement
 * from starting another stop.
 */
#include "ui/desktop/StopAtShutdown.h"

#include "ui/common/HostApi.h"
#include "ui/common/Log.h"
#include "ui/common/PreferenceKeys.h"
#include "ui/common/PreferenceStore.h"
#include "ui/common/TaskFailures.h"
#include "ui/service/ServiceErrors.h"
#include "ui/tracking/TrackingProvider.h"

#include <QPointer>

namespace dorvik {

namespace {

// Texts live outside the coroutines: GCC 12 miscompiles string literals inside coroutine bodies.
constexpr QLatin1StringView watchFailed { "Failed to ask the system to wait for the timer at shutdown" };
constexpr QLatin1StringView stopFailed { "Failed to stop the timer at shutdown" };
constexpr QLatin1StringView stopped { "Timer stopped at shutdown" };

// Host rejections are logged and not rethrown, so this task, started without being awaited, never
// ends in an error.
QCoro::Task<> askHost(HostApi& host, bool enabled)
{
    try {
        co_await host.shutdownWatchSet(enabled);
    } catch (const HostRejection& rejection) {
        Log::warning(QString(watchFailed), rejection.text);
    }
}

} // namespace

namespace stopAtShutdown {

bool read(const PreferenceStore& preferences)
{
    // Only the exact text "1" means on; a missing value or any other text reads as off.
    return preferences.value(prefs::stopAtShutdown) == QLatin1StringView("1");
}

void write(PreferenceStore& preferences, bool on)
{
    preferences.set(prefs::stopAtShutdown, on ? QStringLiteral("1") : QStringLiteral("0"));
    preferences.announce(prefs::events::stopAtShutdownChanged);
}

} // namespace stopAtShutdown

StopAtShutdown::StopAtShutdown(TrackingProvider& tracking, HostApi& host, PreferenceStore& preferences, QObject* parent)
    : QObject(parent)
    , m_tracking(tracking)
    , m_host(host)
    , m_preferences(preferences)
{
    m_shuttingDown = host.onSystemShuttingDown([this](const QDateTime& at) { onShuttingDown(at); });
    connect(&preferences, &PreferenceStore::announced, this, [this](const QString& event) {
        if (event == prefs::events::stopAtShutdownChanged)
            follow();
    });
    follow();
}

StopAtShutdown::~StopAtShutdown()
{
    // Nobody is left to stop a timer for: the host need not wait any more.
    if (m_asked)
        ignoreFailure(m_host.shutdownWatchSet(false));
    if (m_shutdownAt)
        ignoreFailure(m_host.shutdownReady());
}

void StopAtShutdown::follow()
{
    const bool enabled = stopAtShutdown::read(m_preferences);
    // m_enabled starts false, so a preference that is off at construction sends the host nothing.
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    // Never asked while off: a host without the facility hears nothing of it.
    if (enabled || m_asked) {
        m_asked = true;
        // Started without being awaited: follow returns before the host answers.
        askHost(m_host, enabled);
    }
}

void StopAtShutdown::onShuttingDown(const QDateTime& at)
{
    // A second announcement while one is still being handled is ignored.
    if (m_shutdownAt)
        return;
    // With the preference off, the host is told at once that it may go on.
    if (!m_enabled) {
        ignoreFailure(m_host.shutdownReady());
        return;
    }
    m_shutdownAt = at;
    stopWhenIdle();
}

void StopAtShutdown::stopWhenIdle()
{
    // A start or stop in flight would make the stop a quiet no-op: its outcome decides first.
    if (m_tracking.isBusy()) {
        if (!m_waitForIdle) {
            // Only one connection is made, however often this point is reached. On the first
            // non-busy signal it removes itself and runs the check again, which may wait once more
            // if the provider is still busy.
            m_waitForIdle = connect(&m_tracking, &TrackingProvider::isBusyChanged, this, [this](bool busy) {
                if (busy)
                    return;
                disconnect(m_waitForIdle);
                m_waitForIdle = {};
                stopWhenIdle();
            });
        }
        return;
    }
    if (!m_tracking.running()) {
        answer();
        return;
    }
    // The stop uses the announced moment, not the time the stop runs, so the wait adds nothing to
    // the entry.
    stopThenAnswer(*m_shutdownAt);
}

QCoro::Task<> StopAtShutdown::stopThenAnswer(QDateTime at)
{
    QPointer<StopAtShutdown> self(this);
    const TaskOutcome outcome = co_await outcomeOf(m_tracking.stopTimer(at));
    // If the object was destroyed during the stop, its destructor already told the host it may go
    // on, because m_shutdownAt was still set.
    if (!self)
        co_return;
    if (outcome.failure)
        Log::error(QString(stopFailed), failureDetail(outcome.failure));
    else
        Log::info(QString(stopped), at.toString(Qt::ISODateWithMs));
    // The answer is given whether the stop succeeded or failed.
    answer();
}

void StopAtShutdown::answer()
{
    // Cleared before answering, so isHandling turns false and the destructor sends no second
    // ready.
    m_shutdownAt.reset();
    ignoreFailure(m_host.shutdownReady());
}

} // namespace dorvik
