#include "host/HostBridge.h"
#include "host/SecretCommands.h"
#include "host/platform/PlatformFactory.h"
#include "host/platform/fake/FakeSecretBackend.h"
#include "lib/clock/Clock.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/ServiceStack.h"
#include "ui/common/HostApi.h"
#include "ui/common/Log.h"
#include "ui/service/AuthorizedFetch.h"
#include "ui/service/GoogleClientSettings.h"
#include "ui/service/IdTokenClaims.h"
#include "ui/service/SecretStore.h"
#include "ui/service/ServiceClientCache.h"
#include "ui/service/ServiceErrors.h"
#include "ui/service/SessionStore.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <functional>
#include <utility>

using namespace dorvik;

namespace {

// A host bridge whose secret commands keep the secrets in memory, so tests can plant and inspect them.
struct SecretHost {
    HostBridge bridge;
    // Key-value map that the secret_get, secret_set and secret_delete commands read and change;
    // tests insert entries directly to plant a saved session, and read them to see what the store
    // saved or removed.
    QMap<QString, QString> secrets;
    // When not empty, secret_get throws a CommandError with this text instead of answering;
    // getHangs is checked first, so a hanging read wins over a failing one.
    QString failGetWith;
    bool getHangs = false; // as a keyring waiting on its unlock prompt
    // Replies to secret_get calls held while getHangs is set; they stay unanswered until the
    // destructor rejects them.
    QList<CommandReply> unanswered;

    // Registers the three secret commands on the bridge; keys and values come from each command's
    // required string arguments.
    SecretHost()
    {
        // Registered as an async command so its reply can be kept and answered later; a key that
        // is not present resolves to a null JSON value, not an error.
        bridge.registerAsyncCommand(QStringLiteral("secret_get"), [this](const CommandArgs& a, CommandReply reply) {
            if (getHangs) {
                unanswered.append(reply);
                return;
            }
            if (!failGetWith.isEmpty())
                throw CommandError { failGetWith };
            const QString key = a.requireString(QStringLiteral("key"));
            reply.resolve(secrets.contains(key) ? QJsonValue(secrets.value(key)) : QJsonValue());
        });
        bridge.registerCommand(QStringLiteral("secret_set"), [this](const CommandArgs& a) {
            secrets.insert(a.requireString(QStringLiteral("key")), a.requireString(QStringLiteral("value")));
            return QJsonValue();
        });
        bridge.registerCommand(QStringLiteral("secret_delete"), [this](const CommandArgs& a) {
            secrets.remove(a.requireString(QStringLiteral("key")));
            return QJsonValue();
        });
    }
    // A keyring that never answered does answer when it goes away, as the real one does when the
    // program ends; the answer reaches the waiting read before the bridge goes, so that the read
    // ends (and frees itself) instead of waiting forever.
    ~SecretHost()
    {
        // std::exchange takes the held replies out and leaves the list empty before any is
        // rejected, so the loop walks a list that nothing else can change.
        for (const CommandReply& reply : std::exchange(unanswered, {}))
            reply.reject(QStringLiteral("The keyring went away"));
        // Flushes the events already posted to the bridge here in the destructor body, instead of
        // leaving them for an event loop that may not run again before the bridge is destroyed.
        QCoreApplication::sendPostedEvents(&bridge);
    }
};

// Counts the requests that go out, by path; `beforeSend` runs just before each goes out.
class CountingTransport final : public Transport {
public:
    explicit CountingTransport(Transport& inner)
        : m_inner(inner)
    {
    }
    // Records the request and its path before forwarding it unchanged to the wrapped transport, so
    // the counts include requests that later fail or are held.
    QCoro::Task<HttpAnswer> send(HttpRequest request) override
    {
        const QByteArray path = request.url.mid(request.url.indexOf('/', 8)).split('?').first();
        ++counts[path];
        sent.append(request);
        // The hook sees the path before the request goes out, so it can change the server, by
        // killing it or setting a fault, in time for this very request.
        if (beforeSend)
            beforeSend(path);
        co_return co_await m_inner.send(std::move(request));
    }
    // Requests seen per path; never reset, so the values add up over a fixture's whole life.
    QHash<QByteArray, int> counts;
    // Every request in the order it was sent; passwordSignIn reads the first one's body.
    QList<HttpRequest> sent;
    // Optional; while it is empty, send only counts and forwards.
    std::function<void(const QByteArray& path)> beforeSend;

private:
    Transport& m_inner;
};

// Everything the service layer needs, against one server.
struct Fixture {
    // Members are built in declaration order, which is also their order of dependency: the store
    // needs secrets, counting and clock, fetch needs the store, and the cache needs fetch.
    // Reordering the fields would hand a constructor an object that is not built yet. The store
    // and the cache read baseUrl through lambdas when called, so assigning baseUrl later redirects
    // clients created afterwards.
    explicit Fixture(const QString& url, qint64 nowMs = QDateTime::currentMSecsSinceEpoch())
        : baseUrl(url)
        , clock(nowMs)
        , network()
        , plain(network, std::chrono::seconds(10))
        , recorder(plain)
        , counting(recorder)
        , hostApi(host.bridge)
        , secrets(hostApi)
        , store(
              secrets, counting, [this] { return baseUrl; }, clock, secretReadLimit)
        , fetch(counting, store)
        , cache(fetch, [this] { return baseUrl; })
    {
    }
    QString baseUrl;
    // Tests move it with setNowMs to make the stored access token look fresh or expired without
    // waiting.
    ManualClock clock;
    SecretHost host;
    QNetworkAccessManager network;
    NetworkTransport plain;
    test::RecordingTransport recorder;
    // Outermost transport, handed to both the store and fetch, so each request they make is
    // counted before the recorder can hold it.
    CountingTransport counting;
    HostApi hostApi;
    SecretStore secrets;
    SessionStore store;
    AuthorizedFetch fetch;
    ServiceClientCache cache;

    // Passed to the SessionStore as its secret read limit; the "store never answers" restore row
    // expects restore to finish well within its 10 s await while secret_get hangs.
    static constexpr std::chrono::milliseconds secretReadLimit { 1000 };

