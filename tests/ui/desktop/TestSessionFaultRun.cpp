// The whole client (host, user interface, main window) signed in against the stand-in service while a
// share of the service's answers are 500s and access tokens expire every few seconds. A timer is
// started and stopped from the tray over and over, so that tokens are refreshed again and again and
// some refreshes meet a 500; half-way the service goes away for a few seconds, as a laptop that wakes
// before its network does. Whatever fails, the user stays signed in, and once the service answers
// again the client works as before.
//
// The registered run is a short one. The long one, by hand (about 20 minutes, tokens of 2 minutes and
// 5 % of the answers failing; any key may be left out):
//   export DORVIK_FAULT_RUN="minutes=20 fail-share=0.05 token-lifetime=120 toggle-every=20"
//   scripts/test-env build-test/tests/ui/desktop/TestSessionFaultRun

#include "host/ConfigDir.h"
#include "host/Host.h"
#include "host/MainWindow.h"
#include "host/tray/TrayController.h"
#include "lib/clock/Clock.h"
#include "lib/clock/Timing.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/DevServerProcess.h"
#include "ui/common/HostApi.h"
#include "ui/common/Log.h"
#include "ui/desktop/widgets/AppRoot.h"
#include "ui/desktop/widgets/UserInterface.h"
#include "ui/service/SecretStore.h"
#include "ui/service/SessionStore.h"
#include "ui/tracking/EntryDraft.h"
#include "ui/tracking/RefDataProvider.h"
#include "ui/tracking/TrackingProvider.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace dorvik;
using namespace std::chrono_literals;

namespace {

struct RunOptions {
    double minutes = 1.0;
    double failShare = 0.25;
    int tokenLifetimeSeconds = 4; // below the client's 60 s margin: every request refreshes first
    double toggleEverySeconds = 2.0;

    // From DORVIK_FAULT_RUN ("minutes=20 fail-share=0.05 …"); false on a key or value it does not know.
    bool read(const QString& text)
    {
        for (const QString& pair : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QString key = pair.section(QLatin1Char('='), 0, 0);
            bool ok = false;
            const double value = pair.section(QLatin1Char('='), 1).toDouble(&ok);
            if (!ok || value < 0)
                return false;
            if (key == QLatin1String("minutes") && value > 0)
                minutes = value;
            else if (key == QLatin1String("fail-share") && value <= 1)
                failShare = value;
            else if (key == QLatin1String("token-lifetime") && value >= 1)
                tokenLifetimeSeconds = static_cast<int>(value);
            else if (key == QLatin1String("toggle-every") && value > 0)
                toggleEverySeconds = value;
            else
                return false;
        }
        return true;
    }
};

// Polls often, so that a short run makes many requests; everything else runs at the product's pace.
Timing busyTiming()
{
    Timing t;
    t.pollWithHub = 3s;
    t.pollWithoutHub = 3s;
    t.hubRetryStep = 1s;
    t.hubRetryMax = 5s;
    return t;
}

// What the client logged and did, seen from outside.
struct Tally {
    int signOuts = 0;
    int refreshes = 0;
    int unreachableRefreshes = 0; // refreshes that met no service and kept the session
    QStringList errors;
};

} // namespace

