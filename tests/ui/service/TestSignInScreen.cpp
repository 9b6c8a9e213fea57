/*
 * Exercises the sign-in screen and the server settings dialog through Qt Test, against scripted
 * HTTP servers, a started development server and a host bridge whose commands the test answers
 * itself. The Screen fixture builds the real chain: a preference file in a temporary folder, the
 * base URL, the session store, the authorized fetch and the client cache. Saved secrets land in a
 * map, and Google sign-in is an asynchronous host command whose replies wait in a queue until the
 * test resolves or rejects them. Each slot then drives the widgets and checks requests, toasts,
 * busy state, saved sessions and window commands.
 */
#include "host/HostBridge.h"
#include "host/SecretCommands.h"
#include "host/platform/PlatformFactory.h"
#include "host/platform/fake/FakeSecretBackend.h"
#include "lib/clock/Clock.h"
#include "tests/support/AppliedTheme.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/PictureChecks.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestSupport.h"
#include "ui/common/HostApi.h"
#include "ui/common/Log.h"
#include "ui/common/PreferenceKeys.h"
#include "ui/common/PreferenceStore.h"
#include "ui/common/Toasts.h"
#include "ui/common/widgets/ToastHost.h"
#include "ui/service/ApiBaseUrl.h"
#include "ui/service/AuthorizedFetch.h"
#include "ui/service/SecretStore.h"
#include "ui/service/ServiceClientCache.h"
#include "ui/service/SessionStore.h"
#include "ui/service/widgets/ServerSettingsDialog.h"
#include "ui/service/widgets/SignInScreen.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

using namespace dorvik;

namespace {

// Both fields are non-empty, which is the case where the screen offers the Google button; the
// values are only passed through to the google_sign_in command and compared against what it
// received.
const GoogleClientSettings testClient { QStringLiteral("123456789012-abc.apps.googleusercontent.test"),
    QStringLiteral("GOCSPX-test-secret") };

// An ID token with these claims: base64url without padding, as Google writes them; the header and the
// signature are never read.
QString idToken(const QJsonObject& claims)
{
    // Compact JSON turned into base64url with the trailing '=' dropped, so the segment is unpadded
    // whenever the byte count is not a multiple of three, which googleSignInSucceeds relies on.
    const QByteArray payload = QJsonDocument(claims)
                                   .toJson(QJsonDocument::Compact)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // Three dot-separated parts as in a JWT; only the middle one depends on the claims.
    return QStringLiteral("eyJhbGciOiJSUzI1NiJ9.") + QString::fromLatin1(payload) + QStringLiteral(".c2lnbmF0dXJl");
}

// A successful token answer in the service's result/success envelope; the access token embeds the
// user id (signedIn(42) gives "service-access-42") so tests can tell which sign-in produced the
// session.
QByteArray signedIn(qint64 userId)
{
    const QJsonObject result { { QStringLiteral("loggedIntoUserId"), userId },
        { QStringLiteral("loggedIntoTenantId"), 1 },
        { QStringLiteral("accessToken"), QStringLiteral("service-access-%1").arg(userId) },
        { QStringLiteral("expireInSeconds"), 86400 }, { QStringLiteral("refreshToken"), QStringLiteral("refresh") },
        { QStringLiteral("refreshTokenExpireInSeconds"), 864000 } };
    return QJsonDocument(QJsonObject { { QStringLiteral("result"), result }, { QStringLiteral("success"), true } })
        .toJson(QJsonDocument::Compact);
}

// The sign-in screen over a real session store, with secrets kept in memory by a host bridge.
struct Screen {
    // Members are built in declaration order, so the temporary folder exists before the preference
    // file path is taken from it, and each service is built after what it takes. Both lambdas read
    // baseUrl on every call, so a store() after construction, as in
    // unreachableServerNamesTheStoredAddress, is seen by the next request.
    explicit Screen(const QString& builtInUrl, GoogleClientSettings google = {})
        : prefs(dir.filePath(QStringLiteral("preferences.json")))
        , hostApi(bridge)
        , secrets(hostApi)
        , plain(network, std::chrono::seconds(5))
        , baseUrl(prefs, builtInUrl)
        , sessions(
              secrets, plain, [this] { return baseUrl.read(); }, Clock::system())
        , fetch(plain, sessions)
        , clients(fetch, [this] { return baseUrl.read(); })
    {
        // Stands in for the secret store: every save is recorded in `saved`, and an empty map is
        // how tests show no session was persisted.
        bridge.registerCommand(QStringLiteral("secret_set"), [this](const CommandArgs& a) {
            saved.insert(a.requireString(QStringLiteral("key")), a.requireString(QStringLiteral("value")));
            return QJsonValue();
        });
        // Google sign-in waits for the browser: the test answers it with answerGoogle().
        bridge.registerAsyncCommand(QStringLiteral("google_sign_in"), [this](const CommandArgs& a, CommandReply reply) {
            // Records the client ID and secret per call and keeps the reply unanswered, so the
            // screen stays busy until answerGoogle or failGoogle is called.
            googleCalls.append(
                { a.requireString(QStringLiteral("clientId")), a.requireString(QStringLiteral("clientSecret")) });
            googleReplies.append(reply);
        });
        // Each window command is recorded by name in call order; `command` points to a string
        // literal, so capturing the pointer stays valid for the bridge's lifetime.
        for (const char* command : { "plugin:window|show", "plugin:window|unminimize", "plugin:window|set_focus" }) {
            bridge.registerCommand(QString::fromLatin1(command), [this, command](const CommandArgs&) {
                windowCalls.append(QString::fromLatin1(command));
                return QJsonValue();
            });
        }
        // Built after all commands are registered; the Google settings decide whether the Google
        // button and the divider are created at all.
        screen = std::make_unique<SignInScreen>(SignInScreen::Services { sessions, baseUrl, clients, toasts, hostApi },
            QStringLiteral("https://app.dorvik.test/register"), google);
        // A fixed size keeps layout checks and screenshots comparable between runs.
        screen->resize(400, 556);
        screen->show();
        // QVERIFY returns from the constructor on failure. The window must also be active, because
        // hasFocus, which several slots check, is only true for a widget in the active window.
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        screen->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(screen.get()));
    }

