#include "ui/tracking/JournalReplay.h"

#include "lib/clock/Clock.h"
#include "ui/common/Log.h"
#include "ui/common/Toasts.h"
#include "ui/service/ServiceClientCache.h"
#include "ui/service/ServiceErrors.h"
#include "ui/tracking/EntryDraft.h"
#include "ui/tracking/EntryLists.h"
#include "ui/tracking/JournalViews.h"
#include "ui/tracking/OfflineJournal.h"
#include "ui/tracking/RunningTimer.h"
#include "ui/tracking/TimeFormats.h"
#include "ui/tracking/TrackingServices.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>

#include <algorithm>

namespace dorvik {

namespace {

// How far around a start the service is searched for an operation that may have arrived already.
constexpr qint64 lookAroundSeconds = 60;

// The service refused: what it says stands until the user changes the operation. A server fault
// (5xx) is not a refusal of this operation and is tried again later.
bool isRefusal(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException& refused) {
        // Signed out, timed out or throttled: nothing wrong with the operation itself.
        const int status = refused.status();
        return status < 500 && status != 401 && status != 408 && status != 429;
    } catch (...) {
        return false;
    }
}

// What the user reads in the list of set-aside changes: the service's message and, since the
// message is often generic ("Your request is not valid!"), its details.
QString refusalText(const std::exception_ptr& failure)
{
    const QString message = errorText(failure, QStringLiteral("Dorvik refused this change"));
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException& refused) {
        const QJsonValue error = QJsonDocument::fromJson(refused.response().toUtf8()).object().value(u"error");
        const QString details = error.toObject().value(u"details").toString().simplified();
        if (!details.isEmpty() && details != message)
            return message + QLatin1Char(' ') + details;
    } catch (...) {
    }
    return message;
}

QString statusOf(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException& refused) {
        return QStringLiteral("status %1").arg(refused.status());
    } catch (...) {
        return QString();
    }
}

// The journal failed in the middle of a replay: the operation stays (it is marked as sent, so its
// next replay looks for it first).
class JournalFailure final : public ErrorObject {
public:
    using ErrorObject::ErrorObject;
};

bool sameStart(const TimeEntryView& entry, const QDateTime& start)
{
    const std::optional<QDateTime> entryStart = entries::startOf(entry);
    return entryStart && entryStart->toMSecsSinceEpoch() == start.toMSecsSinceEpoch();
}

} // namespace

JournalReplay::JournalReplay(OfflineJournal& journal, const TrackingServices& services, RunningTimer& timer,
    Toasts& toasts, const Clock& clock, const Timing& timing, QObject* parent)
    : QObject(parent)
    , m_journal(journal)
    , m_services(services)
    , m_timer(timer)
    , m_toasts(toasts)
    , m_clock(clock)
    , m_timing(timing)
    , m_probe(this)
    , m_probeDelay(timing.journalProbeFirst)
{
    m_probe.setObjectName(QStringLiteral("journalProbe"));
    m_probe.setSingleShot(true);
    connect(&m_probe, &QTimer::timeout, this, [this] { run(); });
    // A first kept change plans a probe: the service may answer again before anything else asks it.
    connect(&m_journal, &OfflineJournal::changed, this, [this] {
        if (!m_replaying && !m_probe.isActive() && !m_journal.operations().isEmpty())
            scheduleProbe();
    });
    if (!m_journal.operations().isEmpty())
        scheduleProbe();
}

void JournalReplay::replaySoon()
{
    if (m_replaying) {
        m_again = true;
        return;
    }
    run();
}

void JournalReplay::scheduleProbe()
{
    if (m_journal.operations().isEmpty())
        return;
    m_probe.start(m_probeDelay);
    m_probeDelay = std::min(m_probeDelay * 2, m_timing.journalProbeMax);
}

void JournalReplay::check(const std::optional<QString>& journalError)
{
    if (journalError)
        throw JournalFailure(*journalError);
}

