/*
 * Owns the tracking state for one signed-in user and joins its parts. The parts are the running
 * timer, the recent entries, the shown week, the offline journal with its replay, and the
 * late-change record. It re-emits their signals as its own and keeps the loading and offline
 * flags. Reads that get an answer clear offline and trigger a replay. A caught-up replay, a hub
 * connect or a window focus makes it poll and reload. Finished entries are added and changed on
 * the service first, then the lists reload. A network failure, when a journal file is set, is kept
 * in the journal instead.
 */
#include "ui/tracking/TrackingProvider.h"

#include "ui/common/Log.h"
#include "ui/common/TaskFailures.h"
#include "ui/service/ServiceErrors.h"
#include "ui/tracking/JournalViews.h"

#include <QCryptographicHash>
#include <QDir>
#include <QPointer>
#include <QUuid>

namespace dorvik {

TrackingProvider::TrackingProvider(ServiceClientCache& services, const SessionStore& sessions, Toasts& toasts,
    Notifier& notifier, const Clock& clock, const Timing& timing, const QString& journalPath, QObject* parent)
    : QObject(parent)
    , m_services { services, sessions, QUuid::createUuid().toString(QUuid::WithoutBraces) }
    , m_journal(journalPath, clock, this)
    , m_recent(m_services, clock, m_lateChanges, this)
    , m_week(m_services, m_recent, clock, m_lateChanges, this)
    , m_timer(m_services, m_recent, toasts, notifier, clock, timing, journalPath.isEmpty() ? nullptr : &m_journal, this)
    , m_replay(m_journal, m_services, m_timer, toasts, clock, timing, this)
{
    // The screens see the recent entries change before the current week follows them.
    connect(&m_recent, &RecentEntries::entriesChanged, this, &TrackingProvider::entriesChanged);
    connect(&m_recent, &RecentEntries::entriesChanged, &m_week, &ShownWeek::followRecentEntries);

    connect(&m_week, &ShownWeek::offsetChanged, this, &TrackingProvider::weekOffsetChanged);
    connect(&m_week, &ShownWeek::startChanged, this, &TrackingProvider::weekStartChanged);
    connect(&m_week, &ShownWeek::entriesChanged, this, &TrackingProvider::weekEntriesChanged);
    connect(&m_week, &ShownWeek::loadingChanged, this, &TrackingProvider::weekLoadingChanged);

    connect(&m_timer, &RunningTimer::runningChanged, this, &TrackingProvider::runningChanged);
    connect(&m_timer, &RunningTimer::elapsedSecondsChanged, this, &TrackingProvider::elapsedSecondsChanged);
    connect(&m_timer, &RunningTimer::draftChanged, this, &TrackingProvider::draftChanged);
    connect(&m_timer, &RunningTimer::isBusyChanged, this, &TrackingProvider::isBusyChanged);

    // Any read that got an answer clears the flag; one that got none at all sets it.
    // An answer is also the sign to send what was kept offline.
    const auto onRead = [this](bool answered) {
        // setOffline emits only on a change, so a run of answered reads causes one signal.
        setOffline(!answered);
        if (answered)
            replayJournalSoon();
    };
    connect(&m_recent, &RecentEntries::readAnswered, this, onRead);
    connect(&m_week, &ShownWeek::readAnswered, this, onRead);
    connect(&m_timer, &RunningTimer::readAnswered, this, onRead);

    connect(&m_journal, &OfflineJournal::changed, this, &TrackingProvider::onJournalChanged);
    connect(&m_replay, &JournalReplay::caughtUp, this, &TrackingProvider::onCaughtUp);
    // A timer started offline before a restart runs again at once, whatever the service says later.
    if (const std::optional<TimeEntryView> local = journal::localRunningEntry(m_journal.operations()))
        m_timer.restoreLocalRunning(*local);
    m_recent.setLocalEntries(journal::localFinishedEntries(m_journal.operations()));

    mountLoad();
}

QString TrackingProvider::journalFileFor(
    const QString& folder, const QString& baseUrl, std::optional<qint64> tenantId, qint64 userId)
{
    // A digest keeps the name short and free of the address's characters.
    const QByteArray account = baseUrl.toUtf8() + '\n'
        + (tenantId ? QByteArray::number(*tenantId) : QByteArrayLiteral("host")) + '\n' + QByteArray::number(userId);
    // The account string is the base URL, the tenant id (or the literal "host" when there is none)
    // and the user id, one per line. Only the first 24 hex characters of the SHA-256 digest are
    // kept, giving a name like journal-<24 hex>.json in the folder.
    const QByteArray digest = QCryptographicHash::hash(account, QCryptographicHash::Sha256).toHex().left(24);
    return QDir(folder).filePath(QStringLiteral("journal-%1.json").arg(QString::fromLatin1(digest)));
}

void TrackingProvider::replayJournalSoon()
{
    m_replay.replaySoon();
}

void TrackingProvider::onJournalChanged()
{
    m_recent.setLocalEntries(journal::localFinishedEntries(m_journal.operations()));
}

void TrackingProvider::onCaughtUp()
{
    // The service holds everything now: the state follows it again.
    m_timer.pollRunningEntry();
    // Both reloads are started without waiting; a failure of either is dropped rather than passed
    // on.
    ignoreFailure(m_recent.refresh());
    ignoreFailure(m_week.reload());
}

TrackingProvider::~TrackingProvider() = default;

QCoro::Task<> TrackingProvider::mountLoad()
{
    QPointer<TrackingProvider> self(this);
    // Both tasks are started before either is awaited, so the poll and the load run side by side.
    QCoro::Task<> poll = m_timer.pollRunningEntry();
    QCoro::Task<> load = m_recent.refresh();
    bool loadFailed = false;
    try {
        co_await load;
    } catch (...) {
        loadFailed = true;
    }
    if (!self)
        co_return;
    // A failed load ends the loading state at once; otherwise the poll has to finish as well.
    if (!loadFailed) {
        co_await poll;
        if (!self)
            co_return;
    }
    // Reached when the load failed, or when both the load and the poll finished with this object
    // still alive.
    setLoading(false);
}

// --- the running timer

QCoro::Task<> TrackingProvider::startTimer(std::optional<QDateTime> startAt)
{
    // Each timer operation is handed straight to the running timer, which reports its own outcome.
    return m_timer.startTimer(std::move(startAt));
}

QCoro::Task<> TrackingProvider::stopTimer(std::optional<QDateTime> stopAt)
{
    return m_timer.stopTimer(std::move(stopAt));
}

QCoro::Task<> TrackingProvider::splitTimer(QDateTime at)
{
    return m_timer.splitTimer(std::move(at));
}

QCoro::Task<> TrackingProvider::finishStop(StopRemainder remainder)
{
    return m_timer.finishStop(std::move(remainder));
}

QCoro::Task<> TrackingProvider::continueEntry(qint64 entryId)
{
    return m_timer.continueEntry(entryId);
}

QCoro::Task<> TrackingProvider::setRunningStartTime(QDateTime startAt)
{
    return m_timer.setRunningStartTime(std::move(startAt));
}

QCoro::Task<> TrackingProvider::pollRunningEntry()
{
    return m_timer.pollRunningEntry();
}

void TrackingProvider::setHubConnected(bool connected)
{
    m_timer.setHubConnected(connected);
    // A disconnect only changes the timer's poll period. A connect also catches up at once on
    // whatever was missed while the hub was away.
    if (connected) {
        m_timer.pollRunningEntry();
        ignoreFailure(m_recent.refresh());
    }
}

void TrackingProvider::onWindowFocused()
{
    m_timer.pollRunningEntry();
    ignoreFailure(m_recent.refresh());
}

// --- finished entries

QCoro::Task<> TrackingProvider::refreshEntries()
{
    return m_recent.refresh();
}

QCoro::Task<> TrackingProvider::addManualEntry(ManualEntryInput input)
{
    QPointer<TrackingProvider> self(this);
    // Offline keeping is on exactly when the journal has a file.
    const bool offlineOn = !m_journal.filePath().isEmpty();
    // Behind waiting changes, it waits too: the order of the user's changes is kept.
    if (offlineOn && m_timer.journalling()) {
        keepManualEntry(input, false);
        co_return;
    }
    std::exception_ptr failure;
    try {
        co_await m_recent.createManualEntry(input);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        // Only a network failure with the journal on is kept; a refusal by the service, or any
        // failure without a journal, goes back to the caller.
        if (!offlineOn || !isNetworkError(failure))
            std::rethrow_exception(failure);
        // maybeSent is true because the request may have reached the service before the answer was
        // lost.
        keepManualEntry(input, true);
        co_return;
    }
    // Only after a successful create. A failing refresh propagates and skips the week reload.
    co_await m_recent.refresh();
    if (!self)
        co_return;
    co_await m_week.reload();
}

void TrackingProvider::keepManualEntry(const ManualEntryInput& input, bool maybeSent)
{
    JournalManualEntry manual;
    manual.notes = input.notes;
    manual.projectId = input.projectId;
    manual.taskId = input.taskId;
    manual.tagIds = input.tagIds;
    manual.startedAt = input.startedAt;
    // For example, a start at 09:00 with durationSeconds 5400 ends at 10:30.
    manual.endedAt = input.startedAt.addSecs(input.durationSeconds);
    // The result holds either the new operation's id or the journal's reason for refusing it.
    std::variant<qint64, QString> appended = m_journal.append(manual);
    if (const QString* problem = std::get_if<QString>(&appended))
        throw ClientError(*problem);
    if (maybeSent) {
        if (const std::optional<QString> problem = m_journal.markSent(std::get<qint64>(appended)))
            Log::warning(QStringLiteral("Offline change could not be marked as possibly sent"), *problem);
    }
    Log::info(
        QStringLiteral("Timer change kept offline (manual entry, %1 waiting)").arg(m_journal.operations().size()));
}

QCoro::Task<> TrackingProvider::saveEntry(EntryEditInput input)
{
    QPointer<TrackingProvider> self(this);
    // Negative ids are refused before the service is asked, with the not-synced text.
    if (input.id < 0)
        throw ClientError(notSyncedText());
    co_await m_recent.saveEntry(std::move(input));
    if (!self)
        co_return;
    co_await m_week.reload();
}

QCoro::Task<> TrackingProvider::deleteEntry(qint64 entryId)
{
    QPointer<TrackingProvider> self(this);
    if (entryId < 0)
        throw ClientError(notSyncedText());
    co_await m_recent.deleteOnService(entryId);
    if (!self)
        co_return;
    // Forgotten locally only after the service confirmed the delete.
    forgetEntry(entryId);
}

void TrackingProvider::mergeEntry(const TimeEntryView& entry)
{
    // Noted once for both lists: each reload replays it by its own list's rules.
    m_lateChanges.noteMerged(entry);
    m_recent.merge(entry);
    m_week.merge(entry);
}

void TrackingProvider::forgetEntry(qint64 entryId)
{
    m_lateChanges.noteForgotten(entryId);
    m_recent.forget(entryId);
    m_week.forget(entryId);
}

QString TrackingProvider::notSyncedText()
{
    return QStringLiteral("This entry has not been synced yet; change it once Dorvik can be reached again.");
}

// --- flags

void TrackingProvider::setLoading(bool loading)
{
    // Both setters emit only on a real change.
    if (loading == m_loading)
        return;
    m_loading = loading;
    Q_EMIT loadingChanged(loading);
}

void TrackingProvider::setOffline(bool offline)
{
    if (offline == m_offline)
        return;
    m_offline = offline;
    Q_EMIT offlineChanged(offline);
}

} // namespace dorvik