    // Number of refresh requests sent so far through this fixture, failed ones included.
    int refreshes() const { return counting.counts.value("/api/TokenAuth/RefreshToken"); }
    void signIn(const QString& email = QStringLiteral("ada@dorvik.test"))
    {
        test::await(store.signInWithPassword(email, test::DevServerProcess::seedPassword()));
    }
};

// A token of `chars` characters as services issue them (base64url text with dots).
QString tokenOf(int chars, char16_t salt)
{
    // Deterministic text: each character at index 96, 193 and so on is a dot, and the others cycle
    // through capital letters. Example with salt 1: index 0 gives 'A'+1 = 'B' and index 1 gives
    // 'A'+8 = 'I'. Different salts keep tokens of the same length distinct.
    QString t;
    for (int i = 0; i < chars; ++i)
        t += (i % 97 == 96) ? QChar(u'.') : QChar(u'A' + (i * 7 + salt) % 26);
    return t;
}

// The service's answer to a password sign-in, with tokens of the given lengths (0: member left out).
QByteArray signInAnswer(int accessChars, int hubChars)
{
    // Fixed expiries of 86 400 s (one day) for the access token and 2 592 000 s (30 days) for the
    // refresh token. The refresh token is always 44 characters, so only the access and hub lengths
    // vary between rows.
    QJsonObject result { { QStringLiteral("accessToken"), tokenOf(accessChars, 1) },
        { QStringLiteral("expireInSeconds"), 86400 }, { QStringLiteral("refreshToken"), tokenOf(44, 2) },
        { QStringLiteral("refreshTokenExpireInSeconds"), 2'592'000 }, { QStringLiteral("loggedIntoUserId"), 7 },
        { QStringLiteral("loggedIntoTenantId"), 1 } };
    // A hubChars of zero or less leaves encryptedAccessToken out entirely, rather than sending an
    // empty string.
    if (hubChars > 0)
        result.insert(QStringLiteral("encryptedAccessToken"), tokenOf(hubChars, 3));
    // Wrapped in a result envelope with success set to true and serialized compactly.
    return QJsonDocument(QJsonObject { { QStringLiteral("result"), result }, { QStringLiteral("success"), true } })
        .toJson(QJsonDocument::Compact);
}

// What the host's google_sign_in gets from the stand-in Google on the service's port: the browser's
// trip through the authorization endpoint (its redirect read, not followed) and the token exchange.
QJsonObject googleTokensFromStandIn(const QString& baseUrl, const GoogleClientSettings& client)
{
    QNetworkAccessManager network;
    const QString redirect = QStringLiteral("http://127.0.0.1:9");
    // The verifier is 48 'v' bytes in base64url without padding, 64 characters. The challenge is
    // the base64url SHA-256 of that text, PKCE's S256 method, so the token exchange below must
    // send this same verifier.
    const QByteArray verifier
        = QByteArray(48, 'v').toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const QByteArray challenge = QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                     .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), client.clientId);
    query.addQueryItem(QStringLiteral("redirect_uri"), redirect);
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("scope"), QStringLiteral("openid email profile"));
    query.addQueryItem(QStringLiteral("code_challenge"), QString::fromLatin1(challenge));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    query.addQueryItem(QStringLiteral("state"), QStringLiteral("st"));
    QUrl auth(baseUrl + QStringLiteral("/google/auth"));
    auth.setQuery(query);
    QNetworkRequest authRequest(auth);
    // The manual redirect policy stops the reply at the authorization endpoint's redirect, so its
    // Location header, which carries the code, can be read instead of followed.
    authRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Runs a local event loop until the reply finishes, which makes each request synchronous for
    // the caller; the reply is only scheduled for deletion and is still read after wait returns.
    const auto wait = [](QNetworkReply* reply) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        reply->deleteLater();
    };
    QNetworkReply* authReply = network.get(authRequest);
    wait(authReply);
    // The code comes from the query of the Location header's URL; a missing header yields an empty
    // URL and so an empty code.
    const QUrl back(QString::fromUtf8(authReply->rawHeader("Location")));
    const QString code = QUrlQuery(back).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    // An empty object tells the caller that no token was issued; the caller's check on
    // access_token then fails with its own message.
    if (code.isEmpty())
        return {};

    // Values are percent-encoded for the form body; the verifier is appended as it is, since
    // base64url text needs no encoding.
    const auto form = [](const QString& v) { return QUrl::toPercentEncoding(v); };
    const QByteArray body = "code=" + form(code) + "&client_id=" + form(client.clientId)
        + "&client_secret=" + form(client.clientSecret) + "&redirect_uri=" + form(redirect)
        + "&grant_type=authorization_code&code_verifier=" + verifier;
    QNetworkRequest tokenRequest(QUrl(baseUrl + QStringLiteral("/google/token")));
    tokenRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
    QNetworkReply* tokenReply = network.post(tokenRequest, body);
    wait(tokenReply);
    return QJsonDocument::fromJson(tokenReply->readAll()).object();
}

// The log's lines while it lives; a test that fails half-way still gives standard error back.
struct LogCapture {
    QStringList lines;
    // Default member initializers run in declaration order, so lines exists before the sink that
    // appends to it is installed; the sink that was replaced is kept here and restored by the
    // destructor.
    Log::Sink previous = Log::setSink([this](Log::Level, const QString& line) { lines << line; });
    ~LogCapture() { Log::setSink(previous); }
    // Counts the lines that contain text as a case-sensitive substring, so a message logged with
    // extra detail still counts.
    [[nodiscard]] qsizetype count(const QString& text) const { return lines.filter(text).size(); }
};

