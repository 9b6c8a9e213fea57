// Timer changes without the service: kept in the journal, shown at once, kept over a restart, and
// replayed once the stand-in service is back: once, in order, around lost answers, other devices'
// timers and refusals.

#include "TrackingFixture.h"

#include "tests/support/AwaitTask.h"
#include "tests/support/DevServerProcess.h"
#include "ui/service/ServiceErrors.h"
#include "ui/tracking/EntryLists.h"
#include "ui/tracking/TimeFormats.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTest>

using namespace dorvik;
using namespace std::chrono_literals;
using test::Tracker;

namespace {

// The two routes the server's fault switch is aimed at: the data rows below pair a timer finished
// offline with the edit route and one still running with the start route.
const QString editRoute = QStringLiteral("/api/services/app/TimeEntries/CreateOrEdit");
const QString startRoute = QStringLiteral("/api/services/app/TimeEntries/CreateAndStartTimeEntry");

// Whole milliseconds, as the journal and the service keep them.
QDateTime hoursAgo(double hours)
{
    // hoursAgo(0.5) is now minus 1,800,000 ms. Casting to qint64 drops any fraction, so a start
    // made here compares equal after a round trip through the journal and the service.
    return QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch() - qint64(hours * 3'600'000));
}

// Keeps only entries that have a timeEntry whose notes match exactly. Entries without a timeEntry
// are skipped, and an empty list gives an empty result.
QList<TimeEntryView> withNotes(const QList<TimeEntryView>& list, const QString& notes)
{
    QList<TimeEntryView> found;
    for (const TimeEntryView& entry : list) {
        if (entry.timeEntry && entry.timeEntry->notes == notes)
            found.append(entry);
    }
    return found;
}

// A patch with only notes assigned, so setDraft changes the description and nothing else the tests
// look at.
EntryDraftPatch notesPatch(const QString& notes)
{
    EntryDraftPatch patch;
    patch.notes = notes;
    return patch;
}

} // namespace

// init gives each test a fresh server, a signed-in service stack and a temporary folder. Tests
// switch the server off and on to play offline, and read the service directly to check what
// arrived.
class TestOfflineReplay : public QObject {
    Q_OBJECT

private:
    // Stopped by goOffline and started again by comeBack. The same baseUrl serves both before and
    // after.
    std::unique_ptr<test::RestartableServer> m_server;
    std::unique_ptr<test::ServiceStack> m_stack;
    // Holds the journal file, which outlives any Tracker built on it during one test.
    std::unique_ptr<QTemporaryDir> m_dir;

    // Every Tracker in a test uses this path, so a second Tracker reads what the first one
    // journaled, as after a restart.
    [[nodiscard]] QString journalPath() const { return m_dir->filePath(QStringLiteral("journal.json")); }

    // Probes every `probe` while changes wait; a long one leaves the replay to the test.
    static Timing timing(std::chrono::milliseconds probe)
    {
        // With timing(50ms), the first probe comes after 50 ms and later ones back off to at most
        // 200 ms. With timing(10min), no probe fires within a test, so those tests call
        // replayJournalSoon themselves.
        Timing t = test::quietTiming();
        t.journalProbeFirst = probe;
        t.journalProbeMax = probe * 4;
        return t;
    }

    std::unique_ptr<Tracker> track(const Timing& t)
    {
        // Each Tracker shares the signed-in stack and its bridge, uses the system clock, and keeps
        // its journal at journalPath.
        return std::make_unique<Tracker>(*m_stack, m_stack->bridge, t, Clock::system(), journalPath());
    }

    // QVERIFY returns from this helper, not from the test that called it.
    void goOffline() { QVERIFY(m_server->process->stop()); }
    void comeBack() { QVERIFY(m_server->restart()); }

    // The user's entries on the service with that description, the running one included.
    QList<TimeEntryView> onService(const QString& notes)
    {
        // now is read once. The window runs from two days back to a day ahead, which covers every
        // start these tests make (at most three hours back) and the other device's running timer.
        const QDateTime now = QDateTime::currentDateTime();
        const std::optional<QList<TimeEntryView>> all = test::await(
            m_stack->services.timeEntries()->getAllForUser(now.addDays(1), now.addDays(-2), m_stack->userId(), false));
        // A failed fetch becomes an empty list, so a broken fetch shows up as a wrong count in the
        // caller.
        return withNotes(all.value_or(QList<TimeEntryView>()), notes);
    }

