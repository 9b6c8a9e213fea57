#include "ui/desktop/IdlePrompt.h"

#include "ui/common/HostApi.h"
#include "ui/common/Log.h"
#include "ui/common/PreferenceKeys.h"
#include "ui/common/PreferenceStore.h"
#include "ui/common/TaskFailures.h"
#include "ui/common/Toasts.h"
#include "ui/desktop/ReminderPreferences.h"
#include "ui/desktop/StartStopToggle.h"
#include "ui/tracking/EntryLists.h"
#include "ui/tracking/RefDataProvider.h"
#include "ui/tracking/RequiredFields.h"
#include "ui/tracking/TrackingProvider.h"

#include <QPointer>

#include <cmath>

namespace dorvik {

namespace {

// Whole seconds for a threshold in minutes: any positive threshold arms (rounded up), and no stored
// number, however large, leaves the range the host reads.
quint64 thresholdSeconds(double minutes)
{
    constexpr double largest = 9007199254740992.0; // 2^53
    const double seconds = std::ceil(minutes * 60);
    return seconds <= 0 ? 0 : static_cast<quint64>(std::min(seconds, largest));
}

QCoro::Task<> armWatcher(HostApi& host, quint64 seconds)
{
    try {
        co_await host.idleWatchSet(seconds);
    } catch (const HostRejection& rejection) {
        Log::warning(QStringLiteral("Failed to arm idle watch"), rejection.text);
    }
}

} // namespace

qint64 IdlePeriod::seconds() const
{
    return std::max<qint64>(0, (returnedAt.toMSecsSinceEpoch() - idleStartedAt.toMSecsSinceEpoch()) / 1000);
}

std::optional<QDateTime> IdlePeriod::startWithoutIdle() const
{
    return entryStartedAt ? std::optional<QDateTime>(entryStartedAt->addSecs(seconds())) : std::nullopt;
}

IdlePrompt::IdlePrompt(TrackingProvider& tracking, const RefDataProvider& refData, HostApi& host,
    PreferenceStore& preferences, Toasts& toasts, QObject* parent)
    : QObject(parent)
    , m_tracking(tracking)
    , m_refData(refData)
    , m_host(host)
    , m_preferences(preferences)
    , m_toasts(toasts)
{
    m_minutes = idleThreshold::read(preferences);
    m_announcedBusy = tracking.isBusy();
    m_returned = host.onIdleReturned([this](const IdleReturn& idle) { onReturned(idle); });
    connect(&tracking, &TrackingProvider::runningChanged, this, &IdlePrompt::follow);
    connect(&tracking, &TrackingProvider::isBusyChanged, this, &IdlePrompt::announceBusy);
    connect(&preferences, &PreferenceStore::announced, this, [this](const QString& event) {
        if (event == prefs::events::idleThresholdChanged) {
            m_minutes = idleThreshold::read(m_preferences);
            follow();
        }
    });
    follow();
}

IdlePrompt::~IdlePrompt()
{
    // Nothing may be watched for a user who is gone.
    ignoreFailure(m_host.idleWatchSet(0));
}

bool IdlePrompt::offersSplit() const
{
    return !m_refData.isDurationOnly();
}

void IdlePrompt::follow()
{
    const std::optional<TimeEntryView>& running = m_tracking.running();
    const std::optional<qint64> runningId = running ? entries::idOf(*running) : std::nullopt;
    // The entry asked about is gone (stopped or replaced, here or elsewhere) or its start was moved
    // elsewhere: the question no longer fits. An answer in flight decides for itself once it is over;
    // an unfinished one stays until it is finished or put aside.
    if (m_period && !m_busy && !m_unfinished) {
        const std::optional<QDateTime> start = running ? entries::startOf(*running) : std::nullopt;
        const auto msOf = [](const std::optional<QDateTime>& t) {
            return t ? std::optional<qint64>(t->toMSecsSinceEpoch()) : std::nullopt;
        };
        if (runningId != m_period->entryId || msOf(start) != msOf(m_period->entryStartedAt)) {
            close();
            return;
        }
    }
    const quint64 seconds = running && !m_period ? thresholdSeconds(m_minutes) : 0;
    if (m_hasArmed && seconds == m_armed && runningId == m_armedFor)
        return;
    if (m_hasArmed)
        ignoreFailure(m_host.idleWatchSet(0));
    m_hasArmed = true;
    m_armed = seconds;
    m_armedFor = runningId;
    if (seconds > 0)
        armWatcher(m_host, seconds);
    else
        ignoreFailure(m_host.idleWatchSet(0));
}

void IdlePrompt::onReturned(const IdleReturn& idle)
{
    const std::optional<TimeEntryView>& running = m_tracking.running();
    if (!running || m_period)
        return;
    const std::optional<qint64> id = entries::idOf(*running);
    if (!id)
        return;
    QDateTime idleStart = QDateTime::fromMSecsSinceEpoch(idle.idleStartedAtMs);
    const std::optional<QDateTime> start = entries::startOf(*running);
    if (start && idleStart < *start)
        idleStart = *start;
    m_period = IdlePeriod { *id, start, idleStart, QDateTime::fromMSecsSinceEpoch(idle.returnedAtMs) };
    Q_EMIT periodChanged();
    follow();
}

void IdlePrompt::keepTime()
{
    if (!isBusy())
        close();
}

void IdlePrompt::close()
{
    if (!m_period)
        return;
    m_period.reset();
    if (m_unfinished) {
        m_unfinished.reset();
        Q_EMIT unfinishedChanged();
    }
    Q_EMIT periodChanged();
    follow();
}

bool IdlePrompt::isBusy() const
{
    return m_busy || m_tracking.isBusy();
}

bool IdlePrompt::canAnswer() const
{
    return m_period && !isBusy();
}

void IdlePrompt::setBusy(bool busy)
{
    m_busy = busy;
    announceBusy();
}

void IdlePrompt::announceBusy()
{
    const bool busy = isBusy();
    if (busy == m_announcedBusy)
        return;
    m_announcedBusy = busy;
    Q_EMIT busyChanged(busy);
}

bool IdlePrompt::requiredFieldsPresent() const
{
    const EntryDraft& draft = m_tracking.draft();
    const QStringList missing = requiredFieldMessages(draft.projectId, draft.taskId, draft.notes, m_refData.settings());
    if (missing.isEmpty())
        return true;
    m_toasts.error(stopRefusedText(missing.first()));
    return false;
}

// Each answer is taken only while nothing else is in flight (a stop from the tray, the hotkey or
// another answer), so the timer operation it calls is never a quiet no-op mistaken for done.

QCoro::Task<> IdlePrompt::discardIdleTime()
{
    if (!canAnswer() || m_unfinished)
        co_return;
    const std::optional<QDateTime> start = m_period->startWithoutIdle();
    if (!start)
        co_return;
    setBusy(true);
    co_await act(m_tracking.setRunningStartTime(*start));
}

QCoro::Task<> IdlePrompt::endAtIdleStartAndStartFresh()
{
    if (!canAnswer() || m_unfinished || !requiredFieldsPresent())
        co_return;
    setBusy(true);
    co_await act(m_tracking.splitTimer(m_period->idleStartedAt));
}

QCoro::Task<> IdlePrompt::stopAtIdleStart()
{
    if (!canAnswer() || m_unfinished || !requiredFieldsPresent())
        co_return;
    setBusy(true);
    co_await act(m_tracking.stopTimer(m_period->idleStartedAt));
}

QCoro::Task<> IdlePrompt::finishAnswer()
{
    if (!canAnswer() || !m_unfinished)
        co_return;
    setBusy(true);
    co_await act(m_tracking.finishStop(m_unfinished->remainder));
}

QCoro::Task<> IdlePrompt::act(QCoro::Task<> operation)
{
    // The operation started already (and set busy before it did); here it is only awaited.
    const QPointer<IdlePrompt> self(this);
    const TaskOutcome outcome = co_await outcomeOf(std::move(operation));
    if (!self)
        co_return;
    const bool wasUnfinished = m_unfinished.has_value();
    m_unfinished.reset();
    try {
        if (outcome.failure)
            std::rethrow_exception(outcome.failure);
    } catch (const StopUnfinished& unfinished) {
        m_unfinished = Unfinished { unfinished.remainder(), unfinished.message() };
    } catch (...) {
    }
    if (wasUnfinished || m_unfinished)
        Q_EMIT unfinishedChanged();
    setBusy(false);
    if (!outcome.failure)
        close();
    else
        follow(); // still open while its entry runs as it did, or while the answer is unfinished
}

} // namespace dorvik