QString base64Url(const QByteArray& bytes)
{
    // Base64url with the trailing '=' removed, the form used for ID tokens here;
    // idTokenClaims_data builds its one padded row separately.
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

// Qt Test runs the private slots in declaration order, with initTestCase first; a slot whose name
// ends in _data supplies the rows for the slot of the same name.
class TestSessionAndFetch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_server = std::make_unique<test::DevServerProcess>();
        QVERIFY2(m_server->isStarted(), "the stand-in service did not start");
    }

    void restore_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("failGet");
        QTest::addColumn<bool>("getHangs");
        QTest::addColumn<int>("status");
        // secretKept says whether the saved session is still in the secret store after restore;
        // errorLogged says whether "Failed to restore session" is logged once.
        QTest::addColumn<bool>("secretKept");
        QTest::addColumn<bool>("errorLogged");
        // now is read once, so every row's expiries are relative to the same instant.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // %1 takes the access expiry and %2 the refresh expiry, in that order, through the chained
        // arg calls.
        const QString valid = QStringLiteral(
            R"({"accessToken":"planted-access-token","refreshToken":"planted-refresh-token","accessTokenExpiresAt":%1,)"
            R"("refreshTokenExpiresAt":%2,"userId":1,"emailAddress":"x@y"})");
        QTest::newRow("nothing saved") << QString() << QString() << false << int(SessionStatus::LoggedOut) << false
                                       << false;
        // An expired refresh token makes the session unusable: restore ends LoggedOut and removes
        // the saved secret, without logging an error.
        QTest::newRow("refresh token expired")
            << valid.arg(now).arg(now - 1000) << QString() << false << int(SessionStatus::LoggedOut) << false << false;
        QTest::newRow("access expired, refresh valid") << valid.arg(now - 3'600'000).arg(now + 3'600'000) << QString()
                                                       << false << int(SessionStatus::LoggedIn) << true << false;
        // Without refreshTokenExpiresAt the session is kept, even though its access token expired
        // long ago.
        QTest::newRow("no refresh expiry known") << QStringLiteral(
            R"({"accessToken":"planted-access-token","accessTokenExpiresAt":1,"userId":1,"emailAddress":"e"})")
                                                 << QString() << false << int(SessionStatus::LoggedIn) << true << false;
        // Saved data that is unreadable or can't be reached also ends LoggedOut, but the secret is
        // left in place and the failure is logged.
        QTest::newRow("not JSON") << QStringLiteral("{broken") << QString() << false << int(SessionStatus::LoggedOut)
                                  << true << true;
        QTest::newRow("secret unreadable")
            << QStringLiteral("{}") << QStringLiteral("Platform secure storage failure: x") << false
            << int(SessionStatus::LoggedOut) << true << true;
        // getHangs makes secret_get never answer; restore is still expected to end LoggedOut, and
        // the held read is rejected when the fixture's SecretHost is destroyed.
        QTest::newRow("store never answers") << valid.arg(now).arg(now + 3'600'000) << QString() << true
                                             << int(SessionStatus::LoggedOut) << true << true;
    }
    void restore()
    {
        QFETCH(QString, saved);
        QFETCH(QString, failGet);
        QFETCH(bool, getHangs);
        QFETCH(int, status);
        QFETCH(bool, secretKept);
        QFETCH(bool, errorLogged);
        Fixture f(m_server->baseUrl());
        // A null saved value, as in the "nothing saved" row, plants nothing, so secret_get answers
        // null.
        if (!saved.isNull())
            f.host.secrets.insert(QStringLiteral("session"), saved);
        f.host.failGetWith = failGet;
        f.host.getHangs = getHangs;
        QStringList lines;
        // The sink captures lines by reference; it is swapped back right after the await, before
        // any QCOMPARE can return from the test and leave it pointing at a dead local.
        const auto previous = Log::setSink([&](Log::Level, const QString& line) { lines << line; });
        QSignalSpy changes(&f.store, &SessionStore::stateChanged);
        // A new store starts out Loading, and session() refuses to hand out a session in that
        // state, throwing a ClientError.
        QCOMPARE(f.store.state().status, SessionStatus::Loading);
        try {
            (void)f.store.session();
            QFAIL("a session while loading");
        } catch (const ClientError& e) {
            QCOMPARE(e.message(), QStringLiteral("useSession called while not logged in"));
        }
        // A ten-second ceiling for the await; the hanging-store row needs restore to end well
        // inside it.
        test::await(f.store.restore(), 10'000);
        Log::setSink(previous);
        QCOMPARE(int(f.store.state().status), status);
        // Exactly one stateChanged emission per restore, in every row, the LoggedOut outcomes
        // included.
        QCOMPARE(changes.size(), 1);
        QCOMPARE(f.host.secrets.contains(QStringLiteral("session")), secretKept);
        QCOMPARE(lines.filter(QStringLiteral("Failed to restore session")).size(), errorLogged ? 1 : 0);
    }

    void passwordSignIn()
    {
        Fixture f(m_server->baseUrl());
        // The email has spaces around it; both the session and the request body must carry it
        // trimmed.
        f.signIn(QStringLiteral("  ada@dorvik.test  "));
        QCOMPARE(f.store.state().status, SessionStatus::LoggedIn);
        const Session s = *f.store.state().session;
        QCOMPARE(s.emailAddress, QStringLiteral("ada@dorvik.test"));
        QVERIFY(!s.accessToken.isEmpty());
        QVERIFY(s.userId > 0);
        QVERIFY(s.accessTokenExpiresAt > f.clock.nowMs());
        // Saved before the state changed, with the members in their fixed order.
        const QString saved = f.host.secrets.value(QStringLiteral("session"));
        // The serialized text must start with accessToken as its first member and must parse back
        // into an equal session.
        QVERIFY(saved.startsWith(QLatin1StringView(R"({"accessToken":)")));
        QCOMPARE(Session::fromJson(saved.toUtf8()), s);
        // The first request through the counting transport is the sign-in itself; its JSON body
        // holds the trimmed email.
        const QJsonObject body = QJsonDocument::fromJson(*f.counting.sent.first().body).object();
        QCOMPARE(body.value(QLatin1StringView("emailAddress")).toString(), QStringLiteral("ada@dorvik.test"));

        // Sign-out returns the store to LoggedOut and deletes the saved secret.
        test::await(f.store.signOut());
        QCOMPARE(f.store.state().status, SessionStatus::LoggedOut);
        QVERIFY(!f.host.secrets.contains(QStringLiteral("session")));
    }

    void signInRefusals()
    {
        Fixture f(m_server->baseUrl());
        // failureOf hands back the coroutine's exception instead of throwing it; a null pointer
        // here would mean the wrong password was accepted.
        std::exception_ptr wrong
            = test::failureOf(f.store.signInWithPassword(QStringLiteral("ada@dorvik.test"), QStringLiteral("nope")));
        QVERIFY(wrong);
        // errorText's second argument is the text used when the error gives none; the
        // wrong-password message must be its own, and not the generic server error.
        QVERIFY(!errorText(wrong, QStringLiteral("fb")).isEmpty());
        QVERIFY(errorText(wrong, QStringLiteral("fb")) != QStringLiteral("An unexpected server error occurred."));
        std::exception_ptr twoFactor = test::failureOf(
            f.store.signInWithPassword(QStringLiteral("otp@dorvik.test"), test::DevServerProcess::seedPassword()));
        QCOMPARE(errorText(twoFactor, QStringLiteral("fb")),
            QStringLiteral(
                "This account requires two-factor verification, which isn't supported in the desktop app yet. "
                "Please sign in on the web."));
        // Neither refusal changes state: the store was never restored, so it stays Loading, and
        // nothing was saved.
        QCOMPARE(f.store.state().status, SessionStatus::Loading);
        QVERIFY(f.host.secrets.isEmpty());
    }

    // The session goes through the host's secret commands with their limits. A refusal fails the
    // sign-in with the host's text (an error object, so the sign-in screen shows it) and is logged.
    void signInSaveFailures_data()
    {
        QTest::addColumn<int>("accessChars");
        QTest::addColumn<int>("hubChars");
        QTest::addColumn<bool>("storeAbsent");
        QTest::addColumn<QString>("failure"); // empty: signed in and saved
        // The platform backend's refusal text for an oversized value; the failing row must surface
        // it word for word.
        const QString tooLong
            = QStringLiteral("Attribute 'password encoded as UTF-16' is longer than platform limit of 65536 chars");
        QTest::newRow("1 KB access token, no hub token") << 1024 << 0 << false << QString();
        QTest::newRow("1 KB access token and its hub token") << 1024 << 1400 << false << QString();
        QTest::newRow("3 KB access token and its hub token (a 6 KB session)") << 3072 << 2900 << false << QString();
        // Tokens large enough that the platform backend refuses to store the session.
        QTest::newRow("tokens beyond any session (64 KiB of UTF-16)") << 20'000 << 14'000 << false << tooLong;
        // FakeSecretBackend stands for a machine with no secret store; its unavailableText is the
        // expected failure.
        QTest::newRow("no secret store") << 64 << 64 << true << FakeSecretBackend::unavailableText();
    }
    void signInSaveFailures()
    {
        QFETCH(int, accessChars);
        QFETCH(int, hubChars);
        QFETCH(bool, storeAbsent);
        QFETCH(QString, failure);
        // A scripted server that answers every request with the same sign-in answer, so the token
        // lengths are under the row's control.
        test::ScriptedHttpServer server;
        server.always({ 200, signInAnswer(accessChars, hubChars) });
        // The platform's real backend, except in the absent-store row, so the size limits are the
        // ones the platform enforces.
        const std::unique_ptr<SecretBackend> backend
            = storeAbsent ? std::make_unique<FakeSecretBackend>() : createSecretBackend();
        HostBridge bridge;
        registerSecretCommands(bridge, *backend);
        HostApi host(bridge);
        // The real backend keeps entries between rows, so any session left by an earlier row is
        // removed first; a failed removal is ignored.
        SecretStore secrets(host);
        (void)test::failureOf(secrets.remove(QStringLiteral("session"))); // left by an earlier row
        QNetworkAccessManager network;
        // This store uses the plain transport and Clock::system() directly, outside any Fixture.
        NetworkTransport plain(network, std::chrono::seconds(10));
        SessionStore store(
            secrets, plain, [&] { return server.baseUrl(); }, Clock::system());

        QStringList lines;
        const auto previous = Log::setSink([&](Log::Level, const QString& line) { lines << line; });
        const std::exception_ptr error
            = test::failureOf(store.signInWithPassword(QStringLiteral("ada@dorvik.test"), QStringLiteral("pw")));
        Log::setSink(previous);
        // Success rows: the saved secret must equal the session's own JSON, and the row signs out
        // so the next row starts clean.
        if (failure.isEmpty()) {
            QVERIFY(!error);
            QCOMPARE(store.state().status, SessionStatus::LoggedIn);
            QCOMPARE(store.state().session->accessToken.size(), accessChars);
            QCOMPARE(test::await(secrets.get(QStringLiteral("session"))),
                std::optional<QString>(QString::fromUtf8(store.session().toJson())));
            test::await(store.signOut());
            return;
        }
        QVERIFY(error);
        // A failing row surfaces the backend's text unchanged, and logs it exactly once at error
        // level.
        QCOMPARE(errorText(error, QStringLiteral("Sign-in failed. Check your details.")), failure);
        QVERIFY(store.state().status != SessionStatus::LoggedIn);
        QCOMPARE(lines.filter(failure).size(), 1);
        QVERIFY2(
            lines.filter(failure).first().startsWith(QLatin1StringView("[ui:error] ")), qPrintable(lines.join('\n')));
        // With a real backend, nothing may be left saved after the refused write.
        if (!storeAbsent)
            QCOMPARE(test::await(secrets.get(QStringLiteral("session"))), std::optional<QString>());
    }

    // A refresh whose answer comes after a sign-out or another sign-in changes nothing: its waiters get
    // nothing at once, and the late answer neither saves nor signs anybody in or out.
    // The claims of an ID token, read as Google writes them: base64url without padding, UTF-8 JSON.
    void idTokenClaims_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("email"); // the identity's e-mail, or the failure's text
        QTest::addColumn<bool>("read");
        // Wraps the claims as the middle part of a three-part token, with placeholder header and
        // signature parts.
        const auto token = [](const QByteArray& claims) -> QString {
            return QStringLiteral("h.") + base64Url(claims) + QStringLiteral(".s");
        };
        // Three lengths of claims, so the text needs no, two and one padding characters.
        QTest::newRow("no padding") << token(R"({"sub":"1","email":"a@b.cd"})") << QStringLiteral("a@b.cd") << true;
        QTest::newRow("two missing") << token(R"({"sub":"1","email":"ab@b.cd"})") << QStringLiteral("ab@b.cd") << true;
        QTest::newRow("one missing") << token(R"({"sub":"1","email":"abc@b.cd"})") << QStringLiteral("abc@b.cd")
                                     << true;
        // Standard base64url with the '=' padding kept; the reader is expected to accept padding
        // too.
        QTest::newRow("padding kept") << QString(QStringLiteral("h.")
            + QString::fromLatin1(
                QByteArray(R"({"sub":"1","email":"ab@b.cd"})").toBase64(QByteArray::Base64UrlEncoding))
            + QStringLiteral(".s")) << QStringLiteral("ab@b.cd")
                                      << true;
        QTest::newRow("non-ASCII, - and _ in the text")
            << token(QStringLiteral(u"{\"sub\":\"1\",\"email\":\"jürgen@dorvik.test\",\"n\":\"?\?>>>\"}").toUtf8())
            << QStringLiteral(u"jürgen@dorvik.test") << true;
        QTest::newRow("no second part") << QStringLiteral("onlyonepart")
                                        << QStringLiteral("The ID token's claims are not JSON") << false;
        // '+' belongs to the standard alphabet, not to base64url, so decoding fails.
        QTest::newRow("standard alphabet")
            << QStringLiteral("h.e30+.s") << QStringLiteral("The ID token is not valid base64url.") << false;
        // Five characters leave one over a group of four, a length no base64 text can have, so
        // this fails the same way.
        QTest::newRow("impossible length")
            << QStringLiteral("h.e30ab.s") << QStringLiteral("The ID token is not valid base64url.") << false;
        // Decoding succeeds, but the bytes include 0xff, which never occurs in UTF-8.
        QTest::newRow("not UTF-8") << token("{\"sub\":\"\xff\"}")
                                   << QStringLiteral("The ID token's claims are not valid UTF-8.") << false;
        QTest::newRow("an array") << token("[1]") << QStringLiteral("The ID token's claims are not a JSON object.")
                                  << false;
        // A numeric sub is not accepted as an identity, even though the email is present.
        QTest::newRow("sub a number") << token(R"({"sub":1,"email":"a@b.cd"})")
                                      << QStringLiteral("Google sign-in returned no identity.") << false;
    }
    void idTokenClaims()
    {
        QFETCH(QString, token);
        QFETCH(QString, email);
        QFETCH(bool, read);
        // Guards the row itself: its encoded claims must contain both '-' and '_', the two
        // characters base64url swaps in, or the row would not test them.
        if (QTest::currentDataTag() == QLatin1String("non-ASCII, - and _ in the text"))
            QVERIFY(token.contains(QLatin1Char('-')) && token.contains(QLatin1Char('_')));
        // Success rows must not throw and must give subject "1"; failure rows must throw a
        // ClientError whose message starts with the expected text.
        try {
            const GoogleIdentity identity = GoogleIdentity::fromIdToken(token);
            QVERIFY(read);
            QCOMPARE(identity.email, email);
            QCOMPARE(identity.subject, QStringLiteral("1"));
        } catch (const ClientError& e) {
            QVERIFY2(!read, qPrintable(e.message()));
            QVERIFY2(e.message().startsWith(email), qPrintable(e.message()));
        }
    }

    // Against the service and its stand-in Google: the access token Google issued and the identity's
    // subject sign in as the user with the identity's e-mail; a subject Google did not give that token
    // to is refused by the service; and an answer that comes after another sign-in changes nothing.
    void googleSignInAgainstTheService()
    {
        const GoogleClientSettings client { QStringLiteral("dorvik-test.apps.googleusercontent.test"),
            QStringLiteral("GOCSPX-test") };
        Fixture f(m_server->baseUrl());
        QJsonObject tokens;
        QList<QJsonObject> calls;
        // Stands in for the host's browser flow: it records each call's arguments and answers with
        // tokens. tokens is captured by reference, so a later reassignment changes what the next
        // call returns.
        f.host.bridge.registerCommand(QStringLiteral("google_sign_in"), [&](const CommandArgs& a) {
            calls.append(a.raw());
            return QJsonValue(tokens);
        });
        tokens = googleTokensFromStandIn(f.baseUrl, client);
        QVERIFY2(tokens.value(QStringLiteral("access_token")).isString(), "the stand-in Google issued no token");
        const GoogleIdentity identity
            = GoogleIdentity::fromIdToken(tokens.value(QStringLiteral("id_token")).toString());
        QCOMPARE(identity.email, QStringLiteral(u"jürgen@dorvik.test"));

        // The sign-in must report true after calling the host command exactly once.
        QVERIFY(test::await(f.store.signInWithGoogle(f.hostApi, client)));
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().value(QStringLiteral("clientId")).toString(), client.clientId);
        QCOMPARE(calls.first().value(QStringLiteral("clientSecret")).toString(), client.clientSecret);
        QCOMPARE(f.store.state().status, SessionStatus::LoggedIn);
        QCOMPARE(f.store.state().session->emailAddress, QStringLiteral(u"jürgen@dorvik.test"));
        const qint64 juergen = f.store.state().session->userId;
        QVERIFY(juergen > 0);
        const std::optional<QString> saved = test::await(f.secrets.get(QStringLiteral("session")));
        QVERIFY(saved && saved->contains(QStringLiteral(u"\"emailAddress\":\"jürgen@dorvik.test\"")));
        // The session works: its token reaches an application route.
        QVERIFY(test::await(f.cache.tags()->getMyTags()).has_value());

        // Another subject with Google's token for jürgen: the service does not take the caller's word.
        QJsonObject forged = tokens;
        // Claims for another subject and email, put into a new id_token while Google's
        // access_token for jürgen is kept.
        const QByteArray otherClaims
            = QJsonDocument(QJsonObject { { QStringLiteral("sub"), QStringLiteral("google-ada") },
                                { QStringLiteral("email"), QStringLiteral("ada@dorvik.test") } })
                  .toJson(QJsonDocument::Compact);
        forged.insert(
            QStringLiteral("id_token"), QString(QStringLiteral("h.") + base64Url(otherClaims) + QStringLiteral(".s")));
        tokens = forged;
        // A second fixture, so the refused sign-in starts from a store nobody has signed in to.
        Fixture other(m_server->baseUrl());
        other.host.bridge.registerCommand(
            QStringLiteral("google_sign_in"), [&](const CommandArgs&) { return QJsonValue(tokens); });
        // The refusal arrives as an ApiException carrying the service's message.
        try {
            test::await(other.store.signInWithGoogle(other.hostApi, client));
            QFAIL("a forged identity signed in");
        } catch (const ApiException& e) {
            QCOMPARE(
                errorText(std::current_exception(), QString()), QStringLiteral("Could not validate external user"));
        }
        // A refused Google sign-in leaves the new store Loading, not LoggedOut.
        QCOMPARE(other.store.state().status, SessionStatus::Loading);

        // The service's answer is held while ada signs in with her password: it changes nothing.
        tokens = googleTokensFromStandIn(f.baseUrl, client);
        // Holds the next ExternalAuthenticate request in the recorder, so the Google sign-in
        // stalls once that request is sent.
        other.recorder.holdNext(QStringLiteral("TokenAuth/ExternalAuthenticate"));
        auto late = other.store.signInWithGoogle(other.hostApi, client);
        // Polls until the request is actually held before signing in by password.
        QTRY_COMPARE(other.recorder.heldCount(), 1);
        other.signIn(QStringLiteral("ada@dorvik.test"));
        const SessionState ada = other.store.state();
        other.recorder.release();
        // Released late, the Google sign-in reports false and leaves ada's session in place, both
        // in memory and in the secret store.
        QCOMPARE(test::await(std::move(late)), false);
        QCOMPARE(other.store.state().session, ada.session);
        QCOMPARE(test::await(other.secrets.get(QStringLiteral("session"))),
            std::optional<QString>(QString::fromUtf8(ada.session->toJson())));
    }

    void refreshOutlivedBySignOutOrSignIn_data()
    {
        // refreshFails swaps in a refresh token the service refuses, so the late answer is a
        // failure rather than new tokens.
        QTest::addColumn<bool>("refreshFails");
        QTest::addColumn<QString>("signedInMeanwhile"); // empty: signed out meanwhile
        QTest::newRow("sign out while the refresh is held") << false << QString();
        QTest::newRow("grace signs in while ada's refresh is held") << false << QStringLiteral("grace@dorvik.test");
        QTest::newRow("held refresh fails after grace signed in") << true << QStringLiteral("grace@dorvik.test");
    }
    void refreshOutlivedBySignOutOrSignIn()
    {
        QFETCH(bool, refreshFails);
        QFETCH(QString, signedInMeanwhile);
        Fixture f(m_server->baseUrl());
        f.signIn();
        // The bogus refresh token is saved and restored, so the store holds it when the refresh
        // below runs.
        if (refreshFails) {
            Session s = *f.store.state().session;
            s.refreshToken = QStringLiteral("not-a-real-token");
            f.host.secrets.insert(QStringLiteral("session"), QString::fromUtf8(s.toJson()));
            test::await(f.store.restore());
        }
        QStringList lines;
        const auto previous = Log::setSink([&](Log::Level, const QString& line) { lines << line; });
        f.recorder.holdNext(QStringLiteral("TokenAuth/RefreshToken"));
        // forcedRefresh refreshes whatever the clock says; its request is held until release.
        auto pending = f.store.forcedRefresh();
        QTRY_COMPARE(f.recorder.heldCount(), 1);
        if (signedInMeanwhile.isEmpty())
            test::await(f.store.signOut());
        else
            f.signIn(signedInMeanwhile);
        // Signing out or in settles the pending refresh at once, before its answer has arrived.
        QVERIFY(pending.isReady());
        const SessionState expected = f.store.state();

        f.recorder.release();
        // Waits until the held request has finished, so its late answer has been handled before
        // the checks.
        QTRY_COMPARE(f.recorder.inFlight(), 0);
        // Goes to the host after anything the late refresh still sends there.
        const std::optional<QString> saved = test::await(f.secrets.get(QStringLiteral("session")));
        Log::setSink(previous);
        QCOMPARE(f.store.state().status, expected.status);
        QCOMPARE(f.store.state().session, expected.session);
        if (signedInMeanwhile.isEmpty()) {
            QCOMPARE(expected.status, SessionStatus::LoggedOut);
            QCOMPARE(saved, std::optional<QString>());
        } else {
            QCOMPARE(expected.session->emailAddress, signedInMeanwhile);
            QCOMPARE(saved, std::optional<QString>(QString::fromUtf8(expected.session->toJson())));
        }
        // Even the failing late refresh must not log a sign-out.
        QCOMPARE(lines.filter(QStringLiteral("logging out")).size(), 0);
        // The outdated refresh gives its waiter no session.
        QCOMPARE(test::await(std::move(pending)), std::optional<Session>());
    }

    void tokenIsRefreshedWithinTheMargin_data()
    {
        QTest::addColumn<qint64>("expiresInMs");
        QTest::addColumn<int>("refreshes");
        // The rows bracket the store's margin: with 59 s left the token is refreshed before the
        // request, and with 61 s left it is sent as it is.
        QTest::newRow("59 s left: refreshed first") << qint64(59'000) << 1;
        QTest::newRow("61 s left: used as it is") << qint64(61'000) << 0;
    }
    void tokenIsRefreshedWithinTheMargin()
    {
        QFETCH(qint64, expiresInMs);
        QFETCH(int, refreshes);
        Fixture f(m_server->baseUrl());
        f.signIn();
        const Session before = *f.store.state().session;
        // Sets the clock expiresInMs before the access token's expiry, e.g. 59 000 ms before it.
        f.clock.setNowMs(before.accessTokenExpiresAt - expiresInMs);
        const auto client = f.cache.tags();
        QVERIFY(test::await(client->getMyTags()).has_value());
        QCOMPARE(f.refreshes(), refreshes);
        const Session after = *f.store.state().session;
        // A refresh replaces only the access token; the refresh token and its expiry stay the
        // same.
        QCOMPARE(after.refreshToken, before.refreshToken);
        QCOMPARE(after.refreshTokenExpiresAt, before.refreshTokenExpiresAt);
        QCOMPARE(after.accessToken != before.accessToken, refreshes == 1);
    }

    void concurrent401sShareOneRefresh()
    {
        // Access tokens the service has let expire, while our clock thinks they are fresh. Every
        // answer takes 100 ms, so the second 401 arrives while the first one's refresh runs.
        test::DevServerProcess shortLived({ QStringLiteral("--access-token-lifetime"), QStringLiteral("1"),
            QStringLiteral("--latency-ms"), QStringLiteral("100") });
        QVERIFY(shortLived.isStarted());
        Fixture f(shortLived.baseUrl());
        f.signIn();
        // One hour before expiry by the store's clock, so no refresh happens before the requests
        // are sent and only the 401s can trigger one.
        f.clock.setNowMs(f.store.state().session->accessTokenExpiresAt - 3'600'000);
        // Moves only the service's own token clock, past the lifetime it was started with, so the
        // service now rejects the tokens it issued.
        QVERIFY(shortLived.advanceTokenClock(2));
        const auto tags = f.cache.tags();
        const auto projects = f.cache.projects();
        QStringList lines;
        const auto previous = Log::setSink([&](Log::Level, const QString& line) { lines << line; });
        // Both requests start before either is awaited, so they are in flight together.
        auto a = tags->getMyTags();
        auto b = projects->getMyAssignedProjects();
        QVERIFY(test::await(std::move(a)).has_value());
        QVERIFY(test::await(std::move(b)).has_value());
        Log::setSink(previous);
        // Two 401s, one shared refresh, and each route called twice: once for the first attempt
        // and once for its single retry.
        QCOMPARE(f.refreshes(), 1);
        QCOMPARE(f.counting.counts.value("/api/services/app/Tags/GetMyTags"), 2);
        QCOMPARE(f.counting.counts.value("/api/services/app/Projects/GetMyAssignedProjects"), 2);
        QCOMPARE(lines.filter(QStringLiteral("401 from API; forcing token refresh and retrying once")).size(), 2);
        QCOMPARE(f.store.state().status, SessionStatus::LoggedIn);
    }

    void failedRefreshSignsOut()
    {
        Fixture f(m_server->baseUrl());
        f.signIn();
        Session s = *f.store.state().session;
        // A refresh token the service will refuse, saved and then restored into the store.
        s.refreshToken = QStringLiteral("not-a-real-token");
        f.host.secrets.insert(QStringLiteral("session"), QString::fromUtf8(s.toJson()));
        test::await(f.store.restore());
        // The clock sits at the access token's expiry, so the request refreshes first.
        f.clock.setNowMs(s.accessTokenExpiresAt);
        QStringList lines;
        const auto previous = Log::setSink([&](Log::Level, const QString& line) { lines << line; });
        const auto tags = f.cache.tags();
        const std::exception_ptr error = test::failureOf(tags->getMyTags());
        Log::setSink(previous);
        QVERIFY(error);
        QCOMPARE(f.store.state().status, SessionStatus::LoggedOut);
        // A refused refresh signs out, removes the saved session and logs the sign-out once.
        QVERIFY(!f.host.secrets.contains(QStringLiteral("session")));
        QCOMPARE(lines.filter(QStringLiteral("Token refresh failed; logging out")).size(), 1);
    }

    // A refresh that fails for want of the service (no answer, or a server error) keeps the session:
    // the request that needed it fails as a network failure, and the next one once the service is
    // back refreshes and goes through. The service refusing the refresh token still signs out.
    void refreshFailures_data()
    {
        QTest::addColumn<QString>("fault"); // "500", "unreachable" or "refused", met by the refresh
        QTest::addColumn<bool>("after401"); // the forced refresh after a 401, else the one before a request
        QTest::newRow("refresh answered 500") << QStringLiteral("500") << false;
        QTest::newRow("service gone during the refresh") << QStringLiteral("unreachable") << false;
        QTest::newRow("401, then the refresh answered 500") << QStringLiteral("500") << true;
        QTest::newRow("401, then the service gone") << QStringLiteral("unreachable") << true;
        QTest::newRow("401, then the refresh token refused") << QStringLiteral("refused") << true;
    }
    void refreshFailures()
    {
        QFETCH(QString, fault);
        QFETCH(bool, after401);
        QTemporaryDir dir;
        // The service keeps its data in this file, so a process restarted on the same file and
        // port can carry on with the same session.
        const QString database = dir.filePath(QStringLiteral("service.db"));
        auto server = std::make_unique<test::DevServerProcess>(QStringList(), database);
        QVERIFY(server->isStarted());
        // Port kept so the service can be restarted at the same address after an unreachable row
        // has killed it.
        const QString port = QString::number(server->port());
        Fixture f(server->baseUrl());
        f.signIn();
        Session s = *f.store.state().session;
        if (fault == QLatin1String("refused"))
            s.refreshToken = QStringLiteral("not-a-real-token");
        // after401 plants an access token that the store's clock calls fresh but the service does
        // not know, so a 401 forces the refresh; otherwise the clock at expiry makes the store
        // refresh before the request.
        if (after401)
            s.accessToken = QStringLiteral("not-a-real-access-token"); // fresh by our clock, unknown to the service
        else
            f.clock.setNowMs(s.accessTokenExpiresAt);
        const QString saved = QString::fromUtf8(s.toJson());
        f.host.secrets.insert(QStringLiteral("session"), saved);
        test::await(f.store.restore());
        QCOMPARE(f.store.state().session, std::optional<Session>(s));

        bool faultMet = false;
        // Acts only on the first refresh request: std::exchange sets faultMet and returns its old
        // value, so later refreshes pass untouched.
        f.counting.beforeSend = [&](const QByteArray& path) {
            if (path != "/api/TokenAuth/RefreshToken" || std::exchange(faultMet, true))
                return;
            // unreachable kills the service just before the refresh goes out, and 500 makes the
            // service fail one refresh with a server error; refused needs nothing here, since the
            // bogus token does it.
            if (fault == QLatin1String("unreachable"))
                server->kill();
            else if (fault == QLatin1String("500"))
                QVERIFY(test::DevServerProcess::changeFaults(
                    server->baseUrl(), QStringLiteral("fail-route=/api/TokenAuth/RefreshToken&count=1")));
        };
        // Captures the log until the test ends and restores the sink even on an early return.
        LogCapture log;
        const auto tags = f.cache.tags();
        const std::exception_ptr error = test::failureOf(tags->getMyTags());
        QVERIFY(faultMet);
        QVERIFY(error);
        if (fault == QLatin1String("refused")) {
            QCOMPARE(f.store.state().status, SessionStatus::LoggedOut);
            QVERIFY(!f.host.secrets.contains(QStringLiteral("session")));
            QCOMPARE(log.count(QStringLiteral("Token refresh failed; logging out")), 1);
            return;
        }
        // A service fault surfaces as a network error, and the store state, the session and its
        // saved copy all stay as restored.
        QVERIFY2(isNetworkError(error), qPrintable(errorText(error, QStringLiteral("not an error object"))));
        QCOMPARE(f.store.state().status, SessionStatus::LoggedIn);
        QCOMPARE(f.store.state().session, std::optional<Session>(s));
        QCOMPARE(f.host.secrets.value(QStringLiteral("session")), saved);
        QCOMPARE(log.count(QStringLiteral("logging out")), 0);
        QCOMPARE(log.count(QStringLiteral("Token refresh failed; keeping the session")), 1);

        // The service is back: the next request refreshes first and goes through.
        if (!server->isRunning()) {
            // Restarted with the recorded port and database, so the baseUrl the fixture still
            // holds points at it again.
            server = std::make_unique<test::DevServerProcess>(QStringList { QStringLiteral("--port"), port }, database);
            QVERIFY(server->isStarted());
        }
        QVERIFY(test::await(tags->getMyTags()).has_value());
        // Two refreshes: the failed one, and the one the next request makes first.
        QCOMPARE(f.refreshes(), 2);
        QCOMPARE(f.store.state().status, SessionStatus::LoggedIn);
        QVERIFY(f.store.state().session->accessToken != s.accessToken);
        QCOMPARE(f.store.state().session->refreshToken, s.refreshToken);
        QCOMPARE(f.host.secrets.value(QStringLiteral("session")), QString::fromUtf8(f.store.state().session->toJson()));
        QCOMPARE(log.count(QStringLiteral("logging out")), 0);
    }

    void headersAndClientCache()
    {
        // Two scripted servers that both answer with an empty result, to see which one a client
        // talks to.
        test::ScriptedHttpServer first, second;
        first.always({ 200, R"({"result":[]})" });
        second.always({ 200, R"({"result":[]})" });
        Fixture f(first.baseUrl());
        // A hand-built session with no refresh token and no tenant, planted and restored through
        // the secret store.
        Session s;
        s.accessToken = QStringLiteral("tok");
        s.accessTokenExpiresAt = f.clock.nowMs() + 3'600'000;
        s.userId = 5;
        s.emailAddress = QStringLiteral("e");
        f.host.secrets.insert(QStringLiteral("session"), QString::fromUtf8(s.toJson()));
        test::await(f.store.restore());

        test::await(f.cache.tags()->getMyTags());
        // The access token goes in a Bearer header, and no Abp.TenantId header is sent while there
        // is no tenant.
        QCOMPARE(first.requests().last().header("Authorization"), QByteArray("Bearer tok"));
        QVERIFY(first.requests().last().header("Abp.TenantId").isEmpty());

        f.baseUrl = second.baseUrl();
        test::await(f.cache.tags()->getMyTags());
        // The client cached before baseUrl changed still goes to the first server; after clear(),
        // the next tags() builds a client that reads the new address.
        QCOMPARE(first.requests().size(), 2); // the cached client keeps its address
        f.cache.clear();
        test::await(f.cache.tags()->getMyTags());
        QCOMPARE(second.requests().size(), 1);

        // A tenant is sent; a 401 while signed out is not retried.
        s.tenantId = 3;
        // Restoring again replaces the session with one that carries tenant 3.
        f.host.secrets.insert(QStringLiteral("session"), QString::fromUtf8(s.toJson()));
        test::await(f.store.restore());
        test::await(f.cache.tags()->getMyTags());
        QCOMPARE(second.requests().last().header("Abp.TenantId"), QByteArray("3"));
        test::await(f.store.signOut());
        // While signed out, a 401 fails the request; the request went without an Authorization
        // header and caused no refresh.
        second.always({ 401, R"({"error":{"message":"Unauthorized"},"unAuthorizedRequest":true})" });
        QVERIFY(test::failureOf(f.cache.tags()->getMyTags()));
        QVERIFY(second.requests().last().header("Authorization").isEmpty());
        QCOMPARE(f.refreshes(), 0);
    }

    void tokensNeverReachTheLog()
    {
        // Short-lived tokens, so the run includes a 401 and a refresh and every kind of token gets
        // issued.
        test::DevServerProcess shortLived({ QStringLiteral("--access-token-lifetime"), QStringLiteral("1") });
        Fixture f(shortLived.baseUrl());
        QStringList lines;
        const auto previous = Log::setSink([&](Log::Level, const QString& line) { lines << line; });
        f.signIn();
        const Session first = *f.store.state().session;
        QVERIFY(shortLived.advanceTokenClock(2));
        test::await(f.cache.tags()->getMyTags()); // 401, refresh, retry
        const Session second = *f.store.state().session;
        test::await(f.store.signOut());
        Log::setSink(previous);
        QVERIFY(!lines.isEmpty());
        // Each access, refresh and hub token issued during the run must appear in no captured
        // line.
        for (const QString& token : { first.accessToken, *first.refreshToken, second.accessToken,
                 first.encryptedAccessToken.value_or(QStringLiteral("-")),
                 second.encryptedAccessToken.value_or(QStringLiteral("-")) }) {
            for (const QString& line : lines)
                QVERIFY2(!line.contains(token), qPrintable(line));
        }
    }

private:
    // Started by initTestCase and shared for the whole run.
    std::unique_ptr<test::DevServerProcess> m_server;
};

// Runs the tests under a QCoreApplication with no GUI; the .moc include supplies the meta-object
// code for this file's Q_OBJECT class.
QTEST_GUILESS_MAIN(TestSessionAndFetch)
#include "TestSessionAndFetch.moc"
