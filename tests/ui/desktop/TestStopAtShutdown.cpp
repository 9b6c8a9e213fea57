// Stopping the running timer when the computer shuts down: the host is asked to wait only while the
// preference is on, and the announced shutdown ends the timer at its moment on the stand-in service,
// then lets the shutdown go on, whatever the stop's outcome.

#include "host/HostBridge.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/ServiceStack.h"
#include "tests/ui/tracking/TrackingFixture.h"
#include "ui/common/PreferenceKeys.h"
#include "ui/common/PreferenceStore.h"
#include "ui/desktop/StopAtShutdown.h"
#include "ui/tracking/EntryLists.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>

using namespace dorvik;

namespace {

// The host's side of the shutdown handshake, recorded.
struct ShutdownHost {
    explicit ShutdownHost(HostBridge& b)
        : bridge(b)
    {
        bridge.registerCommand(QStringLiteral("shutdown_watch_set"), [this](const CommandArgs& args) {
            watch.append(args.requireBool(QStringLiteral("enabled")));
            return QJsonValue();
        });
        bridge.registerCommand(QStringLiteral("shutdown_ready"), [this](const CommandArgs&) {
            ++ready;
            return QJsonValue();
        });
    }
    void announce(const QDateTime& at)
    {
        bridge.emitEvent(
            QStringLiteral("system:shutting-down"), QJsonObject { { "at", at.toUTC().toString(Qt::ISODateWithMs) } });
    }

    HostBridge& bridge;
    QList<bool> watch;
    int ready = 0;
};

const TimeEntryView* findId(const QList<TimeEntryView>& list, qint64 id)
{
    const qsizetype i = entries::indexOfId(list, id);
    return i < 0 ? nullptr : &list[i];
}

} // namespace

