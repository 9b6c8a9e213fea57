#pragma once

#include "lib/clock/Timing.h"

#include <QObject>
#include <QTimer>

#include <optional>

namespace dorvik {

class Clock;
class Notifier;
class PreferenceStore;
class RefDataProvider;
class TrackingProvider;

// Reminds the user of a timer left running: each time its running time passes another whole
// multiple of the long-timer threshold, a forced "Still working?" notification. Checks at once and
// every minute while a timer runs and the threshold is above 0; the count of multiples announced
// starts afresh with every new running entry or threshold, and lives in memory only.
class LongTimerReminder final : public QObject {
    Q_OBJECT
public:
    // Every reference must outlive this object, which must go before the tracking provider.
    LongTimerReminder(TrackingProvider& tracking, const RefDataProvider& refData, Notifier& notifier,
        PreferenceStore& preferences, const Clock& clock, const Timing& timing, QObject* parent = nullptr);

    [[nodiscard]] bool isWatching() const { return m_check.isActive(); }
    [[nodiscard]] qint64 remindersGiven() const { return m_given; }

private:
    void follow();
    void check();

    TrackingProvider& m_tracking;
    const RefDataProvider& m_refData;
    Notifier& m_notifier;
    PreferenceStore& m_preferences;
    const Clock& m_clock;
    QTimer m_check;
    std::optional<qint64> m_entryId; // the running entry being watched
    double m_hours = 0;
    qint64 m_given = 0;
};

} // namespace dorvik
