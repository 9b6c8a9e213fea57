// A timer stopped by another client is noticed by the tracking context's next poll, or at once through
// the hub: the toast every time, the system notification only while the main window is hidden or
// unfocused. Real main window, window and notification commands, the freedesktop backend over the
// session bus, and a notification server that records what it is asked to show.

#include "NotificationTestServer.h"
#include "TrackingFixture.h"

#include "host/HostBridge.h"
#include "host/MainWindow.h"
#include "host/NotificationCommands.h"
#include "host/WindowCommands.h"
#include "host/platform/linux/FreedesktopNotifier.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/DevServerProcess.h"
#include "ui/tracking/EntryLists.h"
#include "ui/tracking/TimerHubSync.h"

#include <QApplication>
#include <QTest>

using namespace dorvik;
using namespace std::chrono_literals;

class TestTrackingNotifications : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_notifications = std::make_unique<test::NotificationTestServer>();
        QVERIFY(m_notifications->start());
        m_window = std::make_unique<MainWindow>();
        m_other = std::make_unique<QWidget>();
        m_other->setWindowTitle(QStringLiteral("another program"));
        m_other->resize(200, 200);
        m_host = std::make_unique<HostBridge>();
        registerWindowCommands(*m_host, *m_window);
        registerNotificationCommands(*m_host, std::make_shared<FreedesktopNotifier>());
        m_server = std::make_unique<test::DevServerProcess>();
        QVERIFY(m_server->isStarted());
    }

    void cleanupTestCase()
    {
        m_server.reset();
        m_host.reset();
        m_other.reset();
        m_window.reset();
        m_notifications.reset();
    }

    void stoppedOnAnotherDevice_data()
    {
        QTest::addColumn<bool>("throughHub");
        QTest::addColumn<QString>("window");
        QTest::addColumn<bool>("notified");
        for (const bool hub : { false, true }) {
            const char* path = hub ? "hub" : "poll";
            QTest::addRow("%s, window in front", path) << hub << QStringLiteral("front") << false;
            QTest::addRow("%s, window hidden", path) << hub << QStringLiteral("hidden") << true;
            QTest::addRow("%s, window behind another", path) << hub << QStringLiteral("behind") << true;
        }
    }
    void stoppedOnAnotherDevice()
    {
        QFETCH(bool, throughHub);
        QFETCH(QString, window);
        QFETCH(bool, notified);
        m_other->hide();
        if (window == QLatin1StringView("hidden")) {
            m_window->hide();
        } else {
            m_window->showAndFocus();
            QTRY_VERIFY(m_window->isActiveWindow());
        }
        if (window == QLatin1StringView("behind")) {
            m_other->show();
            m_other->raise();
            m_other->activateWindow();
            QTRY_VERIFY(m_other->isActiveWindow());
            QVERIFY(!m_window->isActiveWindow());
        }

        test::ServiceStack here(m_server->baseUrl());
        here.signIn();
        test::ServiceStack elsewhere(m_server->baseUrl());
        elsewhere.signIn();
        // With the hub, polls are too far apart to notice anything during the test.
        Timing timing = test::quietTiming();
        if (!throughHub)
            timing.pollWithoutHub = 200ms;
        test::Tracker t(here, *m_host, timing);
        std::unique_ptr<TimerHubSync> sync; // declared after the tracker: deleted before it
        if (throughHub) {
            sync = std::make_unique<TimerHubSync>(
                *t.provider, here.sessions, t.toasts, t.notifier, here.network,
                [url = m_server->baseUrl()] { return url; }, timing);
            QTRY_VERIFY_WITH_TIMEOUT(t->hubConnected(), 10000);
            // The poll and reload that a connect brings must land first: a reload answered after the
            // hub's stop would put back the list from before it, until the next reload.
            QTRY_COMPARE(here.recorder.inFlight(), 0);
        }
        QTRY_VERIFY(!t->loading());
        test::await(t->startTimer());
        QVERIFY(t->running());
        const qint64 id = *t->running()->timeEntry->id;
        m_notifications->shown.clear();
        const QString pollRoute = QStringLiteral("TimeEntries/GetRunningEntryForUser");
        const int polls = here.recorder.count(pollRoute);

        const auto client = elsewhere.services.timeEntries();
        test::await(client->stopTimeEntry(id, QStringLiteral("the-web-app")));
        QTRY_VERIFY_WITH_TIMEOUT(!t->running(), 5000);
        if (throughHub)
            QCOMPARE(here.recorder.count(pollRoute), polls); // noticed without a poll
        QCOMPARE(t.recorder.seen(), QStringList { QStringLiteral("info: Timer was stopped on another device") });
        QCOMPARE(t->draft(), EntryDraft());
        QTRY_VERIFY(entries::indexOfId(t->entries(), id) >= 0); // reloaded
        if (notified) {
            QTRY_COMPARE(m_notifications->shown.size(), 1);
            QCOMPARE(m_notifications->shown.first().appName, QStringLiteral("Dorvik"));
            QCOMPARE(m_notifications->shown.first().summary, QStringLiteral("Timer stopped"));
            QCOMPARE(m_notifications->shown.first().body,
                QStringLiteral("Your running timer was stopped on another device."));
        }
        // Later polls (and hub events) find nothing running here and stay silent.
        QTest::qWait(1000);
        QCOMPARE(m_notifications->shown.size(), notified ? 1 : 0);
        QCOMPARE(t.recorder.seen().size(), 1);
    }

private:
    std::unique_ptr<test::NotificationTestServer> m_notifications;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<QWidget> m_other;
    std::unique_ptr<HostBridge> m_host;
    std::unique_ptr<test::DevServerProcess> m_server;
};

QTEST_MAIN(TestTrackingNotifications)
#include "TestTrackingNotifications.moc"
