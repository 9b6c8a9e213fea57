// The tracking context against the real stand-in service: every operation, its requests and its
// reports, the polls and their periods, the elapsed tick, the shown week, merge and forget.

#include "TrackingFixture.h"

#include "tests/support/AwaitTask.h"
#include "tests/support/DevServerProcess.h"
#include "ui/service/ServiceErrors.h"
#include "ui/service/WireFormat.h"
#include "ui/tracking/EntryLists.h"
#include "ui/tracking/TimeFormats.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace dorvik;
using namespace std::chrono_literals;
using test::Tracker;

namespace {

// Requests are looked up in the recorder by these route strings, so each one must match the route
// the client sends for that operation.
const QString startRoute = QStringLiteral("TimeEntries/CreateAndStartTimeEntry");
const QString editRoute = QStringLiteral("TimeEntries/CreateOrEdit");
const QString stopRoute = QStringLiteral("TimeEntries/StopTimeEntry");
const QString listRoute = QStringLiteral("TimeEntries/GetAllForUser");
const QString pollRoute = QStringLiteral("TimeEntries/GetRunningEntryForUser");

// Start and stop times are taken relative to this moment, so each check on a duration or an
// elapsed value allows a few seconds for the time spent between taking it and the request.
QDateTime now()
{
    return QDateTime::currentDateTime();
}

// dayOfWeek runs from 1 for Monday to 7 for Sunday, so adding 1 - dayOfWeek steps back to this
// week's Monday. On a Thursday (4) it adds -3, and on a Monday it adds 0. The result is local
// midnight.
QDateTime currentMonday()
{
    const QDate today = QDate::currentDate();
    return QDateTime(today.addDays(1 - today.dayOfWeek()), QTime(0, 0));
}

// A record as the service would send it.
TimeEntryView entry(qint64 id, std::optional<QDateTime> start, const QString& notes = {}, bool running = false)
{
    // The duration is always 600, and the start is inserted only when given, so a nullopt start
    // yields a record with no start key. The sort and merge tests need such records. The object is
    // wrapped under "timeEntry" because fromJson reads the entry from that key.
    QJsonObject timeEntry { { QStringLiteral("id"), id }, { QStringLiteral("notes"), notes },
        { QStringLiteral("isRunning"), running }, { QStringLiteral("duration"), 600 } };
    if (start)
        timeEntry.insert(QStringLiteral("timeStartedAt"), wire::dateTime(*start));
    return TimeEntryView::fromJson(QJsonObject { { QStringLiteral("timeEntry"), timeEntry } });
}

QList<qint64> idsOf(const QList<TimeEntryView>& list)
{
    // An entry without an id maps to -1 instead of being dropped, so a missing id still shows up
    // at its position when lists are compared.
    QList<qint64> ids;
    for (const TimeEntryView& e : list)
        ids.append(entries::idOf(e).value_or(-1));
    return ids;
}

// Returns the first entry with those notes, passing over records that carry no timeEntry, or
// nullptr when none matches.
const TimeEntryView* findNotes(const QList<TimeEntryView>& list, const QString& notes)
{
    for (const TimeEntryView& e : list) {
        if (e.timeEntry && e.timeEntry->notes == notes)
            return &e;
    }
    return nullptr;
}

// entries::indexOfId reports "not found" as a negative index, which is turned into nullptr here.
const TimeEntryView* findId(const QList<TimeEntryView>& list, qint64 id)
{
    const qsizetype i = entries::indexOfId(list, id);
    return i < 0 ? nullptr : &list[i];
}

// The GetAllForUser query for a start window, exactly as the client spells it.
QByteArray windowQuery(const QDateTime& max, const QDateTime& min, qint64 userId)
{
    // Requests are checked with endsWith against this text, so the parameter order (max before
    // min, then user, then the running-entry flag) and the percent-encoding of both dates must
    // match the client byte for byte.
    return "?MaxTimeStartedAtFilter=" + wire::percentEncode(wire::dateTime(max))
        + "&MinTimeStartedAtFilter=" + wire::percentEncode(wire::dateTime(min))
        + "&UserId=" + QByteArray::number(userId) + "&ExcludeRunningEntry=true";
}

// Only notes is assigned, so the other patch fields stay unset. The draft tests show that unset
// fields keep their current draft values.
EntryDraftPatch notesPatch(const QString& notes)
{
    EntryDraftPatch patch;
    patch.notes = notes;
    return patch;
}

} // namespace