class TestStopAtShutdown : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_server.isStarted());
        QVERIFY(m_dir.isValid());
    }

    // The timer that ran for an hour ends at the moment the shutdown began, half an hour ago.
    void stopsAtTheShutdownMoment()
    {
        User u(m_server.baseUrl(), m_dir.filePath(QStringLiteral("stop.json")), true);
        const QDateTime start = QDateTime::currentDateTime().addSecs(-3600);
        test::await(u.tracker->startTimer(start));
        QVERIFY(u.tracker->running());
        const qint64 id = *u.tracker->running()->timeEntry->id;

        StopAtShutdown worker(*u.tracker.provider, u.stack.hostApi, u.preferences);
        QTRY_COMPARE(u.host.watch, QList<bool> { true });
        u.host.announce(start.addSecs(1800));
        QVERIFY(worker.isHandling());
        QTRY_COMPARE_WITH_TIMEOUT(u.host.ready, 1, 20'000);
        QVERIFY(!worker.isHandling());
        QVERIFY(!u.tracker->running());
        const TimeEntryView* stopped = findId(u.tracker->entries(), id);
        QVERIFY(stopped);
        QVERIFY2(qAbs(*stopped->timeEntry->duration - 1800) <= 2,
            qPrintable(QString::number(*stopped->timeEntry->duration)));
        QCOMPARE(u.log.count(Log::Level::Info, QStringLiteral("Timer stopped at shutdown")), 1);
        QVERIFY(u.log.problems().isEmpty());
    }

    // With the service already gone, the stop is kept on this computer: the shutdown goes on at once,
    // and once the service answers again the entry there ends at the shutdown moment.
    void stopsOfflineAndArrivesLater()
    {
        test::RestartableServer server;
        QVERIFY(server.isStarted());
        User u(server.baseUrl, m_dir.filePath(QStringLiteral("offline.json")), true,
            m_dir.filePath(QStringLiteral("offline-journal.json")));
        const QDateTime start = QDateTime::currentDateTime().addSecs(-3600);
        test::await(u.tracker->startTimer(start));
        QVERIFY(u.tracker->running());
        const qint64 id = *u.tracker->running()->timeEntry->id;
        StopAtShutdown worker(*u.tracker.provider, u.stack.hostApi, u.preferences);
        QTRY_COMPARE(u.host.watch, QList<bool> { true });

        QVERIFY(server.process->stop());
        u.host.announce(start.addSecs(1800));
        QTRY_COMPARE_WITH_TIMEOUT(u.host.ready, 1, 20'000);
        QVERIFY(!u.tracker->running());
        QCOMPARE(u.tracker->journal().operations().size(), 1);

        QVERIFY(server.restart());
        QTRY_VERIFY_WITH_TIMEOUT(u.tracker->journal().isEmpty(), 30'000);
        const QDateTime now = QDateTime::currentDateTime();
        const std::optional<QList<TimeEntryView>> all = test::await(
            u.stack.services.timeEntries()->getAllForUser(now.addDays(1), now.addDays(-2), u.stack.userId(), false));
        QVERIFY(all);
        const TimeEntryView* stopped = findId(*all, id);
        QVERIFY(stopped);
        QCOMPARE(stopped->timeEntry->isRunning, false);
        QVERIFY2(qAbs(*stopped->timeEntry->duration - 1800) <= 2,
            qPrintable(QString::number(*stopped->timeEntry->duration)));
    }

    // A start still on its way when the shutdown is announced is stopped once it has arrived.
    void stopsAStartInFlight()
    {
        User u(m_server.baseUrl(), m_dir.filePath(QStringLiteral("inflight.json")), true);
        StopAtShutdown worker(*u.tracker.provider, u.stack.hostApi, u.preferences);
        const QDateTime start = QDateTime::currentDateTime().addSecs(-600);
        QCoro::Task<> starting = u.tracker->startTimer(start);
        QVERIFY(u.tracker->isBusy());
        u.host.announce(start.addSecs(300));
        test::await(std::move(starting));
        QTRY_COMPARE_WITH_TIMEOUT(u.host.ready, 1, 20'000);
        QVERIFY(!u.tracker->running());
        QVERIFY(!u.tracker->entries().isEmpty());
        QVERIFY2(qAbs(*u.tracker->entries().first().timeEntry->duration - 300) <= 2,
            qPrintable(QString::number(*u.tracker->entries().first().timeEntry->duration)));
    }

    // Whatever happens, the host hears that the shutdown may go on; only a failed stop is logged.
    void answersAlways_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("stopFails");
        QTest::addColumn<bool>("stillRunning");
        QTest::newRow("nothing runs") << true << false << false << false;
        QTest::newRow("setting off: the timer runs on") << false << true << false << true;
        QTest::newRow("the stop fails") << true << true << true << true;
    }
    void answersAlways()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, running);
        QFETCH(bool, stopFails);
        QFETCH(bool, stillRunning);
        User u(m_server.baseUrl(), m_dir.filePath(QStringLiteral("always.json")), enabled);
        if (running)
            test::await(u.tracker->startTimer());
        StopAtShutdown worker(*u.tracker.provider, u.stack.hostApi, u.preferences);
        if (stopFails)
            QVERIFY(test::DevServerProcess::changeFaults(
                m_server.baseUrl(), QStringLiteral("fail-route=/api/services/app/TimeEntries/StopTimeEntry&count=1")));
        u.host.announce(QDateTime::currentDateTime());
        QTRY_COMPARE_WITH_TIMEOUT(u.host.ready, 1, 20'000);
        QCOMPARE(u.tracker->running().has_value(), stillRunning);
        QCOMPARE(u.log.countStartingWith(Log::Level::Error, QStringLiteral("Failed to stop the timer at shutdown")),
            stopFails ? 1 : 0);
        if (stopFails)
            QCOMPARE(u.tracker.recorder.seen().filter(QStringLiteral("error: ")).size(), 1);
        if (u.tracker->running())
            test::await(u.tracker->stopTimer());
    }

    // The host is asked only while the preference is on, told when it goes off and at sign-out; a
    // payload without a moment is dropped.
    void followsThePreference()
    {
        User u(m_server.baseUrl(), m_dir.filePath(QStringLiteral("follow.json")), false);
        {
            StopAtShutdown worker(*u.tracker.provider, u.stack.hostApi, u.preferences);
            QTest::qWait(50);
            QVERIFY(u.host.watch.isEmpty());
            stopAtShutdown::write(u.preferences, true);
            QVERIFY(worker.isEnabled());
            QTRY_COMPARE(u.host.watch, QList<bool> { true });
            stopAtShutdown::write(u.preferences, false);
            QTRY_COMPARE(u.host.watch, (QList<bool> { true, false }));
            stopAtShutdown::write(u.preferences, true);
            QTRY_COMPARE(u.host.watch, (QList<bool> { true, false, true }));

            u.bridgeEvent(QJsonObject { { "at", "soon" } });
            QTest::qWait(50);
            QVERIFY(!worker.isHandling());
            QCOMPARE(u.host.ready, 0);
            QCOMPARE(u.log.countStartingWith(Log::Level::Warning, QStringLiteral("Ignored system:shutting-down")), 1);
        }
        QTRY_COMPARE(u.host.watch, (QList<bool> { true, false, true, false }));
    }

private:
    // The replay's probe comes back quickly once the service has gone.
    static Timing offlineTiming()
    {
        Timing t = test::quietTiming();
        t.journalProbeFirst = std::chrono::milliseconds(100);
        t.journalProbeMax = std::chrono::milliseconds(400);
        return t;
    }

    struct User {
        // With `journalPath`, a stop that gets no answer is kept there until the service is back.
        User(const QString& baseUrl, const QString& preferencesPath, bool enabled, const QString& journalPath = {})
            : stack(baseUrl)
            , host((stack.signIn(QStringLiteral("grace@dorvik.test")), stack.bridge))
            , tracker(stack, stack.bridge, offlineTiming(), Clock::system(), journalPath)
            , preferences(preferencesPath)
        {
            preferences.set(prefs::stopAtShutdown, enabled ? QStringLiteral("1") : QStringLiteral("0"));
            QTRY_VERIFY_WITH_TIMEOUT(!tracker->loading(), 20'000);
        }
        void bridgeEvent(const QJsonValue& payload)
        {
            stack.bridge.emitEvent(QStringLiteral("system:shutting-down"), payload);
        }

        test::LogRecorder log;
        test::ServiceStack stack;
        ShutdownHost host;
        test::Tracker tracker;
        PreferenceStore preferences;
    };

    test::DevServerProcess m_server;
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestStopAtShutdown)
#include "TestStopAtShutdown.moc"
