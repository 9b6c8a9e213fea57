#pragma once

#include "lib/bridge/Bridge.h"
#include "ui/common/HostTypes.h"
#include "ui/tracking/TrackingProvider.h"

#include <QDateTime>
#include <QObject>

#include <QCoroTask>

#include <optional>

namespace dorvik {

class HostApi;
class PreferenceStore;
class RefDataProvider;
class Toasts;

// An open idle prompt: the entry that ran when the user came back, its start at that moment, and the
// idle period.
struct IdlePeriod {
    qint64 entryId = 0;
    std::optional<QDateTime> entryStartedAt;
    QDateTime idleStartedAt;
    QDateTime returnedAt;

    // Whole seconds, never below 0.
    [[nodiscard]] qint64 seconds() const;
    // The start that leaves the idle time out: the start at opening moved on by the idle time, so the
    // same however often it is asked for. None for an entry without a start.
    [[nodiscard]] std::optional<QDateTime> startWithoutIdle() const;
};

// Asks what to do with the time a running timer counted while nobody was at the computer. Keeps the
// host's idle watcher armed with the threshold while a timer runs and no prompt is open (and
// disarmed otherwise, and at sign-out), opens the prompt on the host's idle return, closes it when
// the running entry or its start changes elsewhere, and carries out the user's choice. No answer is
// taken while one is carried out or a start or stop of the timer is in flight. The timer operations
// report their own failures; the prompt then stays open, and when the timer did stop but the rest of
// the answer did not follow, it says so and offers to finish it.
class IdlePrompt final : public QObject {
    Q_OBJECT
public:
    // Every reference must outlive this object, which must go before the tracking provider.
    IdlePrompt(TrackingProvider& tracking, const RefDataProvider& refData, HostApi& host, PreferenceStore& preferences,
        Toasts& toasts, QObject* parent = nullptr);
    ~IdlePrompt() override;

    [[nodiscard]] const std::optional<IdlePeriod>& period() const { return m_period; }
    // An answer is being carried out, or a start or stop of the timer is in flight: no answer now.
    [[nodiscard]] bool isBusy() const;
    // What happened when the timer stopped but the answer could not be carried out to its end ("Timer
    // stopped, but it could not be ended at 9:05 AM"); empty otherwise.
    [[nodiscard]] QString unfinishedText() const { return m_unfinished ? m_unfinished->text : QString(); }
    [[nodiscard]] bool isUnfinished() const { return m_unfinished.has_value(); }
    // What the watcher was last armed with, in seconds (0: disarmed).
    [[nodiscard]] quint64 armedSeconds() const { return m_armed; }
    // "End at …, start fresh" is offered: the tenant tracks start and end times.
    [[nodiscard]] bool offersSplit() const;

    // The four answers. Each closes the prompt once it has been carried out; none does anything while
    // busy, and the last three nothing once an answer is unfinished.
    void keepTime();
    QCoro::Task<> discardIdleTime();
    QCoro::Task<> endAtIdleStartAndStartFresh();
    QCoro::Task<> stopAtIdleStart();
    // Carries out what is left of an unfinished answer; closes the prompt once it is done.
    QCoro::Task<> finishAnswer();

    // Opens the prompt as for an idle return reported by the host.
    void onReturned(const IdleReturn& idle);

Q_SIGNALS:
    void periodChanged();
    void busyChanged(bool busy);
    void unfinishedChanged();

private:
    void follow();
    void arm();
    void close();
    void setBusy(bool busy);
    void announceBusy();
    [[nodiscard]] bool canAnswer() const;
    // The tenant's required fields, checked before the entry may end: false (with a toast) when
    // one is missing.
    [[nodiscard]] bool requiredFieldsPresent() const;
    QCoro::Task<> act(QCoro::Task<> operation);

    TrackingProvider& m_tracking;
    const RefDataProvider& m_refData;
    HostApi& m_host;
    PreferenceStore& m_preferences;
    Toasts& m_toasts;
    BridgeSubscription m_returned;
    struct Unfinished {
        StopRemainder remainder;
        QString text;
    };

    std::optional<IdlePeriod> m_period;
    std::optional<Unfinished> m_unfinished;
    bool m_busy = false; // an answer of this prompt is in flight
    bool m_announcedBusy = false; // isBusy() as last signalled
    quint64 m_armed = 0;
    bool m_hasArmed = false;
    std::optional<qint64> m_armedFor; // the running entry the last arming was for
    double m_minutes = 0;
};

} // namespace dorvik
