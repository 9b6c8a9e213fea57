// Usage analytics of the whole user interface layer against the stand-in capture endpoint: what a
// start with and without a saved session, a sign-in, a sign-out, another user and a failure nobody
// handled send; nothing at all without a key; a dead endpoint changes nothing for the user. The
// recorded events are searched for the password, the tokens and the text typed in the window.
#include "dorvik/Version.h"
#include "host/HostBridge.h"
#include "host/SecretCommands.h"
#include "host/platform/PlatformFactory.h"
#include "host/platform/SecretBackend.h"
#include "lib/clock/Clock.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/DevServerProcess.h"
#include "ui/common/TaskFailures.h"
#include "ui/common/Toast.h"
#include "ui/common/Toasts.h"
#include "ui/desktop/UsageAnalytics.h"
#include "ui/desktop/widgets/UserInterface.h"
#include "ui/service/ServiceErrors.h"
#include "ui/service/SessionStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace dorvik;
using dorvik::test::DevServerProcess;
using namespace std::chrono_literals;

namespace {

// A non-empty key: noKeyNoRequest shows that without one no analytics client is made, so the runs
// meant to send events use this.
const QString standInKey = QStringLiteral("phc_DorvikStandInAnalyticsKeyForLocalUse0000000");
// Typed into the window and used as a thrown failure's message; it must not turn up in any
// recorded event.
const QString typedMarker = QStringLiteral("typed-into-the-window-7Q");

// Blocking GET through a local manager, waiting at most 10 seconds for finished; deleteLater only
// takes effect in a later event loop pass, so readAll still reads a live reply.
QByteArray getFrom(const QString& url)
{
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(url)));
    QSignalSpy done(reply, &QNetworkReply::finished);
    done.wait(10'000);
    reply->deleteLater();
    return reply->readAll();
}

// A body that is not a JSON array gives an empty array.
QJsonArray recordedEvents(const DevServerProcess& server)
{
    return QJsonDocument::fromJson(getFrom(server.baseUrl() + QStringLiteral("/dev/analytics"))).array();
}

// A missing or unreadable count comes out as -1, so it can never pass for zero requests.
int captureRequests(const DevServerProcess& server)
{
    return QJsonDocument::fromJson(getFrom(server.baseUrl() + QStringLiteral("/dev/analytics/requests")))
        .object()
        .value(QLatin1String("requests"))
        .toInt(-1);
}

// The probe takes a free loopback port and closes it when it goes out of scope at return, leaving
// an address with no listener.
QString unusedAddress()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
}

// Empty when the file cannot be opened or has no anonymousId.
QString anonymousIdOnDisk(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("anonymousId")).toString();
}

// The co_return makes this a coroutine, so the throw is caught by the task's promise instead of
// leaving the call.
QCoro::Task<> failingOperation()
{
    throw ApiException(500, typedMarker, {});
    co_return;
}

// Events of one kind that a failure let go from this file raised.
QJsonArray exceptionsFromHere(const QJsonArray& events)
{
    QJsonArray found;
    for (const QJsonValue& e : events) {
        if (e[QLatin1String("event")].toString() != QLatin1String("$exception"))
            continue;
        const QJsonArray frames = e[QLatin1String("properties")][QLatin1String("$exception_list")][0]
                                   [QLatin1String("stacktrace")][QLatin1String("frames")]
                                       .toArray();
        // Only failures whose first frame is this file count, so exceptions raised elsewhere
        // during the run are left out.
        if (!frames.isEmpty()
            && frames[0][QLatin1String("filename")].toString() == QLatin1String("TestUsageAnalytics.cpp"))
            found.append(e);
    }
    return found;
}