    // Checks that the timer runs locally under a negative id, unlike the positive id the service
    // gives an online start, and that its start is kept to the millisecond.
    void startOffline(Tracker& t, const QString& notes, const QDateTime& start)
    {
        t->setDraft(notesPatch(notes));
        test::await(t->startTimer(start));
        QVERIFY(t->running());
        QVERIFY(*t->running()->timeEntry->id < 0);
        QCOMPARE(t->running()->timeEntry->timeStartedAt, start);
    }

private Q_SLOTS:
    // The server must be running before the stack is built on its baseUrl. Signing in gives userId
    // and the service calls a user to act for.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_server = std::make_unique<test::RestartableServer>();
        QVERIFY2(m_server->isStarted(), "the stand-in service did not start");
        m_stack = std::make_unique<test::ServiceStack>(m_server->baseUrl);
        m_stack->signIn();
    }

    // The stack goes first so that nothing still talks to the server, and the folder goes last,
    // after every Tracker has let go of the journal file.
    void cleanup()
    {
        m_stack.reset();
        m_server.reset();
        m_dir.reset();
    }

    // Started offline, the program restarted offline, stopped offline, the service back: one entry
    // with the offline times, and nothing left waiting.
    void startRestartStopBecomesOneEntry()
    {
        // Short probes let the journal replay by itself once the server is back. This test never
        // calls replayJournalSoon.
        const Timing t = timing(50ms);
        const QDateTime start = hoursAgo(2);
        {
            std::unique_ptr<Tracker> first = track(t);
            QTRY_VERIFY((*first)->loading() == false);
            goOffline();
            startOffline(*first, QStringLiteral("Train ride"), start);
            // One journaled operation, the start. An empty recorder means no toast was shown while
            // offline.
            QCOMPARE((*first)->journal().operations().size(), 1);
            QCOMPARE(first->recorder.seen(), QStringList());
        }
        // Built while the server is still down, so the running timer and draft below can only have
        // come from the journal.
        std::unique_ptr<Tracker> second = track(t);
        Tracker& tracker = *second;
        QVERIFY(tracker->running());
        QCOMPARE(tracker->running()->timeEntry->notes, QStringLiteral("Train ride"));
        QCOMPARE(tracker->running()->timeEntry->timeStartedAt, start);
        QCOMPARE(tracker->draft().notes, QStringLiteral("Train ride"));

        // A stop 3600 seconds after start. The entry stays local with a negative id until replay.
        test::await(tracker->stopTimer(start.addSecs(3600)));
        QVERIFY(!tracker->running());
        QCOMPARE(tracker->draft(), EntryDraft());
        const QList<TimeEntryView> shown = withNotes(tracker->entries(), QStringLiteral("Train ride"));
        QCOMPARE(shown.size(), 1);
        QVERIFY(*shown.first().timeEntry->id < 0);
        QCOMPARE(shown.first().timeEntry->duration, 3600);
        QCOMPARE(tracker.recorder.seen(), QStringList());

        comeBack();
        // The 20 s limit leaves time for the server to restart and for the next probe to fire.
        QTRY_VERIFY_WITH_TIMEOUT(tracker->journal().isEmpty(), 20'000);
        const QList<TimeEntryView> entries = onService(QStringLiteral("Train ride"));
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().timeEntry->timeStartedAt->toMSecsSinceEpoch(), start.toMSecsSinceEpoch());
        QCOMPARE(entries.first().timeEntry->duration, 3600);
        QCOMPARE(entries.first().timeEntry->isRunning, false);
        // The local entry gives way to the service's.
        QTRY_COMPARE(withNotes(tracker->entries(), QStringLiteral("Train ride")).size(), 1);
        QTRY_COMPARE(withNotes(tracker->entries(), QStringLiteral("Train ride")).first().timeEntry->id,
            entries.first().timeEntry->id);
    }

    // A timer started online, renamed and stopped offline: the service's entry takes the new
    // description and ends at the offline stop time.
    void onlineTimerEndsAtItsOfflineStop()
    {
        // The long probe means nothing replays until replayJournalSoon is called.
        std::unique_ptr<Tracker> owner = track(timing(10min));
        Tracker& tracker = *owner;
        QTRY_VERIFY(!tracker->loading());
        tracker->setDraft(notesPatch(QStringLiteral("Started online")));
        const QDateTime start = hoursAgo(1);
        test::await(tracker->startTimer(start));
        // A positive id: the service answered this start while online.
        const std::optional<qint64> id = tracker->running()->timeEntry->id;
        QVERIFY(*id > 0);

        goOffline();
        tracker->setDraft(notesPatch(QStringLiteral("Renamed offline")));
        // The rename of a running timer becomes one journaled change. QTRY waits until it is
        // written, and the stop then follows it in the journal.
        QTRY_COMPARE(tracker->journal().operations().size(), 1);
        test::await(tracker->stopTimer(start.addSecs(1800)));
        QVERIFY(!tracker->running());
        const QList<TimeEntryView> shown = withNotes(tracker->entries(), QStringLiteral("Renamed offline"));
        QCOMPARE(shown.size(), 1);
        // The stopped entry keeps the service's id, so replay edits that entry instead of creating
        // one.
        QCOMPARE(shown.first().timeEntry->id, id);
        QCOMPARE(shown.first().timeEntry->duration, 1800);

        comeBack();
        tracker->replayJournalSoon();
        QTRY_VERIFY(tracker->journal().isEmpty());
        const QList<TimeEntryView> entries = onService(QStringLiteral("Renamed offline"));
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().timeEntry->id, id);
        QCOMPARE(entries.first().timeEntry->isRunning, false);
        QCOMPARE(entries.first().timeEntry->duration, 1800);
        QCOMPARE(tracker.recorder.seen(), QStringList());
    }

    // The answer to the replayed request is lost after the service carried it out. Once, the network
    // layer sends the request again by itself (a second entry, answered); every time, the replay gets
    // no answer and looks for the entry before sending it again. Either way the entry exists once.
    void lostAnswerLeavesOneEntry_data()
    {
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<QString>("route");
        // drops 1 lets the network layer's own resend get an answer. drops 5 withholds every
        // answer in the first pass.
        QTest::addColumn<int>("drops");
        QTest::newRow("finished offline, lost once") << true << editRoute << 1;
        QTest::newRow("still running, lost once") << false << startRoute << 1;
        QTest::newRow("finished offline, always lost") << true << editRoute << 5;
        QTest::newRow("still running, always lost") << false << startRoute << 5;
    }
    void lostAnswerLeavesOneEntry()
    {
        QFETCH(bool, stopped);
        QFETCH(QString, route);
        QFETCH(int, drops);
        test::LogRecorder log;
        std::unique_ptr<Tracker> owner = track(timing(10min));
        Tracker& tracker = *owner;
        QTRY_VERIFY(!tracker->loading());
        goOffline();
        const QDateTime start = hoursAgo(1);
        startOffline(tracker, QStringLiteral("Lost answer"), start);
        if (stopped)
            test::await(tracker->stopTimer(start.addSecs(1800)));

        comeBack();
        // Arms the server to withhold its next `drops` answers on that route while still carrying
        // the requests out.
        QVERIFY(test::DevServerProcess::changeFaults(
            m_server->baseUrl, QStringLiteral("drop-answer=%1&count=%2").arg(route).arg(drops)));
        // Each replay pass logs exactly one line starting "Offline replay finished", so this
        // counts passes.
        const auto finished
            = [&] { return log.countStartingWith(Log::Level::Info, QStringLiteral("Offline replay finished")); };
        tracker->replayJournalSoon();
        QTRY_COMPARE(finished(), 1);
        if (drops > 1) {
            // With every answer withheld, the operation is still marked Sent after the first pass,
            // so the journal keeps it instead of sending it blindly again.
            QCOMPARE(tracker->journal().operations().first().state, JournalState::Sent);
            // count=0 turns the fault off. The second pass's look-up is then answered, finds the
            // entry, and sends nothing.
            QVERIFY(test::DevServerProcess::changeFaults(
                m_server->baseUrl, QStringLiteral("drop-answer=%1&count=0").arg(route)));
            tracker->replayJournalSoon();
            QTRY_COMPARE(finished(), 2);
            QCOMPARE(log.countStartingWith(
                         Log::Level::Info, QStringLiteral("Offline replay finished: 0 sent, 1 found already there")),
                1);
        }
        QVERIFY(tracker->journal().isEmpty());

        const QList<TimeEntryView> entries = onService(QStringLiteral("Lost answer"));
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().timeEntry->timeStartedAt->toMSecsSinceEpoch(), start.toMSecsSinceEpoch());
        // A timer never stopped must still be running on the service after replay.
        QCOMPARE(entries.first().timeEntry->isRunning, !stopped);
        if (stopped) {
            QCOMPARE(entries.first().timeEntry->duration, 1800);
        } else {
            QTRY_VERIFY(tracker->running());
            // The local running timer takes the service's id, not a second entry.
            QCOMPARE(tracker->running()->timeEntry->id, entries.first().timeEntry->id);
        }
    }

    // A start whose answer was lost on the way (it did arrive), then stopped while the service is
    // still out of reach: the look-up finds the entry running there and the offline stop ends it.
    void lostStartAnswerThenStoppedOffline()
    {
        test::LogRecorder log;
        std::unique_ptr<Tracker> owner = track(timing(10min));
        Tracker& tracker = *owner;
        QTRY_VERIFY(!tracker->loading());
        // Fault set while online. The start reaches the service, but the tracker gets no answer
        // and keeps it local.
        QVERIFY(test::DevServerProcess::changeFaults(
            m_server->baseUrl, QStringLiteral("drop-answer=%1&count=5").arg(startRoute)));
        const QDateTime start = hoursAgo(1);
        tracker->setDraft(notesPatch(QStringLiteral("Arrived unanswered")));
        test::await(tracker->startTimer(start));
        QVERIFY(tracker->running());
        QVERIFY(*tracker->running()->timeEntry->id < 0);
        test::await(tracker->stopTimer(start.addSecs(1800)));
        QVERIFY(!tracker->running());
        // Two operations: the unanswered start and the stop.
        QCOMPARE(tracker->journal().operations().size(), 2);

        QVERIFY(test::DevServerProcess::changeFaults(
            m_server->baseUrl, QStringLiteral("drop-answer=%1&count=0").arg(startRoute)));
        tracker->replayJournalSoon();
        // One pass is enough: the look-up finds the start already running there, and the stop is
        // applied to it.
        QTRY_COMPARE(log.countStartingWith(Log::Level::Info, QStringLiteral("Offline replay finished")), 1);
        QVERIFY(tracker->journal().isEmpty());
        const QList<TimeEntryView> entries = onService(QStringLiteral("Arrived unanswered"));
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().timeEntry->isRunning, false);
        QCOMPARE(entries.first().timeEntry->duration, 1800);
    }

    // Another device started a timer while this one ran offline: the offline timer becomes an entry
    // of its own up to now, the other keeps running (and runs here too), and a toast says so.
    void anotherDevicesTimerKeepsBoth()
    {
        std::unique_ptr<Tracker> owner = track(timing(10min));
        Tracker& tracker = *owner;
        QTRY_VERIFY(!tracker->loading());
        goOffline();
        // The offline start is 30 minutes back. The other device's timer, at hoursAgo(0.2),
        // started 12 minutes back, after it.
        const QDateTime start = hoursAgo(0.5);
        startOffline(tracker, QStringLiteral("Offline meeting"), start);

        comeBack();
        StartTimeEntryInput other;
        other.notes = QStringLiteral("Web timer");
        other.timerStartedAt = hoursAgo(0.2);
        other.userId = m_stack->userId();
        other.projectId = 0;
        other.connectionId = QStringLiteral("another-device");
        // Created through the service directly while this tracker's offline start still waits in
        // its journal.
        test::await(m_stack->services.timeEntries()->createAndStartTimeEntry(other));
        tracker->replayJournalSoon();
        QTRY_VERIFY(tracker->journal().isEmpty());

        const QList<TimeEntryView> mine = onService(QStringLiteral("Offline meeting"));
        QCOMPARE(mine.size(), 1);
        QCOMPARE(mine.first().timeEntry->isRunning, false);
        QCOMPARE(mine.first().timeEntry->timeStartedAt->toMSecsSinceEpoch(), start.toMSecsSinceEpoch());
        // Closed when replay meets the other timer, so the duration is at least the 30 minutes
        // since start.
        QVERIFY(*mine.first().timeEntry->duration >= 1800);
        const QList<TimeEntryView> theirs = onService(QStringLiteral("Web timer"));
        QCOMPARE(theirs.size(), 1);
        QCOMPARE(theirs.first().timeEntry->isRunning, true);

        QCOMPARE(tracker.recorder.seen().size(), 1);
        // The start is escaped so the formatted time matches literally. The end is matched loosely
        // because it is whenever replay ran, followed by an en dash.
        const QRegularExpression toast(QStringLiteral("^info: Your offline timer ")
            + QRegularExpression::escape(formatTimeOfDay(start))
            + QStringLiteral("–\\d{1,2}:\\d\\d[ap]m was saved as its own entry: another device had a timer running$"));
        QVERIFY2(toast.match(tracker.recorder.seen().first()).hasMatch(), qPrintable(tracker.recorder.seen().first()));
        // The tracker then shows the other device's timer as its running one.
        QTRY_VERIFY(tracker->running());
        QCOMPARE(tracker->running()->timeEntry->id, theirs.first().timeEntry->id);
    }

    // The service refuses a replayed timer (an unknown project): it is set aside with the service's
    // words, its stop with it, and the entry added after them still arrives.
    void refusalIsSetAsideAndTheRestArrives()
    {
        test::LogRecorder log;
        std::unique_ptr<Tracker> owner = track(timing(10min));
        Tracker& tracker = *owner;
        QTRY_VERIFY(!tracker->loading());
        goOffline();
        EntryDraftPatch badProject;
        // A project id the server does not have, so it refuses the replayed start.
        badProject.projectId = 999'999;
        tracker->setDraft(badProject);
        const QDateTime start = hoursAgo(3);
        startOffline(tracker, QStringLiteral("Refused"), start);
        test::await(tracker->stopTimer(start.addSecs(600)));
        ManualEntryInput manual;
        manual.notes = QStringLiteral("Arrives anyway");
        manual.startedAt = hoursAgo(1);
        manual.durationSeconds = 900;
        test::await(tracker->addManualEntry(manual));
        // Start, stop and manual entry, in that order. Both entries show locally before any
        // replay.
        QCOMPARE(tracker->journal().operations().size(), 3);
        QCOMPARE(withNotes(tracker->entries(), QStringLiteral("Refused")).size(), 1);
        QCOMPARE(withNotes(tracker->entries(), QStringLiteral("Arrives anyway")).size(), 1);

        comeBack();
        tracker->replayJournalSoon();
        QTRY_VERIFY(tracker->journal().operations().isEmpty());
        // The refused start and its stop are set aside in journal order, and the manual entry
        // after them is still sent.
        QCOMPARE(tracker->journal().setAside().size(), 2);
        const QString reason = tracker->journal().setAside().at(0).reason;
        // The reason keeps the service's own words, so only its start and end are checked.
        QVERIFY2(reason.startsWith(QStringLiteral("Your request is not valid! "))
                && reason.endsWith(QStringLiteral("There is no project with id 999999.")),
            qPrintable(reason));
        QVERIFY(std::holds_alternative<JournalStop>(tracker->journal().setAside().at(1).operation.action));
        // One warning for each operation set aside.
        QCOMPARE(log.count(Log::Level::Warning, QStringLiteral("Offline change set aside")), 2);
        QCOMPARE(onService(QStringLiteral("Refused")).size(), 0);
        const QList<TimeEntryView> arrived = onService(QStringLiteral("Arrives anyway"));
        QCOMPARE(arrived.size(), 1);
        QCOMPARE(arrived.first().timeEntry->duration, 900);
    }
};

QTEST_GUILESS_MAIN(TestOfflineReplay)
#include "TestOfflineReplay.moc"