// Each test function runs against a freshly started service process and a signed-in service stack,
// built in init and released in cleanup. A few tests tear these down early and build their own.
class TestTrackingProvider : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // The server is started before the stack because the stack needs its base url. QVERIFY2
        // ends the test at once if the process did not come up.
        m_server = std::make_unique<test::DevServerProcess>();
        QVERIFY2(m_server->isStarted(), "the stand-in service did not start");
        // Signing in before any Tracker is built matters: the last test shows that without a user
        // nothing is loaded or polled.
        m_stack = std::make_unique<test::ServiceStack>(m_server->baseUrl());
        m_stack->signIn();
    }

    void cleanup()
    {
        // The stack, which sends requests to the server, is released before the process it talks
        // to.
        m_stack.reset();
        m_server.reset();
    }

    void sortIsNewestFirstAndStable()
    {
        // Expected order 3, 1, 4, 6, 2, 5. Entry 3 (one minute later) comes first. Entries 1 and 4
        // share a start and keep their input order, which shows the sort is stable. Entry 6 (one
        // minute earlier) follows. Entries 2 and 5, which have no start, go last, again in input
        // order.
        const QDateTime t = QDateTime(QDate(2026, 12, 14), QTime(9, 0));
        QList<TimeEntryView> list { entry(1, t), entry(2, std::nullopt), entry(3, t.addSecs(60)), entry(4, t),
            entry(5, std::nullopt), entry(6, t.addSecs(-60)) };
        entries::sortNewestFirst(list);
        QCOMPARE(idsOf(list), (QList<qint64> { 3, 1, 4, 6, 2, 5 }));
    }

    // The day and week sums hold at the ends of the range: a long list of the largest durations a
    // record can carry, or of the most negative, never wraps around.
    void durationSumsSaturate_data()
    {
        // duration is the raw JSON text of one record's duration; sum is the expected total after
        // adding it 1100 times.
        QTest::addColumn<QByteArray>("duration");
        QTest::addColumn<qint64>("sum");
        // 9007199254740992 × 1100 is about 9.9e18, beyond qint64's maximum of about 9.22e18, so
        // addSeconds must stop at the limit instead of wrapping. The negative row mirrors this at
        // the minimum. 5400 × 1100 = 5,940,000 stays in range and must be exact.
        QTest::newRow("largest") << QByteArray("9007199254740992") << std::numeric_limits<qint64>::max();
        QTest::newRow("most negative") << QByteArray("-9007199254740992") << std::numeric_limits<qint64>::min();
        QTest::newRow("ordinary") << QByteArray("5400") << qint64(5400 * 1100);
    }
    void durationSumsSaturate()
    {
        QFETCH(QByteArray, duration);
        QFETCH(qint64, sum);
        // The duration goes in as raw JSON text, so the value passes through QJsonDocument parsing
        // and fromJson as a record from the service would.
        const QByteArray record = R"({"timeEntry":{"duration":)" + duration + "}}";
        const TimeEntryView view = TimeEntryView::fromJson(QJsonDocument::fromJson(record).object());
        qint64 total = 0;
        for (int i = 0; i < 1100; ++i)
            total = entries::addSeconds(total, view.timeEntry->duration.value_or(0));
        QCOMPARE(total, sum);
        // Adding zero to a total already at a limit must leave it there.
        QCOMPARE(entries::addSeconds(total, 0), sum);
    }

    void startAndManualEntryProjects()
    {
        Tracker t(*m_stack, m_stack->bridge, test::quietTiming());
        QTRY_VERIFY(!t->loading());
        // The connection id is the 36-character textual form of a random (version 4) UUID, without
        // braces. The same text is checked again in the start, manual-entry and delete requests.
        const QUuid connection = QUuid::fromString(t->connectionId());
        QCOMPARE(t->connectionId().size(), 36);
        QCOMPARE(connection.version(), QUuid::Random);

        // With an empty draft the start body still names projectId 0, empty notes and tags, false
        // flags and feedback 0, but leaves out taskId altogether.
        test::await(t->startTimer());
        const QList<HttpRequest> starts = m_stack->recorder.requests(startRoute);
        QCOMPARE(starts.size(), 1);
        const QJsonObject start = test::bodyOf(starts[0]);
        QCOMPARE(start.value(QLatin1StringView("projectId")), QJsonValue(0));
        QVERIFY(!start.contains(QLatin1StringView("taskId")));
        QCOMPARE(start.value(QLatin1StringView("notes")), QJsonValue(QString()));
        QCOMPARE(start.value(QLatin1StringView("tagIds")), QJsonValue(QJsonArray()));
        QCOMPARE(start.value(QLatin1StringView("billable")), QJsonValue(false));
        QCOMPARE(start.value(QLatin1StringView("isBilled")), QJsonValue(false));
        QCOMPARE(start.value(QLatin1StringView("feedback")), QJsonValue(0));
        QCOMPARE(start.value(QLatin1StringView("userId")), QJsonValue(m_stack->userId()));
        QCOMPARE(start.value(QLatin1StringView("connectionId")).toString(), t->connectionId());
        // Once the start is answered the entry is running, the busy flag is down again, and the
        // draft is still the empty one it started as.
        QVERIFY(t->running());
        QVERIFY(!t->isBusy());
        QCOMPARE(t->draft(), EntryDraft());

        test::await(t->stopTimer());
        QVERIFY(!t->running());
        ManualEntryInput manual;
        manual.notes = QStringLiteral("Typed in by hand");
        // The manual entry starts two hours ago and lasts 1800 s, so it ends well before now.
        manual.startedAt = now().addSecs(-7200);
        manual.durationSeconds = 1800;
        test::await(t->addManualEntry(manual));
        const QJsonObject added = test::bodyOf(m_stack->recorder.requests(editRoute).last());
        // Unlike the start body, which sends projectId 0, the manual-entry body leaves out the
        // project, the task, the id and all three billing flags.
        for (const char* absent : { "projectId", "taskId", "id", "billable", "isBilled", "isClosed" })
            QVERIFY2(!added.contains(QLatin1StringView(absent)), absent);
        QCOMPARE(added.value(QLatin1StringView("duration")), QJsonValue(1800));
        QCOMPARE(added.value(QLatin1StringView("isRunning")), QJsonValue(false));
        // The start is sent under "timerStartedAt" in the wire::dateTime text form, so it is
        // compared as a string.
        QCOMPARE(added.value(QLatin1StringView("timerStartedAt")).toString(), wire::dateTime(manual.startedAt));
        QCOMPARE(added.value(QLatin1StringView("connectionId")).toString(), t->connectionId());
        const TimeEntryView* saved = findNotes(t->entries(), manual.notes);
        QVERIFY(saved);
        // The entry the service saved appears in the recent list with the typed duration and no
        // project.
        QCOMPARE(saved->timeEntry->duration, 1800);
        QVERIFY(!saved->timeEntry->projectId);

        // The id comes from the service's answer; the delete must then drop that entry from the
        // recent list.
        const qint64 id = *saved->timeEntry->id;
        test::await(t->deleteEntry(id));
        QVERIFY(!findId(t->entries(), id));
        const QByteArray deleteUrl = m_stack->recorder.requests(QStringLiteral("TimeEntries/Delete")).last().url;
        // The delete sends the id and the connection id as query parameters, not in a body. The
        // UUID text needs no percent-encoding, so it appears as is.
        const QByteArray query = "?Id=" + QByteArray::number(id) + "&connectionId=" + t->connectionId().toUtf8();
        QVERIFY(deleteUrl.endsWith(query));
    }

    void runningEditsAreSavedOnceAfterTheLastChange()
    {
        Tracker t(*m_stack, m_stack->bridge, test::quietTiming()); // the product's 1 s debounce
        QTRY_VERIFY(!t->loading());
        EntryDraftPatch pick;
        // Project and task are picked before the start, so the start request carries them.
        pick.projectId = 1;
        pick.taskId = 1; // a billable task: the service makes the entry billable
        t->setDraft(pick);
        test::await(t->startTimer());
        QVERIFY(t->running());
        const TimeEntry running = *t->running()->timeEntry;
        QCOMPARE(running.billable, true);
        QCOMPARE(t->draft().taskId, 1);

        // The start's own requests are cleared, so only saves caused by the typing below are
        // counted.
        m_stack->recorder.clear();
        qint64 lastChangeMs = 0;
        // Four edits 150 ms apart span about 600 ms, inside a single 1 s debounce window, so they
        // must collapse into one save.
        for (const char* text : { "W", "Wr", "Wri", "Write" }) {
            t->setDraft(notesPatch(QString::fromLatin1(text)));
            lastChangeMs = QDateTime::currentMSecsSinceEpoch();
            QTest::qWait(150);
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_stack->recorder.count(editRoute), 1, 5000);
        // The single save leaves at least 1000 ms after the last edit, not after the first. This
        // shows that each edit restarts the debounce.
        QVERIFY(m_stack->recorder.sentAtMs(editRoute).first() - lastChangeMs >= 1000);
        // The save is a full CreateOrEdit of the running entry: its id, the latest notes,
        // isRunning true, and its start and billing flags as the service returned them. Project
        // and task come from the draft. No duration is sent while the entry runs.
        const QJsonObject save = test::bodyOf(m_stack->recorder.requests(editRoute).first());
        QCOMPARE(save.value(QLatin1StringView("id")), QJsonValue(*running.id));
        QCOMPARE(save.value(QLatin1StringView("notes")), QJsonValue(QStringLiteral("Write")));
        QCOMPARE(save.value(QLatin1StringView("isRunning")), QJsonValue(true));
        QCOMPARE(save.value(QLatin1StringView("timerStartedAt")).toString(), wire::dateTime(*running.timeStartedAt));
        QCOMPARE(save.value(QLatin1StringView("billable")), QJsonValue(*running.billable));
        QCOMPARE(save.value(QLatin1StringView("isBilled")), QJsonValue(*running.isBilled));
        QCOMPARE(save.value(QLatin1StringView("isClosed")), QJsonValue(*running.isClosed));
        QCOMPARE(save.value(QLatin1StringView("projectId")), QJsonValue(1));
        QCOMPARE(save.value(QLatin1StringView("taskId")), QJsonValue(1));
        QVERIFY(!save.contains(QLatin1StringView("duration")));
        // The running copy takes the saved notes once the save is answered.
        QTRY_COMPARE(t->running()->timeEntry->notes, QStringLiteral("Write"));
        // Waiting past another debounce period shows that no second save follows.
        QTest::qWait(1200);
        QCOMPARE(m_stack->recorder.count(editRoute), 1);
    }

    void stopSendsThePendingSaveFirst()
    {
        Timing timing = test::quietTiming();
        // A 300 ms debounce keeps the notes save pending when stop is called right after.
        timing.saveDebounce = 300ms;
        Tracker t(*m_stack, m_stack->bridge, timing);
        QTRY_VERIFY(!t->loading());
        test::await(t->startTimer());
        const qint64 id = *t->running()->timeEntry->id;
        m_stack->recorder.clear();
        t->setDraft(notesPatch(QStringLiteral("Last words")));
        test::await(t->stopTimer());
        // The pending save goes out first, then the stop, then one reload of the list. Any other
        // order would stop the entry without its last notes.
        QCOMPARE(m_stack->recorder.routes(), (QStringList { editRoute, stopRoute, listRoute }));
        QVERIFY(!t->running());
        // After a stop the draft is reset to empty and the elapsed value drops to 0.
        QCOMPARE(t->draft(), EntryDraft());
        QCOMPARE(t->elapsedSeconds(), 0);
        QVERIFY(findId(t->entries(), id));
        // The reloaded entry carries the flushed notes, so the save reached the service before the
        // stop.
        QCOMPARE(findId(t->entries(), id)->timeEntry->notes, QStringLiteral("Last words"));
        // The debounce that was pending before the stop does not fire later.
        QTest::qWait(500);
        QCOMPARE(m_stack->recorder.count(editRoute), 1);
    }

    void stopTimeTrims_data()
    {
        QTest::addColumn<bool>("given");
        // minutesAfterStart places the stop time relative to a start one hour ago. trims is the
        // number of extra edit requests expected. duration is the resulting entry length in
        // seconds.
        QTest::addColumn<int>("minutesAfterStart");
        QTest::addColumn<int>("trims");
        QTest::addColumn<int>("duration");
        // 50 minutes after a start 60 minutes ago gives 50 × 60 = 3000 s through one trimming
        // edit. A stop time at 70 minutes lies past the service's own end, and stop times at 0 and
        // -5 minutes lie at or before the start; these send no edit and keep the full ~3600 s.
        QTest::newRow("ten minutes ago: shortened to 50 min") << true << 50 << 1 << 3000;
        QTest::newRow("no stop time") << false << 0 << 0 << 3600;
        QTest::newRow("after the service's end") << true << 70 << 0 << 3600;
        QTest::newRow("at the start") << true << 0 << 0 << 3600;
        QTest::newRow("before the start") << true << -5 << 0 << 3600;
    }
    void stopTimeTrims()
    {
        QFETCH(bool, given);
        QFETCH(int, minutesAfterStart);
        QFETCH(int, trims);
        QFETCH(int, duration);
        Tracker t(*m_stack, m_stack->bridge, test::quietTiming());
        QTRY_VERIFY(!t->loading());
        const QDateTime start = now().addSecs(-3600);
        test::await(t->startTimer(start));
        QVERIFY(t->running());
        const qint64 id = *t->running()->timeEntry->id;
        // 3599 rather than 3600 allows for the whole-second rounding of elapsed time.
        QVERIFY(t->elapsedSeconds() >= 3599);
        m_stack->recorder.clear();

        std::optional<QDateTime> stopAt;
        // Minutes are turned into seconds from the same start the timer was given, so the expected
        // durations are exact multiples of 60.
        if (given)
            stopAt = start.addSecs(60LL * minutesAfterStart);
        test::await(t->stopTimer(stopAt));
        QCOMPARE(m_stack->recorder.count(editRoute), trims);
        const TimeEntryView* stopped = findId(t->entries(), id);
        QVERIFY(stopped);
        // The two-second slack absorbs the time between reading now() for the start and the
        // service measuring the stop.
        QVERIFY2(qAbs(*stopped->timeEntry->duration - duration) <= 2,
            qPrintable(QString::number(*stopped->timeEntry->duration)));
        if (trims) {
            // The trim is an edit of the stopped entry with the computed duration, isRunning
            // false, the original start and this tracker's connection id.
            const QJsonObject trim = test::bodyOf(m_stack->recorder.requests(editRoute).first());
            QCOMPARE(trim.value(QLatin1StringView("id")), QJsonValue(id));
            QCOMPARE(trim.value(QLatin1StringView("duration")), QJsonValue(duration));
            QCOMPARE(trim.value(QLatin1StringView("isRunning")), QJsonValue(false));
            QCOMPARE(trim.value(QLatin1StringView("timerStartedAt")).toString(), wire::dateTime(start));
            QCOMPARE(trim.value(QLatin1StringView("connectionId")).toString(), t->connectionId());
        }
    }

    void secondStartOrStopWhileInFlightSendsNothing()
    {
        Tracker t(*m_stack, m_stack->bridge, test::quietTiming());
        QTRY_VERIFY(!t->loading());
        // The spy records every change of the busy flag across both start and stop.
        QSignalSpy busy(t.provider.get(), &TrackingProvider::isBusyChanged);
        // The first start is left un-awaited, so the provider is still busy while the second call
        // runs.
        QCoro::Task<> first = t->startTimer();
        QVERIFY(t->isBusy());
        // The second start returns without sending anything; the start count below stays at 1.
        test::await(t->startTimer());
        test::await(std::move(first));
        QCOMPARE(m_stack->recorder.count(startRoute), 1);
        QVERIFY(t->running());

        first = t->stopTimer();
        QVERIFY(t->isBusy());
        test::await(t->stopTimer());
        test::await(std::move(first));
        QCOMPARE(m_stack->recorder.count(stopRoute), 1);
        QVERIFY(!t->running());
        QVERIFY(!t->isBusy());
        // Four changes: busy on and off for the start, then on and off for the stop. The refused
        // second calls do not touch the flag.
        QCOMPARE(busy.size(), 4);
    }

    void continueEntry()
    {
        Tracker t(*m_stack, m_stack->bridge, test::quietTiming());
        QTRY_VERIFY(!t->loading());
        // Entry 4 started nine days ago: outside the recent entries.
        test::await(t->continueEntry(4));
        // The recorder lists messages as "level: text". A continue of an entry outside the recent
        // list ends in an info message and sends no start.
        QCOMPARE(t.recorder.seen(), QStringList { QStringLiteral("info: That entry is no longer available.") });
        QCOMPARE(m_stack->recorder.count(startRoute), 0);

        // Entry 1 ("Homepage wireframes", project 1, task 1, tags 1 and 3) started yesterday.
        test::await(t->continueEntry(1));
        QCOMPARE(m_stack->recorder.count(startRoute), 1);
        const QJsonObject start = test::bodyOf(m_stack->recorder.requests(startRoute).first());
        QCOMPARE(start.value(QLatin1StringView("notes")), QJsonValue(QStringLiteral("Homepage wireframes")));
        QCOMPARE(start.value(QLatin1StringView("projectId")), QJsonValue(1));
        QCOMPARE(start.value(QLatin1StringView("taskId")), QJsonValue(1));
        QCOMPARE(start.value(QLatin1StringView("tagIds")), QJsonValue(QJsonArray { 1, 3 }));
        QVERIFY(t->running());
        // EntryDraft is built as project, task, notes, tags. The draft takes all four from the
        // continued entry.
        QCOMPARE(t->draft(), (EntryDraft { 1, 1, QStringLiteral("Homepage wireframes"), { 1, 3 } }));

        // A continue while a timer runs is refused with an info message, and the start count stays
        // at one.
        test::await(t->continueEntry(2));
        QCOMPARE(t.recorder.seen().last(), QStringLiteral("info: A timer is already running"));
        QCOMPARE(m_stack->recorder.count(startRoute), 1);
    }

    void failuresAreReported()
    {
        Timing timing = test::quietTiming();
        // A 50 ms debounce makes the failing running-entry save below happen almost at once.
        timing.saveDebounce = 50ms;
        Tracker t(*m_stack, m_stack->bridge, timing);
        QTRY_VERIFY(!t->loading());
        // The log recorder is created after loading, so it counts only log lines from the failures
        // below.
        test::LogRecorder log;

        // Start: the service's message, the draft kept, not busy.
        EntryDraftPatch unknown;
        // The service refuses a start with project 999.
        unknown.projectId = 999;
        t->setDraft(unknown);
        const std::exception_ptr refused = test::failureOf(t->startTimer());
        QVERIFY(refused);
        // The expected text is built through errorText with the same fallback the provider uses,
        // so the check holds whatever message the service sends.
        const QString refusal = QStringLiteral("error: ") + errorText(refused, QStringLiteral("Failed to start timer"));
        QCOMPARE(t.recorder.seen(), QStringList { refusal });
        QCOMPARE(log.count(Log::Level::Error, QStringLiteral("Failed to start timer")), 1);
        QVERIFY(!t->running());
        QVERIFY(!t->isBusy());
        // The refused project stays in the draft, so a retry needs no re-entry.
        QCOMPARE(t->draft().projectId, 999);

        // Running-entry save: reported, the draft keeps the edit, `running` unchanged.
        EntryDraftPatch none;
        // Assigning an empty optional marks project and task as given and cleared, which differs
        // from leaving them unset. This lets the next start succeed.
        none.projectId = std::optional<qint64>();
        none.taskId = std::optional<qint64>();
        t->setDraft(none);
        test::await(t->startTimer());
        const TimeEntryView running = *t->running();
        // Applying the refused project to the running entry triggers a debounced save that fails.
        // It is logged once and reported with the same text as the refused start. The draft keeps
        // 999, and the running entry stays as the service last sent it.
        t->setDraft(unknown);
        QTRY_COMPARE(log.count(Log::Level::Error, QStringLiteral("Failed to update running entry")), 1);
        QCOMPARE(t.recorder.seen().last(), refusal);
        QCOMPARE(t->draft().projectId, 999);
        QCOMPARE(*t->running(), running);

        // Stop of an entry another client stopped already: reported, then the poll shows the truth.
        const auto other = m_stack->services.timeEntries();
        test::await(other->stopTimeEntry(*running.timeEntry->id, QStringLiteral("another-client")));
        // The stop is refused because the entry is already stopped. It is logged and reported, yet
        // the tracker still ends up not running and not busy.
        const std::exception_ptr notRunning = test::failureOf(t->stopTimer());
        QVERIFY(notRunning);
        QCOMPARE(log.count(Log::Level::Error, QStringLiteral("Failed to stop timer")), 1);
        QVERIFY(t.recorder.seen().contains(
            QStringLiteral("error: ") + errorText(notRunning, QStringLiteral("Failed to stop timer"))));
        QVERIFY(!t->running());
        QVERIFY(!t->isBusy());
    }

    void startTimeChangeAndSplit()
    {
        Timing timing = test::quietTiming();
        // A 300 ms debounce keeps the notes save pending when the start time is changed.
        timing.saveDebounce = 300ms;
        Tracker t(*m_stack, m_stack->bridge, timing);
        QTRY_VERIFY(!t->loading());
        test::await(t->startTimer(now().addSecs(-1800)));
        const qint64 first = *t->running()->timeEntry->id;
        m_stack->recorder.clear();

        // The pending save is cancelled: the draft's values travel with the new start.
        t->setDraft(notesPatch(QStringLiteral("Split me")));
        const QDateTime earlier = now().addSecs(-2400);
        // One edit carries both the new start and the pending notes. The cancelled debounce does
        // not send a second edit, as the wait below shows.
        test::await(t->setRunningStartTime(earlier));
        QCOMPARE(m_stack->recorder.count(editRoute), 1);
        const QJsonObject moved = test::bodyOf(m_stack->recorder.requests(editRoute).first());
        QCOMPARE(moved.value(QLatin1StringView("timerStartedAt")).toString(), wire::dateTime(earlier));
        QCOMPARE(moved.value(QLatin1StringView("notes")), QJsonValue(QStringLiteral("Split me")));
        QCOMPARE(moved.value(QLatin1StringView("isRunning")), QJsonValue(true));
        QCOMPARE(t->running()->timeEntry->timeStartedAt->toMSecsSinceEpoch(), earlier.toMSecsSinceEpoch());
        // Elapsed is recomputed from the new start at once: 2400 s back, minus rounding, with
        // slack up to 2405 for a slow run.
        QVERIFY(t->elapsedSeconds() >= 2399 && t->elapsedSeconds() <= 2405);
        QTest::qWait(500);
        QCOMPARE(m_stack->recorder.count(editRoute), 1);

        // Split five minutes ago: the first entry ends there, a new one runs with the same values.
        test::await(t->splitTimer(now().addSecs(-300)));
        QVERIFY(t->running());
        QVERIFY(*t->running()->timeEntry->id != first);
        QCOMPARE(t->draft().notes, QStringLiteral("Split me"));
        QCOMPARE(t->running()->timeEntry->notes, QStringLiteral("Split me"));
        const TimeEntryView* ended = findId(t->entries(), first);
        QVERIFY(ended);
        QVERIFY(qAbs(*ended->timeEntry->duration - 2100) <= 2);
    }

    void draftPatches_data()
    {
        QTest::addColumn<bool>("projectGiven");
        // 0 in these columns means "no id", through the id lambda below.
        QTest::addColumn<qint64>("project"); // 0: none
        QTest::addColumn<bool>("taskGiven");
        QTest::addColumn<qint64>("task");
        QTest::addColumn<qint64>("expectedProject");
        QTest::addColumn<qint64>("expectedTask");
        // The draft starts with project 1 and task 2.
        QTest::newRow("another project alone clears the task") << true << 3LL << false << 0LL << 3LL << 0LL;
        QTest::newRow("the same project again keeps it") << true << 1LL << false << 0LL << 1LL << 2LL;
        QTest::newRow("a project with its task keeps that task") << true << 3LL << true << 4LL << 3LL << 4LL;
        QTest::newRow("another project with no task") << true << 3LL << true << 0LL << 3LL << 0LL;
        QTest::newRow("the picker clearing both") << true << 0LL << true << 0LL << 0LL << 0LL;
        QTest::newRow("a task alone") << false << 0LL << true << 5LL << 1LL << 5LL;
        QTest::newRow("neither") << false << 0LL << false << 0LL << 1LL << 2LL;
    }
    void draftPatches()
    {
        QFETCH(bool, projectGiven);
        QFETCH(qint64, project);
        QFETCH(bool, taskGiven);
        QFETCH(qint64, task);
        QFETCH(qint64, expectedProject);
        QFETCH(qint64, expectedTask);
        // Maps 0 to an empty optional, so the data can express "cleared" with plain numbers.
        auto id = [](qint64 v) { return v ? std::optional<qint64>(v) : std::nullopt; };
        Timing timing = test::quietTiming();
        timing.saveDebounce = 50ms;
        Tracker t(*m_stack, m_stack->bridge, timing);
        QTRY_VERIFY(!t->loading());
        EntryDraftPatch initial;
        initial.projectId = 1;
        initial.taskId = 2;
        initial.notes = QStringLiteral("kept");
        initial.tagIds = QList<qint64> { 3 };
        t->setDraft(initial);
        // The spy is created after the initial patch, so it counts only the patch under test.
        QSignalSpy changed(t.provider.get(), &TrackingProvider::draftChanged);

        EntryDraftPatch patch;
        if (projectGiven)
            patch.projectId = id(project);
        if (taskGiven)
            patch.taskId = id(task);
        t->setDraft(patch);
        QCOMPARE(t->draft(), (EntryDraft { id(expectedProject), id(expectedTask), QStringLiteral("kept"), { 3 } }));
        // draftChanged is emitted only when the draft actually changes. When the expected result
        // is still project 1 and task 2 (the "same project" and "neither" rows), no signal is
        // sent.
        QCOMPARE(changed.size(), (expectedProject == 1 && expectedTask == 2) ? 0 : 1);
        // Changes while nothing runs are never sent.
        QTest::qWait(150);
        QCOMPARE(m_stack->recorder.count(editRoute), 0);
    }

    void elapsedFollowsTheStart()
    {
        // The tracker reads time from this clock, so advancing it changes the elapsed value
        // without real waiting, including moving backwards.
        ManualClock clock(QDateTime::currentMSecsSinceEpoch());
        Timing timing = test::quietTiming();
        // A 10 ms tick lets the QTRY checks see each recomputation quickly.
        timing.elapsedTick = 10ms;
        Tracker t(*m_stack, m_stack->bridge, timing, clock);
        QTRY_VERIFY(!t->loading());
        QCOMPARE(t->elapsedSeconds(), 0);

        t->setRunningEntry(entry(900, clock.now().addMSecs(-5500), QStringLiteral("from the hub"), true));
        // A start 5.5 s ago gives 5: whole seconds, rounded down, set when the entry is applied
        // instead of on the next tick.
        QCOMPARE(t->elapsedSeconds(), 5); // at once
        QCOMPARE(t->draft().notes, QStringLiteral("from the hub"));
        clock.advanceMs(2000);
        QTRY_COMPARE(t->elapsedSeconds(), 7);
        // 5.5 + 2 = 7.5 s shows 7. Moving back 4 s gives 3.5 s, which shows 3. A counter that only
        // added ticks could never go down.
        clock.advanceMs(-4000); // recomputed from the start, never counted up
        QTRY_COMPARE(t->elapsedSeconds(), 3);

        t->setRunningEntry(entry(901, clock.now().addSecs(10), QString(), true));
        // A start 10 s ahead shows 0. After 12.4 s more, 2.4 s have passed since the start, which
        // shows 2.
        QCOMPARE(t->elapsedSeconds(), 0); // a start in the future
        clock.advanceMs(12'400);
        QTRY_COMPARE(t->elapsedSeconds(), 2);

        // The timer is found by its object name, so renaming it in the provider breaks this test.
        auto* tick = t.provider->findChild<QTimer*>(QStringLiteral("elapsedTick"));
        QVERIFY(tick && tick->isActive());
        t->setRunningEntry(entry(902, std::nullopt, QString(), true));
        QCOMPARE(t->elapsedSeconds(), 0); // no start time
        t->clearRunningEntry();
        QCOMPARE(t->elapsedSeconds(), 0);
        QCOMPARE(t->draft(), EntryDraft());
        // Clearing the running entry resets the draft and stops the tick, so nothing keeps waking
        // up while idle.
        QVERIFY(!tick->isActive());
    }

    // Hidden, nobody sees the seconds: the value moves on whole minutes since the start (what the
    // tray shows), with one wake-up each; shown again, it is brought up to date at once.
    void hiddenTicksOnWholeMinutes()
    {
        ManualClock clock(QDateTime::currentMSecsSinceEpoch());
        Timing timing = test::quietTiming();
        // With 10 ms standing for one second, 60 seconds waits 600 ms.
        timing.elapsedTick = 10ms; // a scaled second: a minute waits 600 ms
        Tracker t(*m_stack, m_stack->bridge, timing, clock);
        QTRY_VERIFY(!t->loading());
        auto* tick = t.provider->findChild<QTimer*>(QStringLiteral("elapsedTick"));
        QVERIFY(tick);
        // 65.5 s since the start shows 65.
        t->setRunningEntry(entry(900, clock.now().addMSecs(-65'500), QString(), true));
        QCOMPARE(t->elapsedSeconds(), 65);

        t->setWindowShown(false);
        QVERIFY(tick->isActive());
        QVERIFY(tick->isSingleShot());
        // The next whole minute since the start is at 120 s, 54.5 s away, which scales to 545 ms.
        QCOMPARE(tick->interval(), 545); // 54.5 s to the second minute
        QSignalSpy changes(t.provider.get(), &TrackingProvider::elapsedSecondsChanged);
        clock.advanceMs(3000);
        QTest::qWait(100);
        // After 3 s, which is still before the minute, no change is signalled and the value stays
        // 65.
        QCOMPARE(changes.count(), 0); // no second-by-second ticks
        QCOMPARE(t->elapsedSeconds(), 65);
        clock.advanceMs(51'600);
        // 3 + 51.6 = 54.6 s passes the 54.5 s mark, so one change brings the value to 120. The
        // exact 120.1 s is rounded down.
        QTRY_COMPARE(t->elapsedSeconds(), 120);
        QCOMPARE(changes.count(), 1);
        QVERIFY(tick->isActive());
        // The following minute, at 180 s, is 59.9 s away, which scales to 599 ms.
        QCOMPARE(tick->interval(), 599); // the next minute

        clock.advanceMs(7000);
        t->setWindowShown(true);
        // 120.1 + 7 = 127.1 s, shown as 127 when the window appears, without waiting for a tick.
        QCOMPARE(t->elapsedSeconds(), 127); // at once
        QVERIFY(!tick->isSingleShot());
        // Shown again, the tick returns to repeating every scaled second.
        QCOMPARE(tick->interval(), 10);
        clock.advanceMs(1000);
        QTRY_COMPARE(t->elapsedSeconds(), 128);

        // A start still ahead: the first minute after it.
        t->setWindowShown(false);
        t->setRunningEntry(entry(901, clock.now().addSecs(30), QString(), true));
        QCOMPARE(t->elapsedSeconds(), 0);
        // With a start 30 s ahead, the first whole minute after it is 90 s away, which scales to
        // 900 ms.
        QCOMPARE(tick->interval(), 900);
        t->clearRunningEntry();
        QVERIFY(!tick->isActive());
    }

    void pollsFollowTheHubFlagAndTheFocus()
    {
        Timing timing = test::quietTiming();
        // A 100 ms poll period while the hub is down lets several polls pass in a short test.
        timing.pollWithoutHub = 100ms;
        Tracker t(*m_stack, m_stack->bridge, timing);
        QTRY_VERIFY(!t->loading());
        test::RecordingTransport& sent = m_stack->recorder;
        const int first = sent.count(pollRoute);
        // Three more polls in the QTRY window show the short period is running.
        QTRY_VERIFY(sent.count(pollRoute) >= first + 3);

        // Connected: one poll and one reload at once, then the long period.
        int polls = sent.count(pollRoute);
        int loads = sent.count(listRoute);
        t->setHubConnected(true);
        QVERIFY(t->hubConnected());
        QTRY_COMPARE(sent.count(listRoute), loads + 1);
        QTRY_COMPARE(sent.count(pollRoute), polls + 1);
        // 500 ms is five short periods. The poll count staying at one above its earlier value
        // shows the short timer stopped once the hub was connected.
        QTest::qWait(500);
        QCOMPARE(sent.count(pollRoute), polls + 1);

        // The window gains the focus: a poll and a reload.
        t->onWindowFocused();
        QTRY_COMPARE(sent.count(listRoute), loads + 2);
        QTRY_COMPARE(sent.count(pollRoute), polls + 2);

        // Disconnected: the short period again.
        t->setHubConnected(false);
        QTRY_VERIFY(sent.count(pollRoute) >= polls + 5);
        QCOMPARE(sent.count(listRoute), loads + 2);
    }

    // A poll answered after a local timer change tells of the time before it: it is dropped, so the
    // change is neither undone nor reported as made elsewhere.
    void pollAnsweredAfterALocalChangeIsDropped_data()
    {
        QTest::addColumn<QString>("change");
        // runningBefore sets up whatever state the change needs: something running for stop, split
        // and start time, and nothing running for start and continue.
        QTest::addColumn<bool>("runningBefore");
        QTest::newRow("stop") << QStringLiteral("stop") << true;
        QTest::newRow("start") << QStringLiteral("start") << false;
        QTest::newRow("split") << QStringLiteral("split") << true;
        QTest::newRow("continue") << QStringLiteral("continue") << false;
        QTest::newRow("start time") << QStringLiteral("start time") << true;
    }
    void pollAnsweredAfterALocalChangeIsDropped()
    {
        QFETCH(QString, change);
        QFETCH(bool, runningBefore);
        Tracker t(*m_stack, m_stack->bridge, test::quietTiming());
        QTRY_VERIFY(!t->loading());
        if (runningBefore) {
            // Starting ten minutes ago leaves room for the split one minute ago and for moving the
            // start back an hour.
            test::await(t->startTimer(now().addSecs(-600)));
            QVERIFY(t->running());
        }
        test::RecordingTransport& sent = m_stack->recorder;
        // The recorder holds the next poll's answer, so the poll task stays unfinished until
        // release.
        sent.holdNext(pollRoute);
        QCoro::Task<> stale = t->pollRunningEntry();
        QTRY_COMPARE(sent.heldCount(), 1); // answered with the state before the change

        if (change == QLatin1String("stop"))
            test::await(t->stopTimer());
        else if (change == QLatin1String("start"))
            test::await(t->startTimer());
        else if (change == QLatin1String("split"))
            test::await(t->splitTimer(now().addSecs(-60)));
        else if (change == QLatin1String("continue"))
            test::await(t->continueEntry(1));
        else
            test::await(t->setRunningStartTime(now().addSecs(-3600)));
        const std::optional<TimeEntryView> afterChange = t->running();
        const EntryDraft draftAfterChange = t->draft();
        // Only a stop leaves nothing running after the change.
        QCOMPARE(afterChange.has_value(), change != QLatin1String("stop"));

        // The log and message recorders are reset here, so only effects of the stale answer are
        // counted.
        test::LogRecorder log;
        t.recorder.clear();
        sent.release();
        test::await(std::move(stale));
        // Once the held answer is released, the running entry and the draft must be as the change
        // left them. No adoption is logged and no "stopped on another device" message appears.
        QCOMPARE(t->running(), afterChange);
        QCOMPARE(t->draft(), draftAfterChange);
        QCOMPARE(log.count(Log::Level::Info, QStringLiteral("Adopted running timer from another device")), 0);
        QVERIFY(!t.recorder.seen().contains(QStringLiteral("info: Timer was stopped on another device")));

        // Polls sent after the change are applied again.
        test::await(t->pollRunningEntry());
        // A default view is used on both sides when nothing runs, so after a stop the check
        // compares empty with empty.
        QCOMPARE(entries::idOf(t->running().value_or(TimeEntryView())),
            entries::idOf(afterChange.value_or(TimeEntryView())));
    }

    // The periodic poll waits for the one on its way instead of piling up requests behind it.
    void periodicPollDoesNotOverlap()
    {
        Timing timing = test::quietTiming();
        // A 50 ms period makes several ticks fall inside one held poll.
        timing.pollWithoutHub = 50ms;
        Tracker t(*m_stack, m_stack->bridge, timing);
        QTRY_VERIFY(!t->loading());
        test::RecordingTransport& sent = m_stack->recorder;
        sent.holdNext(pollRoute);
        QTRY_COMPARE(sent.heldCount(), 1);
        const int polls = sent.count(pollRoute);
        // The poll timer is found by its object name.
        auto* timer = t->findChild<QTimer*>(QStringLiteral("runningEntryPoll"));
        QVERIFY(timer);
        QSignalSpy ticks(timer, &QTimer::timeout);
        QTRY_VERIFY(ticks.count() >= 3);
        // The timer fires at least three times, yet no new poll request goes out while one is
        // waiting for its answer.
        QCOMPARE(sent.count(pollRoute), polls);

        sent.release();
        // Once the held answer is released, polling starts again.
        QTRY_VERIFY(sent.count(pollRoute) > polls);
    }

    void offlineFollowsNetworkFailuresOnly()
    {
        // The shared server is dropped so this test can run its own process with a database file,
        // which keeps the data across restarts.
        cleanup();
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("service.sqlite"));
        auto server = std::make_unique<test::DevServerProcess>(QStringList { QStringLiteral("--db"), db });
        QVERIFY(server->isStarted());
        const QString base = server->baseUrl();
        // The port is the text after the last colon of the base url. Restarting on it keeps the
        // same address, so the existing stack reaches the new process.
        const QString port = base.section(QLatin1Char(':'), -1);
        auto restart = [&](QStringList extra) {
            server->stop();
            server.reset();
            server = std::make_unique<test::DevServerProcess>(
                QStringList { QStringLiteral("--db"), db, QStringLiteral("--port"), port } + extra);
            // Succeeds only when the new process came up at the same base url.
            return server->isStarted() && server->baseUrl() == base;
        };
        // Restarting with these arguments gives a service that answers with errors, as the logged
        // poll failure below shows.
        const QStringList failing { QStringLiteral("--fail-share"), QStringLiteral("1") };
        test::ServiceStack stack(base);
        stack.signIn();
        Tracker t(stack, stack.bridge, test::quietTiming());
        QTRY_VERIFY(!t->loading());
        QVERIFY(!t->offline());
        test::LogRecorder log;

        QVERIFY(restart(failing)); // an error status is an answer
        test::await(t->pollRunningEntry());
        QCOMPARE(log.count(Log::Level::Warning, QStringLiteral("Running entry poll failed")), 1);
        // A failed poll that got an answer is logged as a warning but does not set offline.
        QVERIFY(!t->offline());

        server->stop(); // no answer at all
        test::await(t->pollRunningEntry());
        QCOMPARE(log.count(Log::Level::Warning, QStringLiteral("Running entry poll failed")), 2);
        // With the process stopped the poll gets no answer, and only then does the tracker go
        // offline.
        QVERIFY(t->offline());

        QVERIFY(restart(failing));
        test::await(t->pollRunningEntry());
        // While offline, error answers from the poll or from a failing reload do not end offline,
        // and the reload also logs its own error.
        QVERIFY(t->offline());
        QVERIFY(test::failureOf(t->refreshEntries()));
        QCOMPARE(log.count(Log::Level::Error, QStringLiteral("Failed to load entries")), 1);
        QVERIFY(t->offline());

        QVERIFY(restart({}));
        test::await(t->pollRunningEntry());
        // A poll that succeeds clears offline.
        QVERIFY(!t->offline());
    }

    // A stop or a split whose timer stopped but whose later step failed: never reported as a failed
    // stop; the failure says what happened and carries what is left, which finishStop carries out once
    // the service answers again. A list that cannot be reloaded after a stop fails nothing.
    void stopLeftUnfinished_data()
    {
        QTest::addColumn<bool>("split");
        QTest::addColumn<QString>("failingRoute"); // held, then answered by a failing service
        QTest::addColumn<QString>("failingStep"); // "end", "start", or "" (the reload only)
        // The held request itself gets its answer, and the server is set to fail before release,
        // so every step after it fails. A held stop fails the trimming edit. A held reload within
        // a split fails the fresh start. In the last row a held stop has no later step except the
        // reload.
        QTest::newRow("stop, the end fails") << false << stopRoute << QStringLiteral("end");
        QTest::newRow("split, the end fails") << true << stopRoute << QStringLiteral("end");
        QTest::newRow("split, the fresh start fails") << true << listRoute << QStringLiteral("start");
        QTest::newRow("plain stop, the reload fails") << false << stopRoute << QString();
    }
    void stopLeftUnfinished()
    {
        QFETCH(bool, split);
        QFETCH(QString, failingRoute);
        QFETCH(QString, failingStep);
        cleanup();
        // Stops the shared fixture, which this test replaces with a server it can switch to
        // failing and restart.
        test::RestartableServer server;
        QVERIFY(server.isStarted());
        test::ServiceStack stack(server.baseUrl);
        stack.signIn();
        Tracker t(stack, stack.bridge, test::quietTiming());
        QTRY_VERIFY(!t->loading());
        t->setDraft(notesPatch(QStringLiteral("Carried")));
        const QDateTime start = now().addSecs(-3600);
        test::await(t->startTimer(start));
        const qint64 id = *t->running()->timeEntry->id;
        const EntryDraft carried = t->draft();
        // When a step is meant to fail, the end is 50 minutes after the start. For the reload-only
        // row there is no end time, so no trimming edit is sent.
        const std::optional<QDateTime> endAt
            = failingStep.isEmpty() ? std::nullopt : std::optional<QDateTime>(start.addSecs(50 * 60));

        stack.recorder.holdNext(failingRoute);
        QCoro::Task<> operation = split ? t->splitTimer(*endAt) : t->stopTimer(endAt);
        QTRY_COMPARE(stack.recorder.heldCount(), 1);
        // The switch to failing happens only after the held request has its answer, so that step
        // succeeds and every later one fails.
        QVERIFY(server.failEverything());
        stack.recorder.release();
        const std::exception_ptr failure = test::failureOf(std::move(operation));
        // Whichever step fails, the timer counts as stopped, the busy flag is down and no "Failed
        // to stop timer" message appears.
        QVERIFY(!t->running());
        QVERIFY(!t->isBusy());
        QVERIFY(t.recorder.seen().filter(QStringLiteral("Failed to stop timer")).isEmpty());
        if (failingStep.isEmpty()) {
            QVERIFY(!failure);
            // A failed reload after a plain stop raises nothing and shows no message.
            QCOMPARE(t.recorder.seen(), QStringList());
            return;
        }
        std::optional<StopRemainder> left;
        try {
            // Anything other than StopUnfinished leaves left empty, and the QVERIFY below fails.
            std::rethrow_exception(failure);
        } catch (const StopUnfinished& unfinished) {
            left = unfinished.remainder();
            // An end failure names the planned end time, formatted by formatTimeOfDaySpaced. A
            // failed fresh start has a fixed text.
            QCOMPARE(errorText(failure, QString()),
                failingStep == QLatin1StringView("end")
                    ? QStringLiteral("Timer stopped, but it could not be ended at ") + formatTimeOfDaySpaced(*endAt)
                    : QStringLiteral("Timer stopped, but a new one could not be started"));
        } catch (...) {
        }
        QVERIFY(left);
        // The remainder names the stopped entry. It holds an end time only if the end failed, and
        // the draft to start with only for a split.
        QCOMPARE(entries::idOf(left->stopped), id);
        QCOMPARE(left->endAt.has_value(), failingStep == QLatin1StringView("end"));
        QCOMPARE(left->startWith, split ? std::optional<EntryDraft>(carried) : std::nullopt);
        if (failingStep == QLatin1StringView("end")) {
            QCOMPARE(t.recorder.seen(), QStringList { QStringLiteral("error: ") + errorText(failure, QString()) });
            // After a failed end, a split keeps its draft for the new start, while a plain stop
            // clears it.
            QCOMPARE(t->draft(), split ? carried : EntryDraft());
        }

        // Back again: the rest is carried out, and only the rest.
        QVERIFY(server.restart());
        stack.recorder.clear();
        t.recorder.clear();
        test::await(t->finishStop(*left));
        QCOMPARE(stack.recorder.count(editRoute), failingStep == QLatin1StringView("end") ? 1 : 0);
        QCOMPARE(stack.recorder.count(startRoute), split ? 1 : 0);
        QCOMPARE(stack.recorder.count(stopRoute), 0);
        QCOMPARE(t.recorder.seen(), QStringList());
        const TimeEntryView* ended = findId(t->entries(), id);
        QVERIFY(ended);
        // The ended entry has exactly the planned 50 × 60 = 3000 s.
        QCOMPARE(*ended->timeEntry->duration, 50 * 60);
        QCOMPARE(t->running().has_value(), split);
        if (split) {
            QCOMPARE(t->running()->timeEntry->notes, QStringLiteral("Carried"));
            // Stopping the new timer leaves nothing running when the test ends.
            test::await(t->stopTimer());
        }
    }

    void shownWeek()
    {
        Tracker t(*m_stack, m_stack->bridge, test::quietTiming());
        QTRY_VERIFY(!t->loading());
        const QDateTime monday = currentMonday();
        QCOMPARE(t->weekOffset(), 0);
        // The shown week begins at this Monday's midnight when the offset is 0.
        QCOMPARE(t->weekStart(), monday);
        ManualEntryInput lastWeek;
        lastWeek.notes = QStringLiteral("last week");
        // Ten o'clock five days before this Monday falls in last week; twelve days before falls
        // two weeks back.
        lastWeek.startedAt = monday.addDays(-5).addSecs(10 * 3600);
        lastWeek.durationSeconds = 3600;
        test::await(t->addManualEntry(lastWeek));
        ManualEntryInput earlier = lastWeek;
        earlier.notes = QStringLiteral("two weeks back");
        earlier.startedAt = monday.addDays(-12).addSecs(10 * 3600);
        test::await(t->addManualEntry(earlier));
        // The current week's list does not include last week's entry.
        QVERIFY(!findNotes(t->weekEntries(), lastWeek.notes));

        // Going back one week: exactly one request, from that Monday's midnight to the next one's.
        m_stack->recorder.clear();
        t->goToPreviousWeek();
        QCOMPARE(t->weekOffset(), -1);
        QCOMPARE(t->weekStart(), monday.addDays(-7));
        // Offset and start change at once, and weekLoading stays true until the window's answer
        // arrives.
        QVERIFY(t->weekLoading());
        QTRY_VERIFY(!t->weekLoading());
        QCOMPARE(m_stack->recorder.routes(), QStringList { listRoute });
        // The window runs from last Monday's midnight (min) to this Monday's (max).
        QVERIFY(m_stack->recorder.requests(listRoute).first().url.endsWith(
            windowQuery(monday, monday.addDays(-7), m_stack->userId())));
        const TimeEntryView* shown = findNotes(t->weekEntries(), lastWeek.notes);
        QVERIFY(shown);
        QVERIFY(!findNotes(t->weekEntries(), earlier.notes));

        // Saving an entry of the shown past week reloads the recent entries and that week.
        m_stack->recorder.clear();
        EntryEditInput edit;
        edit.id = *shown->timeEntry->id;
        edit.notes = QStringLiteral("last week, edited");
        edit.startedAt = lastWeek.startedAt;
        edit.durationSeconds = 2700;
        edit.billable = shown->timeEntry->billable;
        edit.isBilled = shown->timeEntry->isBilled;
        edit.isClosed = shown->timeEntry->isClosed;
        test::await(t->saveEntry(edit));
        // After the save, two list reloads follow: one for the recent entries and one for the
        // shown week. The edit sends isClosed as false.
        QCOMPARE(m_stack->recorder.routes(), (QStringList { editRoute, listRoute, listRoute }));
        const QJsonObject saved = test::bodyOf(m_stack->recorder.requests(editRoute).first());
        QCOMPARE(saved.value(QLatin1StringView("id")), QJsonValue(edit.id));
        QCOMPARE(saved.value(QLatin1StringView("isClosed")), QJsonValue(false));
        QVERIFY(findNotes(t->weekEntries(), edit.notes));

        // A late answer for a week no longer shown is dropped.
        m_stack->recorder.holdNext(listRoute);
        // After this call the offset is -2, and then -1 again after goToNextWeek.
        t->goToPreviousWeek(); // two weeks back: its answer is held
        QTRY_COMPARE(m_stack->recorder.heldCount(), 1);
        t->goToNextWeek(); // last week again, answered at once
        QTRY_VERIFY(!t->weekLoading());
        QVERIFY(findNotes(t->weekEntries(), edit.notes));
        m_stack->recorder.release();
        QTRY_COMPARE(m_stack->recorder.heldCount(), 0);
        QTest::qWait(100);
        // 100 ms gives the released answer time to arrive. The shown week, its entries and its
        // loading flag must be untouched by it.
        QCOMPARE(t->weekStart(), monday.addDays(-7));
        QVERIFY(findNotes(t->weekEntries(), edit.notes));
        QVERIFY(!t->weekLoading());

        // Back to this week: no request, the recent entries show through.
        m_stack->recorder.clear();
        // The first call moves from -1 to 0. The second, at 0, does not go past the current week,
        // which the offset check below shows.
        t->goToNextWeek();
        t->goToNextWeek();
        QCOMPARE(t->weekOffset(), 0);
        QCOMPARE(t->weekStart(), monday);
        QCOMPARE(m_stack->recorder.count(listRoute), 0);
        // This week comes from the recent list without a request, and every entry in it starts on
        // or after Monday.
        for (const TimeEntryView& e : t->weekEntries())
            QVERIFY(*e.timeEntry->timeStartedAt >= monday);
    }

    void mergeAndForget()
    {
        Tracker t(*m_stack, m_stack->bridge, test::quietTiming());
        QTRY_VERIFY(!t->loading());
        // The service's initial data must give at least two recent entries, newest first.
        const qsizetype count = t->entries().size();
        QVERIFY(count >= 2);
        const TimeEntryView newest = t->entries().first();

        // Replaced in place.
        TimeEntryView changed = newest;
        changed.timeEntry->notes = QStringLiteral("changed elsewhere");
        // An entry whose id is already listed replaces it in place, so the count stays the same.
        t->mergeEntry(changed);
        QCOMPARE(t->entries().size(), count);
        QCOMPARE(t->entries().first().timeEntry->notes, QStringLiteral("changed elsewhere"));

        // New ones: too old ones stay out, recent ones and ones without a start come in, in order.
        const QDateTime midnight = QDateTime(QDate::currentDate().addDays(-7), QTime(0, 0));
        t->mergeEntry(entry(801, midnight.addSecs(-1)));
        QVERIFY(!findId(t->entries(), 801));
        t->mergeEntry(entry(802, midnight));
        t->mergeEntry(entry(803, std::nullopt));
        t->mergeEntry(entry(804, now().addSecs(-60)));
        // Three were added. 804, a minute ago, goes first. 803, with no start, goes last at index
        // count + 2. 802, at the cutoff, sits just before it at count + 1.
        QCOMPARE(t->entries().size(), count + 3);
        QCOMPARE(entries::idOf(t->entries().first()), 804);
        QCOMPARE(entries::idOf(t->entries().last()), 803);
        QCOMPARE(entries::idOf(t->entries()[count + 1]), 802);

        // The shown past week follows: in range added, moved out of range removed.
        t->goToPreviousWeek();
        QTRY_VERIFY(!t->weekLoading());
        const qsizetype weekCount = t->weekEntries().size();
        const QDateTime inLastWeek = currentMonday().addDays(-3);
        // An entry merged with a start inside the shown past week is added to it. The same id
        // merged again with a start two weeks back is removed from it.
        t->mergeEntry(entry(805, inLastWeek));
        QCOMPARE(t->weekEntries().size(), weekCount + 1);
        QVERIFY(findId(t->weekEntries(), 805));
        t->mergeEntry(entry(805, currentMonday().addDays(-14)));
        QCOMPARE(t->weekEntries().size(), weekCount);

        t->mergeEntry(entry(806, inLastWeek));
        // forgetEntry removes the id from both the recent list and the shown week.
        t->forgetEntry(806);
        t->forgetEntry(804);
        QVERIFY(!findId(t->weekEntries(), 806));
        QVERIFY(!findId(t->entries(), 804));
        QVERIFY(!findId(t->entries(), 806));
    }

    // A reload whose answer was written before a change that arrived meanwhile does not bring back
    // the old state: the change is applied again over the answer, for the recent entries and for a
    // shown past week alike.
    void changesDuringAReloadOutliveItsAnswer()
    {
        cleanup();
        // 400 ms of latency keeps the reload's answer on its way while the local changes below are
        // applied.
        m_server = std::make_unique<test::DevServerProcess>(
            QStringList { QStringLiteral("--latency-ms"), QStringLiteral("400") });
        QVERIFY(m_server->isStarted());
        m_stack = std::make_unique<test::ServiceStack>(m_server->baseUrl());
        m_stack->signIn();
        Tracker t(*m_stack, m_stack->bridge, test::quietTiming());
        QTRY_VERIFY_WITH_TIMEOUT(!t->loading(), 10'000);
        QVERIFY(t->entries().size() >= 2);
        // The newest entry is forgotten and the oldest one changed, so both ends of the list are
        // checked.
        const qint64 deleted = *entries::idOf(t->entries().first());
        TimeEntryView changed = t->entries().last();
        changed.timeEntry->notes = QStringLiteral("changed elsewhere");

        QCoro::Task<> reload = t->refreshEntries();
        t->forgetEntry(deleted);
        t->mergeEntry(changed);
        t->mergeEntry(entry(901, now().addSecs(-30)));
        // The answer was written before the changes, yet the forgotten entry stays gone, the
        // change stays, and 901 is present and first.
        test::await(std::move(reload));
        QVERIFY(!findId(t->entries(), deleted));
        QVERIFY(findId(t->entries(), 901));
        QCOMPARE(findId(t->entries(), *changed.timeEntry->id)->timeEntry->notes, QStringLiteral("changed elsewhere"));
        QCOMPARE(entries::idOf(t->entries().first()), 901);

        // Once no reload is on its way, older changes are not applied to later answers.
        t->goToPreviousWeek();
        // 902 is merged while the week's answer is on its way, and it still appears once the week
        // has loaded.
        t->mergeEntry(entry(902, currentMonday().addDays(-2)));
        QTRY_VERIFY_WITH_TIMEOUT(!t->weekLoading(), 10'000);
        QVERIFY(findId(t->weekEntries(), 902));
        QCoro::Task<> later = t->refreshEntries();
        test::await(std::move(later));
        // A reload started after the changes were applied does not apply them again. The service
        // never had 901, so the reload drops it.
        QVERIFY(!findId(t->entries(), 901));
    }

    void unmountLeavesNothingRunning()
    {
        Timing timing = test::quietTiming();
        timing.pollWithoutHub = 50ms;
        timing.saveDebounce = 50ms;
        Tracker t(*m_stack, m_stack->bridge, timing);
        QTRY_VERIFY(!t->loading());
        // A running entry with an unsaved notes change leaves both a poll timer and a debounce
        // pending.
        test::await(t->startTimer());
        t->setDraft(notesPatch(QStringLiteral("never saved")));
        // The reload is still on its way when the provider is destroyed.
        QCoro::Task<> inFlight = t->refreshEntries();
        t.provider.reset(); // sign-out
        // Cleared after the provider is gone, so only requests sent afterwards are counted.
        m_stack->recorder.clear();
        test::await(std::move(inFlight)); // finds the provider gone and touches nothing
        // 300 ms covers six poll periods and six debounce periods, and still neither a poll nor
        // the pending save is sent.
        QTest::qWait(300);
        QCOMPARE(m_stack->recorder.count(pollRoute), 0);
        QCOMPARE(m_stack->recorder.count(editRoute), 0);
    }

    // Between sign-out and the screen going away, nothing is loaded or polled for nobody: a request
    // without a user would only come back as an error.
    void nothingIsAskedForWithoutAUser()
    {
        Timing timing = test::quietTiming();
        timing.pollWithoutHub = 50ms;
        Tracker t(*m_stack, m_stack->bridge, timing);
        QTRY_VERIFY(!t->loading());
        test::LogRecorder log;
        // The tracker stays alive while the session signs out under it.
        test::await(m_stack->sessions.signOut());
        m_stack->recorder.clear();
        // Each entry point that would normally load or poll is tried in turn.
        t->onWindowFocused();
        t->setHubConnected(true);
        t->goToPreviousWeek();
        test::await(t->refreshEntries());
        QTest::qWait(300);
        // No request of any kind goes out, and no load failure is logged.
        QCOMPARE(m_stack->recorder.routes(), QStringList());
        QCOMPARE(log.count(Log::Level::Error, QStringLiteral("Failed to load entries")), 0);
    }

private:
    // Built in init and released in cleanup; a few tests replace them with their own.
    std::unique_ptr<test::DevServerProcess> m_server;
    std::unique_ptr<test::ServiceStack> m_stack;
};

// No widgets are needed; the Qt event loop still runs for the QTRY checks, qWait and the awaited
// tasks.
QTEST_GUILESS_MAIN(TestTrackingProvider)
#include "TestTrackingProvider.moc"