    // A browser run still waiting ends, so that nothing is left suspended when the test ends.
    ~Screen()
    {
        // Rejects every browser run still pending and empties the queue; the short wait runs
        // queued work from those rejections while the screen and services, destroyed after this
        // body, still exist.
        for (const CommandReply& reply : std::exchange(googleReplies, {}))
            reply.reject(QStringLiteral("test ended"));
        QTest::qWait(50);
    }

    // Lookups by object name return null when the screen has no such child; google() and divider()
    // are null when Google is not offered.
    QLineEdit* email() const { return screen->findChild<QLineEdit*>(QStringLiteral("email")); }
    QLineEdit* password() const { return screen->findChild<QLineEdit*>(QStringLiteral("password")); }
    QPushButton* signIn() const { return screen->findChild<QPushButton*>(QStringLiteral("signIn")); }
    QPushButton* google() const { return screen->findChild<QPushButton*>(QStringLiteral("continueWithGoogle")); }
    QWidget* divider() const { return screen->findChild<QWidget*>(QStringLiteral("orDivider")); }
    // Replies are answered in the order the screen asked; both helpers must only be called while a
    // reply is pending.
    void answerGoogle(const QJsonValue& tokens) { googleReplies.takeFirst().resolve(tokens); }
    void failGoogle(const QString& text) { googleReplies.takeFirst().reject(text); }
    // Titles of the toasts now visible, in the order visibleIds gives them; tests use these to
    // read the error a sign-in showed.
    QStringList toastTitles() const
    {
        QStringList titles;
        for (Toasts::Id id : toasts.visibleIds())
            titles << toasts.find(id)->title;
        return titles;
    }

    // Declaration order is construction order for the initializer list above; moving a member can
    // hand a service an unbuilt dependency.
    QTemporaryDir dir;
    PreferenceStore prefs;
    HostBridge bridge;
    HostApi hostApi;
    SecretStore secrets;
    QNetworkAccessManager network;
    NetworkTransport plain;
    ApiBaseUrl baseUrl;
    SessionStore sessions;
    AuthorizedFetch fetch;
    ServiceClientCache clients;
    Toasts toasts;
    // Key to value for each secret_set call; a later save under the same key replaces the earlier
    // value.
    QMap<QString, QString> saved;
    // One [client ID, client secret] pair per google_sign_in call, in order.
    QList<QStringList> googleCalls;
    // Replies of browser runs not yet answered, oldest first.
    QList<CommandReply> googleReplies;
    QStringList windowCalls;
    // Declared last, so it is destroyed first, before the services it refers to; held by pointer
    // so tests can reset it to model the screen going away.
    std::unique_ptr<SignInScreen> screen;
};

} // namespace

class TestSignInScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Sign in stays off while the e-mail is only blanks, even with a password, and Return then
    // sends nothing; a blank password is accepted; a malformed e-mail is refused locally and shows
    // the hint.
    void signInButtonRules()
    {
        test::ScriptedHttpServer server;
        Screen s(server.baseUrl());
        // Focus arrives through the event loop, hence the retrying check.
        QTRY_VERIFY(s.email()->hasFocus());
        QVERIFY(!s.signIn()->isEnabled());
        QTest::keyClicks(s.email(), QStringLiteral("   "));
        QTest::keyClicks(s.password(), QStringLiteral("secret"));
        QVERIFY(!s.signIn()->isEnabled());
        QTest::keyClick(s.password(), Qt::Key_Return);
        QTest::qWait(50);
        // The wait gives a request time to reach the server before counting zero.
        QCOMPARE(server.requests().size(), 0);

        // A password of blanks is taken as typed.
        s.email()->setText(QStringLiteral("ada@dorvik.test"));
        s.password()->setText(QStringLiteral("   "));
        QVERIFY(s.signIn()->isEnabled());

        // A text not shaped like an address is refused before anything is sent.
        s.email()->setText(QStringLiteral("ada.dorvik.test"));
        QTest::keyClick(s.email(), Qt::Key_Return);
        QTest::qWait(50);
        QCOMPARE(server.requests().size(), 0);
        QVERIFY(s.screen->findChild<QWidget*>(QStringLiteral("emailHint"))->isVisible());
    }

    // The first request hangs, so the screen is busy with only Sign in disabled. Once it fails, a
    // second attempt gets the 500 answer, whose error message becomes the only toast; the field
    // keeps its blanks and nothing is saved.
    void busyWhileSigningInThenServiceMessage()
    {
        test::ScriptedHttpServer server;
        Screen s(server.baseUrl());
        bool release = false;
        // `release` is captured by reference, so changing it affects only requests that arrive
        // afterwards.
        server.setHandler([&](const test::ScriptedHttpServer::Request&) {
            test::ScriptedHttpServer::Response r;
            r.status = 500;
            r.body
                = R"({"result":null,"success":false,"error":{"code":0,"message":"Invalid user name or password","details":null},"unAuthorizedRequest":false,"__abp":true})";
            r.hang = !release;
            return r;
        });
        // Blanks around the address: the request body at the check below carries it trimmed, while
        // the field keeps the text as typed.
        s.email()->setText(QStringLiteral("  ada@dorvik.test "));
        s.password()->setText(QStringLiteral("wrong"));
        QTest::mouseClick(s.signIn(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 20'000);
        QVERIFY(s.screen->isBusy());
        QVERIFY(!s.signIn()->isEnabled());
        QVERIFY(s.email()->isEnabled() && s.password()->isEnabled());
        QVERIFY(server.requests().first().body.contains(R"("emailAddress":"ada@dorvik.test")"));

        // The hung request fails as a network failure only after the stall limit; answer the next one.
        release = true;
        QTRY_VERIFY_WITH_TIMEOUT(!s.screen->isBusy(), 30'000);
        // Drops the toast from the hung request so the next check sees only the service message.
        s.toasts.clear();
        QTest::mouseClick(s.signIn(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!s.toastTitles().isEmpty(), 20'000);
        QCOMPARE(s.toastTitles(), QStringList { QStringLiteral("Invalid user name or password") });
        QVERIFY(!s.screen->isBusy());
        QCOMPARE(s.email()->text(), QStringLiteral("  ada@dorvik.test "));
        QVERIFY(s.saved.isEmpty());
    }

    // A session the secret store refuses (no store, or longer than its limit with tokens of the size
    // services issue) shows the store's text, never the wrong-details hint, and the text is logged.
    void storageRefusalShowsTheHostText_data()
    {
        // One row with a store that is absent and one with the platform backend and a
        // 40,000-character access token; each gives the text that store is expected to report.
        QTest::addColumn<bool>("storeAbsent");
        QTest::addColumn<int>("tokenChars");
        QTest::addColumn<QString>("toast");
        QTest::newRow("no secret store") << true << 64 << FakeSecretBackend::unavailableText();
        QTest::newRow("40 KB access token")
            << false << 40'000
            << QStringLiteral("Attribute 'password encoded as UTF-16' is longer than platform limit of 65536 chars");
    }
    void storageRefusalShowsTheHostText()
    {
        QFETCH(bool, storeAbsent);
        QFETCH(int, tokenChars);
        QFETCH(QString, toast);
        // The access token is tokenChars copies of 'x', so its size is set by the row alone.
        const QString token = QString(tokenChars, QChar(u'x'));
        const QJsonObject result { { QStringLiteral("accessToken"), token },
            { QStringLiteral("expireInSeconds"), 86400 }, { QStringLiteral("refreshToken"), QString(44, QChar(u'r')) },
            { QStringLiteral("loggedIntoUserId"), 7 } };
        test::ScriptedHttpServer server;
        // Every request gets this 200 answer with a session, so sign-in reaches the point of
        // saving it.
        server.always({ 200, QJsonDocument(QJsonObject { { QStringLiteral("result"), result } }).toJson() });
        Screen s(server.baseUrl());
        // The default FakeSecretBackend is the absent-store case; registerSecretCommands puts the
        // chosen backend on the bridge so the session save reaches it.
        const std::unique_ptr<SecretBackend> backend
            = storeAbsent ? std::make_unique<FakeSecretBackend>() : createSecretBackend();
        registerSecretCommands(s.bridge, *backend);
        QStringList lines;
        // The log sink is swapped to capture lines and restored before any assertion, so a failing
        // check does not leave `lines`, a local, captured by a sink that outlives it.
        const auto previous = Log::setSink([&](Log::Level, const QString& line) { lines << line; });
        s.email()->setText(QStringLiteral("ada@dorvik.test"));
        s.password()->setText(QStringLiteral("pw"));
        QTest::mouseClick(s.signIn(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!s.toastTitles().isEmpty(), 20'000);
        Log::setSink(previous);
        QCOMPARE(s.toastTitles(), QStringList { toast });
        QTRY_VERIFY(!s.screen->isBusy());
        QVERIFY(s.sessions.state().status != SessionStatus::LoggedIn);
        // The refusal text is logged exactly once.
        QCOMPARE(lines.filter(toast).size(), 1);
    }

    void unreachableServerNamesTheStoredAddress()
    {
        // The built-in address is overridden below; the toast must name the stored address, not
        // the built-in one.
        Screen s(QStringLiteral("http://127.0.0.1:1"));
        s.baseUrl.store(QStringLiteral("  http://127.0.0.1:9///  "));
        s.email()->setText(QStringLiteral("ada@dorvik.test"));
        s.password()->setText(QStringLiteral("pw"));
        QTest::keyClick(s.password(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!s.toastTitles().isEmpty(), 20'000);
        QCOMPARE(
            s.toastTitles(), QStringList { QStringLiteral("Can't reach http://127.0.0.1:9 — check Server settings.") });
    }

    // Runs against the development server: the seeded account signs in and its session is saved
    // with no toast, and a second fixture signs in an account needing two-factor verification,
    // which the screen refuses with its own message.
    void signInAgainstTheService()
    {
        test::DevServerProcess server;
        QVERIFY(server.isStarted());
        Screen s(server.baseUrl());
        QSignalSpy states(&s.sessions, &SessionStore::stateChanged);
        QTest::keyClicks(s.email(), QStringLiteral("grace@dorvik.test"));
        QTest::keyClicks(s.password(), test::DevServerProcess::seedPassword());
        QTest::keyClick(s.password(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(s.sessions.state().status, SessionStatus::LoggedIn, 20'000);
        QVERIFY(s.saved.contains(QStringLiteral("session")));
        QVERIFY(s.toastTitles().isEmpty());

        // A separate fixture has its own folder, preferences and store, so the first sign-in does
        // not carry over.
        Screen twoFactor(server.baseUrl());
        twoFactor.email()->setText(QStringLiteral("otp@dorvik.test"));
        twoFactor.password()->setText(test::DevServerProcess::seedPassword());
        QTest::mouseClick(twoFactor.signIn(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!twoFactor.toastTitles().isEmpty(), 20'000);
        QCOMPARE(twoFactor.toastTitles().first(),
            QStringLiteral("This account requires two-factor verification, which isn't supported in the desktop app "
                           "yet. Please sign in on the web."));
    }

    // All four combinations of present and absent client settings.
    void googleOfferedOnlyWithBothClientSettings_data()
    {
        QTest::addColumn<QString>("clientId");
        QTest::addColumn<QString>("clientSecret");
        QTest::newRow("neither") << QString() << QString();
        QTest::newRow("id only") << testClient.clientId << QString();
        QTest::newRow("secret only") << QString() << testClient.clientSecret;
        QTest::newRow("both") << testClient.clientId << testClient.clientSecret;
    }
    void googleOfferedOnlyWithBothClientSettings()
    {
        QFETCH(QString, clientId);
        QFETCH(QString, clientSecret);
        // Google is expected only when both values are non-empty.
        const bool offered = !clientId.isEmpty() && !clientSecret.isEmpty();
        Screen s(QStringLiteral("http://127.0.0.1:1"), { clientId, clientSecret });
        QCOMPARE(s.google() != nullptr, offered);
        QCOMPARE(s.divider() != nullptr, offered);
        // Without the button there is no layout or keyboard path to check.
        if (!offered)
            return;
        QVERIFY(s.google()->isVisible() && s.divider()->isVisible());
        QCOMPARE(s.google()->accessibleName(), QStringLiteral("Continue with Google"));
        QCOMPARE(s.divider()->findChild<QLabel*>(QStringLiteral("orWord"))->text(), QStringLiteral("or"));

        // One column: Sign in, the divider, the Google button as wide as Sign in, then the sign-up line.
        const auto top = [&](QWidget* w) { return w->mapTo(s.screen.get(), QPoint(0, 0)).y(); };
        QWidget* signUp = s.screen->findChild<QWidget*>(QStringLiteral("signUpLine"));
        // Each widget's bottom edge lies at or above the next one's top, giving the column order.
        QVERIFY(top(s.signIn()) + s.signIn()->height() <= top(s.divider()));
        QVERIFY(top(s.divider()) + s.divider()->height() <= top(s.google()));
        QVERIFY(top(s.google()) + s.google()->height() <= top(signUp));
        // Same width and same left edge as Sign in.
        QCOMPARE(s.google()->width(), s.signIn()->width());
        QCOMPARE(
            s.google()->mapTo(s.screen.get(), QPoint(0, 0)).x(), s.signIn()->mapTo(s.screen.get(), QPoint(0, 0)).x());

        // By keyboard: with the form empty, Sign in is off and Tab goes from the password to Google.
        QTRY_VERIFY(s.email()->hasFocus());
        QTest::keyClick(s.email(), Qt::Key_Tab);
        QVERIFY(s.password()->hasFocus());
        QTest::keyClick(s.password(), Qt::Key_Tab);
        QVERIFY(s.google()->hasFocus());
        // Space activates the focused Google button, which sends google_sign_in with exactly the
        // configured values.
        QTest::keyClick(s.google(), Qt::Key_Space);
        QTRY_COMPARE(s.googleCalls.size(), 1);
        QCOMPARE(s.googleCalls.first(), (QStringList { clientId, clientSecret }));
        // When the run ends, the keyboard user is back on the button to try again.
        s.failGoogle(QStringLiteral("Google sign-in failed: access_denied"));
        QTRY_VERIFY(!s.screen->isBusy());
        QVERIFY(s.google()->hasFocus());
    }

    // A browser run keeps the screen busy and ignores the form; the answer's ID token supplies the
    // identity sent to ExternalAuthenticate and the e-mail kept in the session, the service
    // supplies the user id, and the window is raised afterwards.
    void googleSignInSucceeds()
    {
        test::ScriptedHttpServer server;
        server.always({ 200, signedIn(42) });
        Screen s(server.baseUrl(), testClient);
        // Counts busy transitions, expected to be exactly on then off.
        QSignalSpy busy(s.screen.get(), &SignInScreen::busyChanged);
        s.email()->setText(QStringLiteral("ada@dorvik.test"));
        s.password()->setText(QStringLiteral("pw"));
        // The form is filled, but the Google path must not use it.
        QTest::mouseClick(s.google(), Qt::LeftButton);
        QTRY_COMPARE(s.googleCalls.size(), 1);

        // Busy for the whole browser run: both buttons off, Enter in the form sends nothing, the fields stay
        // editable.
        QTest::qWait(100);
        QVERIFY(s.screen->isBusy());
        QVERIFY(!s.signIn()->isEnabled());
        QVERIFY(!s.google()->isEnabled());
        // Return in the password field while busy sends neither a password request nor a second
        // browser run.
        QTest::keyClick(s.password(), Qt::Key_Return);
        QTest::qWait(100);
        QCOMPARE(server.requests().size(), 0);
        QCOMPARE(s.googleCalls.size(), 1);
        QVERIFY(s.email()->isEnabled() && s.password()->isEnabled());
        // The window is raised only after an answer, not when the browser run starts.
        QVERIFY(s.windowCalls.isEmpty());

        // Claims that need padding and carry non-ASCII letters.
        const QString email = QStringLiteral(u"jürgen.öberg@dorvik.test");
        QJsonObject claims { { QStringLiteral("sub"), QStringLiteral("109876543210") },
            { QStringLiteral("email"), email }, { QStringLiteral("name"), QStringLiteral(u"Jürgen") } };
        // Appends a blank to the name until the middle segment's length is not a multiple of four,
        // so the token must be read without its padding. Unpadded base64 of n bytes has a length
        // divisible by four only when n is a multiple of three: 30 bytes give 40 characters, 31
        // give 42. Each pass adds one byte, so at most two passes run.
        while (idToken(claims).section(QLatin1Char('.'), 1, 1).size() % 4 == 0)
            claims.insert(
                QStringLiteral("name"), QString(claims.value(QStringLiteral("name")).toString() + QLatin1Char(' ')));
        // The access token becomes providerAccessCode and the subject claim providerKey in the
        // request checked below.
        s.answerGoogle(QJsonObject { { QStringLiteral("access_token"), QStringLiteral("ya29.google-access") },
            { QStringLiteral("id_token"), idToken(claims) } });

        QTRY_COMPARE_WITH_TIMEOUT(s.sessions.state().status, SessionStatus::LoggedIn, 20'000);
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().target, QByteArray("/api/TokenAuth/ExternalAuthenticate"));
        QCOMPARE(server.requests().first().body,
            QByteArray(
                R"({"authProvider":"Google","providerKey":"109876543210","providerAccessCode":"ya29.google-access",)"
                R"("singleSignIn":false,"loginToDefaultTenant":true,"loginToHost":false})"));
        // The e-mail comes from the ID token claims, since the service answer has none; the user
        // id comes from the service.
        QCOMPARE(s.sessions.state().session->emailAddress, email);
        QCOMPARE(s.sessions.state().session->userId, 42);
        // The saved secret is parsed back to show the e-mail was persisted, not only held in
        // memory.
        QCOMPARE(Session::fromJson(s.saved.value(QStringLiteral("session")).toUtf8()).emailAddress, email);
        // The user comes back from the browser to a window brought to the front.
        QTRY_COMPARE(s.windowCalls,
            (QStringList { QStringLiteral("plugin:window|show"), QStringLiteral("plugin:window|unminimize"),
                QStringLiteral("plugin:window|set_focus") }));
        QTRY_VERIFY(!s.screen->isBusy());
        QVERIFY(s.google()->isEnabled());
        QCOMPARE(busy.size(), 2);
        QVERIFY(s.toastTitles().isEmpty());
    }

    void googleSignInFailures_data()
    {
        // A non-empty hostFailure rejects the browser run with that text; otherwise the host
        // answers with `token` and the service replies with `status` and `answer`.
        QTest::addColumn<QString>("hostFailure"); // empty: the host answers with the tokens
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("toast");
        // A token with both a subject and an e-mail; the next two lack the subject or carry an
        // empty e-mail.
        const QString identity = idToken({ { QStringLiteral("sub"), QStringLiteral("1") },
            { QStringLiteral("email"), QStringLiteral("x@dorvik.test") } });
        const QString noSub = idToken({ { QStringLiteral("email"), QStringLiteral("x@dorvik.test") } });
        const QString noEmail
            = idToken({ { QStringLiteral("sub"), QStringLiteral("1") }, { QStringLiteral("email"), QString() } });
        const QByteArray ok = signedIn(7);
        QTest::newRow("browser run failed") << QStringLiteral("Timed out waiting for Google sign-in") << identity << 200
                                            << ok << QStringLiteral("Google sign-in failed. Try again.");
        QTest::newRow("state mismatch") << QStringLiteral("OAuth state mismatch") << identity << 200 << ok
                                        << QStringLiteral("Google sign-in failed. Try again.");
        QTest::newRow("no subject") << QString() << noSub << 200 << ok
                                    << QStringLiteral("Google sign-in returned no identity.");
        QTest::newRow("empty e-mail") << QString() << noEmail << 200 << ok
                                      << QStringLiteral("Google sign-in returned no identity.");
        // '*' is outside the base64url alphabet, so the middle segment cannot be decoded.
        QTest::newRow("token not base64url") << QString() << QStringLiteral("x.e30*.y") << 200 << ok
                                             << QStringLiteral("The ID token is not valid base64url.");
        QTest::newRow("service refuses")
            << QString() << identity << 500
            << QByteArray(
                   R"({"result":null,"success":false,"error":{"code":0,"message":"Could not validate external user","details":null},"unAuthorizedRequest":false,"__abp":true})")
            << QStringLiteral("Could not validate external user");
        // A body that is not JSON gives the generic server error text.
        QTest::newRow("service refuses without a text")
            << QString() << identity << 500 << QByteArray("<html>boom</html>")
            << QStringLiteral("An unexpected server error occurred.");
        // A 200 answer whose result has no access token still fails.
        QTest::newRow("answer without a token")
            << QString() << identity << 200 << QByteArray(R"({"result":{"loggedIntoUserId":7}})")
            << QStringLiteral("Sign-in failed: no access token returned.");
    }
    // Every failure shows exactly its toast, ends busy state with the Google button enabled, saves
    // nothing, does not raise the window and leaves a second attempt free to start a new browser
    // run.
    void googleSignInFailures()
    {
        QFETCH(QString, hostFailure);
        QFETCH(QString, token);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, toast);
        test::ScriptedHttpServer server;
        server.always({ status, answer });
        Screen s(server.baseUrl(), testClient);
        QTest::mouseClick(s.google(), Qt::LeftButton);
        QTRY_COMPARE(s.googleCalls.size(), 1);
        if (hostFailure.isEmpty())
            s.answerGoogle(QJsonObject {
                { QStringLiteral("access_token"), QStringLiteral("ya29.a") }, { QStringLiteral("id_token"), token } });
        else
            s.failGoogle(hostFailure);
        QTRY_VERIFY_WITH_TIMEOUT(!s.toastTitles().isEmpty(), 20'000);
        QCOMPARE(s.toastTitles(), QStringList { toast });
        QTRY_VERIFY(!s.screen->isBusy());
        QVERIFY(s.google()->isEnabled());
        QVERIFY(s.sessions.state().status != SessionStatus::LoggedIn);
        QVERIFY(s.saved.isEmpty());
        QVERIFY(s.windowCalls.isEmpty());
        // The identity is checked before the service is asked.
        const bool identityRead = hostFailure.isEmpty()
            && token
                == idToken({ { QStringLiteral("sub"), QStringLiteral("1") },
                    { QStringLiteral("email"), QStringLiteral("x@dorvik.test") } });
        QCOMPARE(server.requests().size(), identityRead ? 1 : 0);
        // Nothing was kept: a second try goes straight to the browser again.
        QTest::mouseClick(s.google(), Qt::LeftButton);
        QTRY_COMPARE(s.googleCalls.size(), 2);
    }

    // An answer that comes after the screen went away, or after another sign-in, changes nothing.
    void lateGoogleAnswers()
    {
        test::ScriptedHttpServer server;
        // ExternalAuthenticate answers with user 99 and every other request with user 1, so a late
        // Google answer that reached the service would show as user 99.
        server.setHandler([](const test::ScriptedHttpServer::Request& r) {
            return test::ScriptedHttpServer::Response { 200, signedIn(r.target.contains("External") ? 99 : 1) };
        });
        const QJsonObject tokens { { QStringLiteral("access_token"), QStringLiteral("ya29.late") },
            { QStringLiteral("id_token"),
                idToken({ { QStringLiteral("sub"), QStringLiteral("5") },
                    { QStringLiteral("email"), QStringLiteral("late@dorvik.test") } }) } };
        {
            Screen s(server.baseUrl(), testClient);
            QTest::mouseClick(s.google(), Qt::LeftButton);
            QTRY_COMPARE(s.googleCalls.size(), 1);
            // Meanwhile the user signed in with a password, and the signed-in screen replaced this one.
            test::await(s.sessions.signInWithPassword(QStringLiteral("ada@dorvik.test"), QStringLiteral("pw")));
            s.screen.reset();
            // The saved session is taken before the late answer to show it is not rewritten.
            const QString saved = s.saved.value(QStringLiteral("session"));
            s.answerGoogle(tokens);
            // Gives a late answer time to act before the checks.
            QTest::qWait(300);
            QCOMPARE(s.sessions.state().session->userId, 1);
            QCOMPARE(s.saved.value(QStringLiteral("session")), saved);
            QCOMPARE(server.requests().size(), 1); // the password sign-in only
            QVERIFY(s.windowCalls.isEmpty());
            QVERIFY(s.toastTitles().isEmpty());
        }
        {
            // A failure after the screen went away shows nothing.
            Screen s(server.baseUrl(), testClient);
            QTest::mouseClick(s.google(), Qt::LeftButton);
            QTRY_COMPARE(s.googleCalls.size(), 1);
            // Resetting the screen before rejecting models the failure arriving after the screen
            // is gone.
            s.screen.reset();
            s.failGoogle(QStringLiteral("Timed out waiting for Google sign-in"));
            QTest::qWait(300);
            QVERIFY(s.toastTitles().isEmpty());
            QVERIFY(s.sessions.state().status != SessionStatus::LoggedIn);
        }
    }

    // With nothing stored, the dialog shows the built-in address and has no reset button. An
    // accepted entry is stored trimmed and without trailing slashes, reset removes the stored
    // value, a blank entry falls back to the built-in address, and Escape keeps what was stored.
    void serverSettingsDialog()
    {
        test::ScriptedHttpServer server;
        Screen s(QStringLiteral("http://built-in.test"));
        {
            ServerSettingsDialog dialog(s.baseUrl, s.clients, s.toasts);
            QCOMPARE(dialog.urlField()->text(), QStringLiteral("http://built-in.test"));
            QVERIFY(!dialog.resetButton());
            dialog.show();
            dialog.urlField()->setText(QStringLiteral(" http://10.0.0.1:44301// "));
            QTest::keyClick(dialog.urlField(), Qt::Key_Return);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        QCOMPARE(s.prefs.get(prefs::apiBaseUrl), std::optional<QString>(QStringLiteral("http://10.0.0.1:44301")));
        QCOMPARE(s.toastTitles(), QStringList { QStringLiteral("Server updated — sign in again if data looks stale") });
        {
            ServerSettingsDialog dialog(s.baseUrl, s.clients, s.toasts);
            // A reset button exists only once an address is stored.
            QVERIFY(dialog.resetButton());
            QTest::mouseClick(dialog.resetButton(), Qt::LeftButton);
        }
        QVERIFY(!s.prefs.contains(prefs::apiBaseUrl));
        QCOMPARE(s.toastTitles().last(), QStringLiteral("Server reset to default"));
        {
            s.baseUrl.store(QStringLiteral("http://x.test"));
            ServerSettingsDialog dialog(s.baseUrl, s.clients, s.toasts);
            dialog.show();
            // Accepting blanks clears the stored address instead of storing an empty one.
            dialog.urlField()->setText(QStringLiteral("   "));
            QTest::keyClick(dialog.urlField(), Qt::Key_Return);
            QVERIFY(!s.prefs.contains(prefs::apiBaseUrl));
            QCOMPARE(s.baseUrl.read(), QStringLiteral("http://built-in.test"));
        }
        {
            s.baseUrl.store(QStringLiteral("http://kept.test"));
            ServerSettingsDialog dialog(s.baseUrl, s.clients, s.toasts);
            dialog.show();
            dialog.urlField()->setText(QStringLiteral("http://other.test"));
            // Escape rejects the dialog, so the edited text is discarded.
            QTest::keyClick(&dialog, Qt::Key_Escape);
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            QCOMPARE(s.baseUrl.read(), QStringLiteral("http://kept.test"));
        }
    }

    void screenshots()
    {
        // Each theme gets its own fixture and screenshots, named with a light or dark suffix.
        for (const bool dark : { false, true }) {
            const test::Theme theme(dark);
            Screen s(QStringLiteral("http://127.0.0.1:44301"), testClient);
            QVERIFY(s.google()->isVisible() && s.divider()->isVisible());
            s.email()->setText(QStringLiteral("ada@dorvik.test"));
            s.password()->setText(QStringLiteral("secret"));
            QTest::qWait(100);
            const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
            // shootAndCheck returns an empty string when the picture passes, otherwise a message
            // that QVERIFY2 prints.
            const QString screen = test::shootAndCheck(s.screen.get(), QStringLiteral("signin-") + suffix, dark);
            QVERIFY2(screen.isEmpty(), qPrintable(screen));

            // An address is stored before the dialog opens, so it shows a stored value rather than
            // none.
            s.baseUrl.store(QStringLiteral("http://127.0.0.1:44301"));
            // Parented to the screen so it is shot in the screen's context.
            ServerSettingsDialog dialog(s.baseUrl, s.clients, s.toasts, s.screen.get());
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QTest::qWait(100);
            const QString settings = test::shootAndCheck(&dialog, QStringLiteral("server-settings-") + suffix, dark);
            QVERIFY2(settings.isEmpty(), qPrintable(settings));
        }
    }
};

// QTEST_MAIN creates the application and runs every private slot; the moc include is needed
// because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestSignInScreen)
#include "TestSignInScreen.moc"