// One run of the program's user interface layer, with the real secret commands of the host.
class Program {
public:
    Program(const QString& folder, const QString& baseUrl, AnalyticsSettings analytics)
    {
        // m_secrets and m_bridge are built before this body, so the secret commands are in place
        // before the interface starts.
        registerSecretCommands(m_bridge, *m_secrets);
        // The state file sits in the test's folder, so anonymousIdOnDisk reads the id this run
        // writes.
        analytics.statePath = QDir(folder).filePath(QStringLiteral("analytics.json"));
        UserInterface::Settings settings;
        settings.preferencesPath = QDir(folder).filePath(QStringLiteral("preferences.json"));
        settings.builtInBaseUrl = baseUrl;
        settings.analytics = analytics;
        ui = std::make_unique<UserInterface>(m_bridge, Clock::system(), settings);
        ui->root()->resize(420, 640);
        ui->root()->show();
        ui->start();
    }
    ~Program()
    {
        // ui is declared before m_secrets and m_bridge and would be destroyed after them; quit()
        // ends it first.
        if (ui)
            quit();
    }
    // As the program does after its event loop ends.
    void quit()
    {
        // At most 2 seconds of flushing; endpointDown requires the whole quit to stay under 5.
        ui->flushAnalytics(2s);
        // Screens dropped on a change of session are deleted later; that is before their services go.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ui.reset();
        // Calls the screens made on their way out are answered before the bridge goes.
        QTest::qWait(100);
    }

    // What error toasts say (the program's own tips are not errors).
    QString errorToasts() const
    {
        QStringList texts;
        for (const auto id : ui->toasts().visibleIds()) {
            // Only error toasts count, so passing runs compare an empty string.
            if (const Toast* t = ui->toasts().find(id); t && t->kind == ToastKind::Error)
                texts << t->title + QStringLiteral(": ") + t->description;
        }
        return texts.join(QStringLiteral(" | "));
    }

    [[nodiscard]] SessionStatus status() const { return ui->sessions().state().status; }

    // Types into the sign-in screen, as a person would.
    void signInOnScreen(const QString& emailAddress)
    {
        // Looked up by object name; a missing widget fails the QVERIFY below.
        auto* email = ui->root()->findChild<QLineEdit*>(QStringLiteral("email"));
        auto* password = ui->root()->findChild<QLineEdit*>(QStringLiteral("password"));
        auto* button = ui->root()->findChild<QPushButton*>(QStringLiteral("signIn"));
        QVERIFY(email && password && button);
        QTest::keyClicks(email, emailAddress);
        QTest::keyClicks(password, DevServerProcess::seedPassword());
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(status(), SessionStatus::LoggedIn, 15'000);
    }

    // Every token the program held so far.
    QStringList tokens() const
    {
        QStringList list;
        if (const auto& s = ui->sessions().state().session) {
            list << s->accessToken << s->encryptedAccessToken.value_or(QString())
                 << s->refreshToken.value_or(QString());
            // Absent optional tokens become empty strings; an empty string is found in any text,
            // so they are removed before the search for secrets.
            list.removeAll(QString());
        }
        return list;
    }

    std::unique_ptr<UserInterface> ui;

private:
    std::unique_ptr<SecretBackend> m_secrets = createSecretBackend();
    HostBridge m_bridge;
};

} // namespace