class TestSessionFaultRun : public QObject {
    Q_OBJECT

public:
    TestSessionFaultRun()
    {
        m_optionsRead = m_options.read(qEnvironmentVariable("DORVIK_FAULT_RUN"));
        // QtTest ends a test function after five minutes; a long run gets ten minutes beyond its length.
        if (m_optionsRead && !qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
            qputenv("QTEST_FUNCTION_TIMEOUT",
                QByteArray::number(std::max(300'000LL, static_cast<long long>(m_options.minutes * 60'000) + 600'000)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_optionsRead,
            qPrintable(QStringLiteral("DORVIK_FAULT_RUN not understood: ") + qEnvironmentVariable("DORVIK_FAULT_RUN")));
        // As app/main.cpp names the program: the configuration folder and the keyring entries follow it.
        QApplication::setApplicationName(QStringLiteral("Dorvik"));
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void staysSignedInThroughFailingRefreshes()
    {
        const RunOptions& o = m_options;
        qInfo("fault run: %.1f min, fail share %.2f, tokens of %d s, a tray toggle every %.1f s", o.minutes,
            o.failShare, o.tokenLifetimeSeconds, o.toggleEverySeconds);

        // A database file, so that the service can go away and come back with its users and tokens.
        QTemporaryDir dir;
        const QString database = dir.filePath(QStringLiteral("service.db"));
        const QStringList serverArguments { QStringLiteral("--access-token-lifetime"),
            QString::number(o.tokenLifetimeSeconds) };
        auto server = std::make_unique<test::DevServerProcess>(serverArguments, database);
        QVERIFY(server->isStarted());
        const QString baseUrl = server->baseUrl();
        const QString port = QString::number(server->port());

        Tally tally;
        const Log::Sink previousSink = Log::setSink([&tally](Log::Level level, const QString& line) {
            if (line.contains(QLatin1StringView("Token refresh failed; keeping the session")))
                ++tally.unreachableRefreshes;
            if (level == Log::Level::Error)
                tally.errors << line;
        });
        const auto restoreSink = qScopeGuard([&] { Log::setSink(previousSink); });

        const Timing timing = busyTiming();
        QString error;
        const std::unique_ptr<Host> host = Host::create(Clock::system(), timing, &error);
        QVERIFY2(host, qPrintable(error));
        UserInterface ui(*host->bridge(), Clock::system(),
            { QDir(configDir()).filePath(QStringLiteral("preferences.json")), baseUrl, QString(), timing });
        host->window()->setContent(ui.root());
        host->window()->show();
        ui.start();
        SessionStore& sessions = ui.sessions();
        QTRY_VERIFY_WITH_TIMEOUT(sessions.state().status != SessionStatus::Loading, 60'000);
        test::await(
            sessions.signInWithPassword(QStringLiteral("ada@dorvik.test"), test::DevServerProcess::seedPassword()));

        QString lastToken = sessions.session().accessToken;
        connect(&sessions, &SessionStore::stateChanged, this, [&](const SessionState& state) {
            if (state.status != SessionStatus::LoggedIn) {
                ++tally.signOuts;
                return;
            }
            if (state.session->accessToken != lastToken)
                ++tally.refreshes;
            lastToken = state.session->accessToken;
        });
        const auto tracking = [&] { return ui.root()->findChild<TrackingProvider*>(); };
        const auto refData = [&] { return ui.root()->findChild<RefDataProvider*>(); };
        QTRY_VERIFY_WITH_TIMEOUT(tracking() && refData() && !tracking()->loading() && !refData()->loading()
                && !refData()->projects().isEmpty(),
            60'000);
        const Project project = *refData()->projects().first().project;
        EntryDraftPatch draft;
        draft.projectId = project.id;
        draft.taskId = project.tasks && !project.tasks->isEmpty() ? project.tasks->first().id : std::optional<qint64>();
        draft.notes = QStringLiteral("Fault run");
        const auto toggle = [&] {
            TrackingProvider* t = tracking();
            if (!t || t->isBusy())
                return false;
            if (!t->running())
                t->setDraft(draft);
            host->tray()->handleMenuChoice(QStringLiteral("start_stop"));
            return true;
        };

        // The faults: the next two refreshes fail for certain, then a share of every answer.
        QVERIFY(test::DevServerProcess::changeFaults(
            baseUrl, QStringLiteral("fail-route=/api/TokenAuth/RefreshToken&count=2")));
        QVERIFY(test::DevServerProcess::changeFaults(baseUrl, QStringLiteral("fail-share=%1").arg(o.failShare)));
        const qint64 runMs = static_cast<qint64>(o.minutes * 60'000);
        const qint64 toggleMs = static_cast<qint64>(o.toggleEverySeconds * 1000);
        int toggles = 0;
        bool serviceWentAway = false;
        QElapsedTimer run;
        run.start();
        qint64 nextToggle = 0;
        while (run.elapsed() < runMs && tally.signOuts == 0) {
            QTest::qWait(50);
            if (run.elapsed() >= nextToggle && toggle()) {
                ++toggles;
                nextToggle = run.elapsed() + toggleMs;
            }
            if (!serviceWentAway && run.elapsed() >= runMs / 2) {
                // Gone for a few seconds, then back at the same address with the same data.
                serviceWentAway = true;
                server->kill();
                QTest::qWait(3000);
                server = std::make_unique<test::DevServerProcess>(serverArguments
                        + QStringList { QStringLiteral("--port"), port, QStringLiteral("--fail-share"),
                            QString::number(o.failShare) },
                    database);
                QVERIFY(server->isStarted());
            }
        }
        qInfo("after %.1f s: %d toggles, %d refreshes, %d refreshes that met no service, %d sign-outs",
            double(run.elapsed()) / 1000.0, toggles, tally.refreshes, tally.unreachableRefreshes, tally.signOuts);
        QCOMPARE(tally.signOuts, 0);
        QCOMPARE(sessions.state().status, SessionStatus::LoggedIn);
        QVERIFY(tally.unreachableRefreshes >= 1);
        QVERIFY(tally.refreshes >= 1);

        // The service answers everything again: the next timer change goes through, and the session
        // in the keyring is the one in use.
        QVERIFY(test::DevServerProcess::changeFaults(baseUrl, QStringLiteral("fail-share=0")));
        QTRY_VERIFY_WITH_TIMEOUT(tracking() && !tracking()->isBusy(), 60'000);
        const bool wasRunning = tracking()->running().has_value();
        QVERIFY(toggle());
        QTRY_VERIFY_WITH_TIMEOUT(
            tracking()->running().has_value() != wasRunning && !tracking()->isBusy() && !tracking()->offline(), 60'000);
        QCOMPARE(tally.signOuts, 0);
        HostApi hostApi(*host->bridge());
        SecretStore secrets(hostApi);
        const auto savedIsCurrent = [&] {
            const std::optional<QString> saved = test::await(secrets.get(QStringLiteral("session")));
            return saved == QString::fromUtf8(sessions.session().toJson());
        };
        QTRY_VERIFY_WITH_TIMEOUT(savedIsCurrent(), 30'000);
    }

private:
    RunOptions m_options;
    bool m_optionsRead = false;
};

QTEST_MAIN(TestSessionFaultRun)
#include "TestSessionFaultRun.moc"