QCoro::Task<> JournalReplay::run()
{
    if (m_replaying) {
        m_again = true;
        co_return;
    }
    const std::optional<qint64> user = m_services.userId();
    if (m_journal.operations().isEmpty() || !user)
        co_return;
    QPointer<JournalReplay> self(this);
    m_replaying = true;
    m_again = false;
    m_probe.stop();
    m_sent = m_found = m_dropped = m_setAside = 0;
    Log::info(QStringLiteral("Offline replay started (%1 waiting)").arg(m_journal.operations().size()));

    bool unreachable = false;
    while (!m_journal.operations().isEmpty()) {
        const JournalOperation head = m_journal.operations().first();
        std::exception_ptr failure;
        try {
            co_await replayHead(head);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        // Signed out, or someone else signed in meanwhile: nothing more goes to this session.
        if (m_services.userId() != user) {
            m_replaying = false;
            co_return;
        }
        if (!failure) {
            if (!m_journal.operations().isEmpty() && m_journal.operations().first().id == head.id) {
                Log::error(QStringLiteral("Offline replay stopped: an operation was not taken off the journal"));
                unreachable = true;
                break;
            }
            continue;
        }
        if (isRefusal(failure)) {
            const QString reason = refusalText(failure);
            if (const std::optional<QString> problem = m_journal.setAside(head.id, reason)) {
                Log::error(QStringLiteral("Offline change could not be set aside"), *problem);
                unreachable = true;
                break;
            }
            ++m_setAside;
            Log::warning(QStringLiteral("Offline change set aside"), statusOf(failure));
            continue;
        }
        unreachable = true;
        if (isNetworkError(failure))
            Log::warning(QStringLiteral("Offline replay paused: no answer from Dorvik"), failureDetail(failure));
        else
            Log::error(QStringLiteral("Offline replay paused"), failureDetail(failure));
        break;
    }
    m_replaying = false;
    Log::info(QStringLiteral("Offline replay finished: %1 sent, %2 found already there, %3 dropped, %4 set aside, "
                             "%5 waiting")
                  .arg(m_sent)
                  .arg(m_found)
                  .arg(m_dropped)
                  .arg(m_setAside)
                  .arg(m_journal.operations().size()));
    if (unreachable) {
        scheduleProbe();
        co_return;
    }
    m_probeDelay = m_timing.journalProbeFirst;
    Q_EMIT caughtUp();
    // Operations kept while this replay ran have been taken by its loop; a request for another one
    // that came meanwhile needs nothing more.
    m_again = false;
}

QCoro::Task<> JournalReplay::replayHead(JournalOperation head)
{
    std::optional<qint64> entryId;
    if (const auto* stop = std::get_if<JournalStop>(&head.action))
        entryId = stop->entry.serviceId;
    else if (const auto* edit = std::get_if<JournalEdit>(&head.action))
        entryId = edit->entry.serviceId;

    if (std::holds_alternative<JournalStart>(head.action)) {
        co_await replayStart(std::move(head));
    } else if (std::holds_alternative<JournalManualEntry>(head.action)) {
        co_await replayManual(std::move(head));
    } else if (!entryId) {
        // A stop or an edit of a start that never reached the service (it was set aside): there is
        // nothing to apply it to until the user settles that start.
        check(m_journal.setAside(
            head.id, QStringLiteral("Its timer has not reached Dorvik, so this change has nothing to apply to.")));
        ++m_setAside;
        Log::warning(QStringLiteral("Offline change set aside"), QStringLiteral("its timer was not replayed"));
    } else if (const auto* stop = std::get_if<JournalStop>(&head.action)) {
        const QDateTime end = stop->endedAt;
        co_await replayStop(std::move(head), *entryId, end);
    } else {
        const JournalEdit edit = std::get<JournalEdit>(head.action);
        co_await replayEdit(std::move(head), *entryId, edit);
    }
}

QCoro::Task<> JournalReplay::replayStart(JournalOperation head)
{
    QPointer<JournalReplay> self(this);
    const journal::FoldedStart folded = journal::foldStart(m_journal.operations(), 0);
    const JournalStart& values = folded.values;
    const bool maybeSent = head.state == JournalState::Sent;

    // It may have arrived before its answer was lost: what is there stands for it.
    std::optional<TimeEntryView> there;
    if (maybeSent) {
        const QList<TimeEntryView> same = co_await sameEntries(values.startedAt, values.notes);
        if (!self)
            co_return;
        if (!same.isEmpty())
            there = same.last();
    }
    if (there) {
        ++m_found;
        if (folded.endedAt && there->timeEntry->isRunning.value_or(false)) {
            // It arrived and runs there, but was stopped here: it ends at the offline stop time.
            co_await endRunning(*there, *folded.endedAt);
            if (!self)
                co_return;
            there->timeEntry->isRunning = false;
        }
        check(m_journal.remove(folded.operationIds, entries::idOf(*there)));
        if (there->timeEntry->isRunning.value_or(false))
            m_timer.adoptReplayedStart(head.id, *there);
        else
            m_timer.dropLocalRunning(head.id);
        co_await removeCopies(*there);
        co_return;
    }

    if (folded.endedAt) {
        // Started and stopped offline: one finished entry with both times.
        check(m_journal.markSent(head.id));
        const TimeEntryView created = co_await createFinished(values, *folded.endedAt);
        if (!self)
            co_return;
        ++m_sent;
        check(m_journal.remove(folded.operationIds, entries::idOf(created)));
        co_await removeCopies(created);
        co_return;
    }

    const std::optional<TimeEntryView> other = co_await runningOnService();
    if (!self)
        co_return;
    if (other) {
        // Starting would stop the other device's timer: this one keeps its time as an entry of its own.
        const QDateTime end = std::max(m_clock.now(), values.startedAt);
        check(m_journal.markSent(head.id));
        const TimeEntryView created = co_await createFinished(values, end);
        if (!self)
            co_return;
        ++m_sent;
        check(m_journal.remove(folded.operationIds, entries::idOf(created)));
        m_timer.dropLocalRunning(head.id);
        Log::info(QStringLiteral("Offline timer saved as its own entry: another device had a timer running"));
        m_toasts.info(QStringLiteral("Your offline timer %1–%2 was saved as its own entry: another device had a "
                                     "timer running")
                          .arg(formatTimeOfDay(values.startedAt.toLocalTime()), formatTimeOfDay(end.toLocalTime())));
        co_await removeCopies(created);
        co_return;
    }

    check(m_journal.markSent(head.id));
    StartTimeEntryInput input;
    input.notes = values.notes;
    input.isBilled = false;
    input.timerStartedAt = values.startedAt.toLocalTime();
    input.billable = values.billable;
    input.userId = m_services.userId();
    input.projectId = values.projectId.value_or(0);
    input.taskId = values.taskId;
    input.tagIds = values.tagIds;
    input.feedback = EntryFeedback::Success;
    input.connectionId = m_services.connectionId;
    const auto client = m_services.clients.timeEntries();
    const std::optional<QJsonValue> answer = co_await client->createAndStartTimeEntry(input);
    if (!self)
        co_return;
    ++m_sent;
    TimeEntryView started = answer ? TimeEntryView::fromJson(*answer) : TimeEntryView();
    if (!entries::idOf(started)) {
        // An answer without the entry: the running one with this start is it.
        const std::optional<TimeEntryView> running = co_await runningOnService();
        if (!self)
            co_return;
        if (!running || !sameStart(*running, values.startedAt))
            throw ClientError(QStringLiteral("The replayed timer is not running on Dorvik."));
        started = *running;
    }
    check(m_journal.remove(folded.operationIds, entries::idOf(started)));
    m_timer.adoptReplayedStart(head.id, started);
    co_await removeCopies(started);
}

QCoro::Task<> JournalReplay::replayStop(JournalOperation head, qint64 entryId, QDateTime endedAt)
{
    QPointer<JournalReplay> self(this);
    const std::optional<TimeEntryView> running = co_await runningOnService();
    if (!self)
        co_return;
    if (!running || entries::idOf(*running) != entryId || !running->timeEntry->timeStartedAt) {
        // Stopped elsewhere meanwhile (or by this stop, its answer lost): the service's end stands.
        ++m_dropped;
        Log::info(QStringLiteral("Offline stop dropped: the timer no longer runs on Dorvik"));
        check(m_journal.remove(head.id));
        co_return;
    }
    check(m_journal.markSent(head.id));
    co_await endRunning(*running, endedAt);
    if (!self)
        co_return;
    ++m_sent;
    check(m_journal.remove(head.id));
}

QCoro::Task<> JournalReplay::endRunning(TimeEntryView running, QDateTime endedAt)
{
    // One request that ends the entry at the offline stop time; sent again, it changes nothing more.
    const TimeEntry& entry = *running.timeEntry;
    TimeEntryInput input;
    input.id = entries::idOf(running);
    input.notes = entry.notes.value_or(QString());
    input.projectId = entry.projectId;
    input.taskId = entry.taskId;
    input.tagIds = EntryDraft::fromEntry(running).tagIds;
    input.timerStartedAt = entry.timeStartedAt;
    input.duration = entry.timeStartedAt ? std::max<qint64>(0, entry.timeStartedAt->secsTo(endedAt)) : 0;
    input.isRunning = false;
    input.userId = m_services.userId();
    input.connectionId = m_services.connectionId;
    input.billable = entry.billable;
    input.isBilled = entry.isBilled;
    input.isClosed = entry.isClosed;
    const auto client = m_services.clients.timeEntries();
    co_await client->createOrEdit(input);
}

QCoro::Task<> JournalReplay::replayEdit(JournalOperation head, qint64 entryId, JournalEdit edit)
{
    QPointer<JournalReplay> self(this);
    const std::optional<TimeEntryView> running = co_await runningOnService();
    if (!self)
        co_return;
    if (!running || entries::idOf(*running) != entryId) {
        ++m_dropped;
        Log::info(QStringLiteral("Offline change dropped: the timer no longer runs on Dorvik"));
        check(m_journal.remove(head.id));
        co_return;
    }
    const TimeEntry& entry = *running->timeEntry;
    TimeEntryInput input;
    input.id = entryId;
    input.notes = edit.notes.value_or(entry.notes.value_or(QString()));
    input.projectId = edit.projectId.value_or(entry.projectId);
    input.taskId = edit.taskId.value_or(entry.taskId);
    input.tagIds = edit.tagIds.value_or(EntryDraft::fromEntry(*running).tagIds);
    if (edit.startedAt)
        input.timerStartedAt = edit.startedAt->toLocalTime();
    else
        input.timerStartedAt = entry.timeStartedAt;
    input.isRunning = true;
    input.userId = m_services.userId();
    input.connectionId = m_services.connectionId;
    input.billable = entry.billable;
    input.isBilled = entry.isBilled;
    input.isClosed = entry.isClosed;
    check(m_journal.markSent(head.id));
    const auto client = m_services.clients.timeEntries();
    co_await client->createOrEdit(input);
    if (!self)
        co_return;
    ++m_sent;
    check(m_journal.remove(head.id));
}

QCoro::Task<> JournalReplay::replayManual(JournalOperation head)
{
    QPointer<JournalReplay> self(this);
    const JournalManualEntry manual = std::get<JournalManualEntry>(head.action);
    const JournalStart values { manual.notes, manual.projectId, manual.taskId, manual.tagIds, manual.billable,
        manual.startedAt };
    if (head.state == JournalState::Sent) {
        const QList<TimeEntryView> same = co_await sameEntries(values.startedAt, values.notes);
        if (!self)
            co_return;
        if (!same.isEmpty()) {
            ++m_found;
            check(m_journal.remove(head.id));
            co_await removeCopies(same.last());
            co_return;
        }
    }
    check(m_journal.markSent(head.id));
    const TimeEntryView created = co_await createFinished(values, manual.endedAt);
    if (!self)
        co_return;
    ++m_sent;
    check(m_journal.remove(head.id));
    co_await removeCopies(created);
}

QCoro::Task<std::optional<TimeEntryView>> JournalReplay::runningOnService()
{
    const auto client = m_services.clients.timeEntries();
    TimeEntryView answer = co_await client->getRunningEntryForUser(m_services.userParam());
    if (answer.timeEntry && answer.timeEntry->isRunning.value_or(false) && entries::idOf(answer))
        co_return answer;
    co_return std::nullopt;
}

QCoro::Task<QList<TimeEntryView>> JournalReplay::sameEntries(QDateTime start, QString notes)
{
    const auto client = m_services.clients.timeEntries();
    const QDateTime local = start.toLocalTime();
    const std::optional<QList<TimeEntryView>> around = co_await client->getAllForUser(
        local.addSecs(lookAroundSeconds), local.addSecs(-lookAroundSeconds), m_services.userParam(), false);
    QList<TimeEntryView> same;
    for (const TimeEntryView& entry : around.value_or(QList<TimeEntryView>())) {
        if (entries::idOf(entry) && sameStart(entry, start) && entry.timeEntry->notes.value_or(QString()) == notes)
            same.append(entry);
    }
    std::sort(same.begin(), same.end(),
        [](const TimeEntryView& a, const TimeEntryView& b) { return *entries::idOf(a) < *entries::idOf(b); });
    co_return same;
}

QCoro::Task<TimeEntryView> JournalReplay::createFinished(JournalStart values, QDateTime endedAt)
{
    TimeEntryInput input;
    input.duration = std::max<qint64>(0, values.startedAt.secsTo(endedAt));
    input.notes = values.notes;
    input.isRunning = false;
    input.timerStartedAt = values.startedAt.toLocalTime();
    input.userId = m_services.userId();
    input.projectId = values.projectId;
    input.taskId = values.taskId;
    input.tagIds = values.tagIds;
    input.connectionId = m_services.connectionId;
    if (values.billable)
        input.billable = true;
    const auto client = m_services.clients.timeEntries();
    co_return co_await client->createOrEdit(input);
}

QCoro::Task<> JournalReplay::removeCopies(TimeEntryView created)
{
    const std::optional<qint64> id = entries::idOf(created);
    const std::optional<QDateTime> start = entries::startOf(created);
    if (!id || !start)
        co_return;
    m_answered.insert(*id);
    QPointer<JournalReplay> self(this);
    // The network layer sends a request again by itself when the connection closes before any answer:
    // the service may then have made the entry twice, and only the later one was answered. A copy is
    // older than the answer, alike in start, description, project and task, and was never an answer
    // itself (so an entry the user added twice stays twice).
    try {
        const QList<TimeEntryView> same = co_await sameEntries(*start, created.timeEntry->notes.value_or(QString()));
        if (!self)
            co_return;
        const auto client = m_services.clients.timeEntries();
        for (const TimeEntryView& copy : same) {
            const qint64 copyId = *entries::idOf(copy);
            if (copyId >= *id || m_answered.contains(copyId)
                || copy.timeEntry->projectId != created.timeEntry->projectId
                || copy.timeEntry->taskId != created.timeEntry->taskId)
                continue;
            co_await client->deleteEntry(copyId, m_services.connectionId);
            if (!self)
                co_return;
            Log::warning(QStringLiteral("A replayed change reached Dorvik twice; the copy was removed"));
        }
    } catch (...) {
        if (self)
            Log::warning(QStringLiteral("Could not look for copies of a replayed change"),
                failureDetail(std::current_exception()));
    }
}

} // namespace dorvik