class TestUsageAnalytics : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sessionChangesAndFailures()
    {
        DevServerProcess server;
        QVERIFY(server.isStarted());
        QTemporaryDir folder;
        const QString statePath = folder.filePath(QStringLiteral("analytics.json"));
        // Sends to the dev server's capture endpoint; the last two fields are left empty.
        const AnalyticsSettings settings { standInKey, server.baseUrl(), {}, {} };
        // Collects the password and every token seen; the final check searches all events for each
        // entry.
        QStringList secrets { DevServerProcess::seedPassword() };
        qint64 adaId = 0;
        qint64 graceId = 0;
        QString anonymousAtSignOut;

        {
            // No saved session: opened, then a reset (a new anonymous id), then identify at sign-in.
            Program program(folder.path(), server.baseUrl(), settings);
            // A fresh folder has no saved session, so the first start ends logged out.
            QTRY_COMPARE_WITH_TIMEOUT(program.status(), SessionStatus::LoggedOut, 15'000);
            program.signInOnScreen(QStringLiteral("ada@dorvik.test"));
            adaId = program.ui->sessions().state().session->userId;
            secrets << program.tokens();
            auto* description = program.ui->root()->findChild<QPlainTextEdit*>(QStringLiteral("composerDescription"));
            QTRY_VERIFY(description != nullptr);
            QTest::keyClicks(description, typedMarker);

            // Signed out: a reset with a new anonymous id; another user is identified as that user.
            const QString beforeSignOut = anonymousIdOnDisk(statePath);
            test::await(program.ui->sessions().signOut());
            anonymousAtSignOut = anonymousIdOnDisk(statePath);
            // Signing out has to write a new, non-empty anonymous id.
            QVERIFY(!anonymousAtSignOut.isEmpty() && anonymousAtSignOut != beforeSignOut);
            QTRY_VERIFY(program.ui->root()->findChild<QLineEdit*>(QStringLiteral("email")) != nullptr);
            program.signInOnScreen(QStringLiteral("grace@dorvik.test"));
            graceId = program.ui->sessions().state().session->userId;
            secrets << program.tokens();

            // A failure nobody handled: one exception event, without the failure's text.
            ignoreFailure(failingOperation());
            // The unhandled failure must not show an error toast.
            QCOMPARE(program.errorToasts(), QString());
        }

        // Read after the program is gone, so its flush at quit has already run.
        QJsonArray events = recordedEvents(server);
        // At least the open, the two identifies and the failure.
        QVERIFY(events.size() >= 4);
        const QString firstAnonymous = events[0][QLatin1String("distinct_id")].toString();
        QCOMPARE(events[0][QLatin1String("event")].toString(), QStringLiteral("desktop_app_opened"));
        QStringList identified;
        QStringList linkedAnonymous;
        for (const QJsonValue& e : events) {
            if (e[QLatin1String("event")].toString() == QLatin1String("$identify")) {
                identified << e[QLatin1String("distinct_id")].toString();
                linkedAnonymous << e[QLatin1String("properties")][QLatin1String("$anon_distinct_id")].toString();
            }
        }
        // Exactly two identifies, ada's then grace's, under their user ids.
        QCOMPARE(identified, (QStringList { QString::number(adaId), QString::number(graceId) }));
        // The signed-out start reset the id, so ada's identify links an id other than the one the
        // open event used.
        QVERIFY(linkedAnonymous[0] != firstAnonymous); // the reset of the signed-out start
        // Grace's identify links the id written at sign out.
        QCOMPARE(linkedAnonymous[1], anonymousAtSignOut);
        // The first identify is ada's, as the comparison above fixed the order.
        const QJsonValue adaIdentify = [&] {
            for (const QJsonValue& e : events) {
                if (e[QLatin1String("event")].toString() == QLatin1String("$identify"))
                    return e;
            }
            return QJsonValue();
        }();
        const QJsonObject person = adaIdentify[QLatin1String("properties")][QLatin1String("$set")].toObject();
        QCOMPARE(person.value(QLatin1String("email")).toString(), QStringLiteral("ada@dorvik.test"));
        QCOMPARE(person.value(QLatin1String("tenantId")).toInteger(), 1);
        QCOMPARE(person.value(QLatin1String("desktop_app_version")).toString(), QString::fromLatin1(build::version));
        for (const QJsonValue& e : events) {
            const QJsonObject properties = e[QLatin1String("properties")].toObject();
            QCOMPARE(properties.value(QLatin1String("app")).toString(), QStringLiteral("desktop"));
            QCOMPARE(properties.value(QLatin1String("app_version")).toString(), QString::fromLatin1(build::version));
            QCOMPARE(properties.value(QLatin1String("os")).toString(), QStringLiteral("linux"));
        }
        const QJsonArray failures = exceptionsFromHere(events);
        QCOMPARE(failures.size(), 1);
        // Attributed to grace, who was signed in when the failure was let go.
        QCOMPARE(failures[0][QLatin1String("distinct_id")].toString(), QString::number(graceId));
        const QJsonObject thrown
            = failures[0][QLatin1String("properties")][QLatin1String("$exception_list")][0].toObject();
        QCOMPARE(thrown.value(QLatin1String("type")).toString(), QStringLiteral("ApiException"));
        // Carries only the status, not the message typed as the marker.
        QCOMPARE(thrown.value(QLatin1String("value")).toString(), QStringLiteral("HTTP status 500"));
        // The default true makes a missing flag fail the comparison, so handled has to be present
        // and false.
        QCOMPARE(thrown[QLatin1String("mechanism")][QLatin1String("handled")].toBool(true), false);

        {
            // A saved session: opened (under the anonymous id kept on disk), then identify.
            const qsizetype before = events.size();
            Program program(folder.path(), server.baseUrl(), settings);
            QTRY_COMPARE_WITH_TIMEOUT(program.status(), SessionStatus::LoggedIn, 15'000);
            secrets << program.tokens();
            program.quit();
            events = recordedEvents(server);
            QStringList run;
            // Only events of this run, from index before on; $exception events are left out of the
            // sequence.
            for (qsizetype i = before; i < events.size(); ++i) {
                const QString name = events[i][QLatin1String("event")].toString();
                if (name != QLatin1String("$exception"))
                    run << name + QLatin1Char('@') + events[i][QLatin1String("distinct_id")].toString();
            }
            QCOMPARE(run,
                (QStringList { QStringLiteral("desktop_app_opened@") + anonymousAtSignOut,
                    QStringLiteral("$identify@") + QString::number(graceId) }));
        }

        // Nothing secret and nothing typed in any event.
        const QString all = QString::fromUtf8(QJsonDocument(events).toJson(QJsonDocument::Compact));
        secrets << typedMarker;
        for (const QString& secret : std::as_const(secrets))
            QVERIFY2(!all.contains(secret), qPrintable(secret.left(12)));

        // Leave the keyring as the next test expects it.
        Program last(folder.path(), server.baseUrl(), {});
        QTRY_COMPARE_WITH_TIMEOUT(last.status(), SessionStatus::LoggedIn, 15'000);
        test::await(last.ui->sessions().signOut());
    }

    // Without a key there is no analytics client at all: not one request reaches the endpoint.
    void noKeyNoRequest()
    {
        DevServerProcess server;
        QVERIFY(server.isStarted());
        QTemporaryDir folder;
        {
            // Everything else matches the other tests; only the key is empty.
            Program program(folder.path(), server.baseUrl(), AnalyticsSettings { {}, server.baseUrl(), {}, {} });
            QVERIFY(program.ui->analytics() == nullptr);
            QTRY_COMPARE_WITH_TIMEOUT(program.status(), SessionStatus::LoggedOut, 15'000);
            program.signInOnScreen(QStringLiteral("ada@dorvik.test"));
            ignoreFailure(failingOperation());
            test::await(program.ui->sessions().signOut());
            // Time for any sends a client would make; none may arrive.
            QTest::qWait(1'500);
        }
        // Zero rather than -1 also proves the endpoint was reached and answered.
        QCOMPARE(captureRequests(server), 0);
        // Without a client the anonymous id file is never written.
        QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("analytics.json"))));
    }

    // A dead endpoint: the user sees nothing, the program works, the queue stays bounded and the
    // flush at quit gives up within its limit.
    void endpointDown()
    {
        DevServerProcess server;
        QVERIFY(server.isStarted());
        QTemporaryDir folder;
        // Key present, so the client exists, but the address has no listener.
        Program program(folder.path(), server.baseUrl(), AnalyticsSettings { standInKey, unusedAddress(), {}, {} });
        QVERIFY(program.ui->analytics() != nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(program.status(), SessionStatus::LoggedOut, 15'000);
        program.signInOnScreen(QStringLiteral("ada@dorvik.test"));
        // Each call raises one exception event that cannot be sent.
        for (int i = 0; i < 1'200; ++i)
            ignoreFailure(failingOperation());
        const posthog::CaptureClient& client = program.ui->analytics()->client();
        QVERIFY(client.pendingEvents() <= 1'000 + 50);
        // At most 1050 of at least 1200 events can be pending, so at least 150 must have been
        // dropped.
        QVERIFY(client.droppedEvents() >= 150);
        test::await(program.ui->sessions().signOut());
        QCOMPARE(program.status(), SessionStatus::LoggedOut);
        // Failed sends must not reach the user as error toasts.
        QCOMPARE(program.errorToasts(), QString());
        QElapsedTimer quitting;
        quitting.start();
        program.quit();
        // The elapsed milliseconds are shown if the limit is exceeded.
        QVERIFY2(quitting.elapsed() < 5'000, qPrintable(QString::number(quitting.elapsed())));
    }

    // The development overrides count only for loopback addresses.
    void overrides_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("key");
        // The host the build carries; a row expecting it means the override was ignored.
        const QString built = QStringLiteral("https://ingest.example.com");
        QTest::newRow("none") << QStringList {} << built << QStringLiteral("built");
        QTest::newRow("loopback host and key")
            << QStringList { "DORVIK_ANALYTICS_HOST=http://127.0.0.1:9", "DORVIK_ANALYTICS_KEY=k" }
            << QStringLiteral("http://127.0.0.1:9") << QStringLiteral("k");
        QTest::newRow("localhost") << QStringList { "DORVIK_ANALYTICS_HOST=http://localhost:9" }
                                   << QStringLiteral("http://localhost:9") << QStringLiteral("built");
        QTest::newRow("ipv6 loopback") << QStringList { "DORVIK_ANALYTICS_HOST=http://[::1]:9" }
                                       << QStringLiteral("http://[::1]:9") << QStringLiteral("built");
        // An empty key override clears the key, so create gives no client.
        QTest::newRow("no key at all") << QStringList { "DORVIK_ANALYTICS_HOST=http://127.0.0.1:9",
            "DORVIK_ANALYTICS_KEY=" } << QStringLiteral("http://127.0.0.1:9")
                                       << QString();
        // A remote host override is ignored, and its key with it.
        QTest::newRow("remote host ignored")
            << QStringList { "DORVIK_ANALYTICS_HOST=https://evil.example.net", "DORVIK_ANALYTICS_KEY=k" } << built
            << QStringLiteral("built");
        // A key override counts only together with a loopback host override.
        QTest::newRow("key alone ignored")
            << QStringList { "DORVIK_ANALYTICS_KEY=k" } << built << QStringLiteral("built");
        // Starts with the loopback address but names another host, so it is ignored.
        QTest::newRow("look-alike host") << QStringList { "DORVIK_ANALYTICS_HOST=http://127.0.0.1.evil.net" } << built
                                         << QStringLiteral("built");
    }
    void overrides()
    {
        QFETCH(QStringList, environment);
        QFETCH(QString, host);
        QFETCH(QString, key);
        QProcessEnvironment env;
        for (const QString& pair : std::as_const(environment))
            env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        const AnalyticsSettings s = AnalyticsSettings::resolve(
            QStringLiteral("built"), QStringLiteral("https://ingest.example.com"), {}, env);
        QCOMPARE(s.ingestionHost, host);
        QCOMPARE(s.projectKey, key);
        // A client is made exactly when a key results.
        QCOMPARE(UsageAnalytics::create(s) != nullptr, !key.isEmpty());
        // Plain http off this computer is never used, whatever the build says.
        QVERIFY(UsageAnalytics::create({ QStringLiteral("k"), QStringLiteral("http://ingest.example.com"), {}, {} })
            == nullptr);
    }
};

QTEST_MAIN(TestUsageAnalytics)
#include "TestUsageAnalytics.moc"
