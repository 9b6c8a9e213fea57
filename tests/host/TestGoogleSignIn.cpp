// `google_sign_in` through the bridge, with a scripted browser: the test plays the browser with raw
// TCP requests to the run's loopback listener, and the token endpoint is either a scripted server
// (for answers no honest endpoint gives) or the stand-in Google of the real devserver.
#include "host/HostBridge.h"
#include "host/google/GoogleEndpoints.h"
#include "host/google/GoogleSignInCommand.h"
#include "host/platform/BrowserOpener.h"
#include "host/platform/DesktopBrowserOpener.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/ScriptedHttpServer.h"
#include "ui/service/GoogleClientSettings.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcessEnvironment>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <optional>

using namespace dorvik;
using test::DevServerProcess;
using test::ScriptedHttpServer;

namespace {

// The three pages, written out in full as the browser must receive them.
QByteArray expectedPage(const QByteArray& message)
{
    // The markup around the message has to match the listener's reply byte for byte, because flow
    // and signsInAtTheStandInGoogle compare whole responses with QCOMPARE.
    const QByteArray body
        = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Dorvik</title></head>"
          "<body style=\"font-family:system-ui;display:grid;place-items:center;height:100vh;margin:0\">"
          "<p>"
        + message + "</p></body></html>";
    // Content-Length uses the byte size of the UTF-8 body, so each multibyte character in a
    // message counts as more than one. "Connection: close" matches visit, which reads until the
    // listener hangs up.
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}
const QByteArray waiting = "Waiting for Google sign-in\xE2\x80\xA6";
// In the rows, this page goes to any callback that has a code, even one whose state does not
// match. The failure shows only in the bridge answer.
const QByteArray signedIn = "Signed in \xE2\x80\x94 you can close this tab and return to Dorvik.";
// In the rows, this page answers a callback that carries an error parameter, even when a code
// comes with it.
const QByteArray canceled = "Sign-in was canceled. You can close this tab.";

const QString clientId = QStringLiteral("123-dorvik desktop+test.apps.googleusercontent.com");
const QString clientSecret = QStringLiteral("GOCSPX-s3cr+t /=");

// Records the address instead of starting a browser; the test then plays the browser itself.
class ScriptedOpener final : public BrowserOpener {
public:
    // The url is recorded even when a failure is set, so browserThatCannotOpen can still read the
    // redirect address. Returning std::nullopt means the browser opened; a string makes the
    // command fail with it.
    std::optional<QString> open(const QUrl& url) override
    {
        urls.append(url);
        return failure;
    }
    // Every address passed to open, in call order; the tests expect exactly one per run.
    QList<QUrl> urls;
    // Left empty, every open succeeds.
    std::optional<QString> failure;
};

// The query parameters of an address in the order written, still encoded.
QList<std::pair<QByteArray, QByteArray>> rawParameters(const QByteArray& query)
{
    // Parameters stay percent-encoded and keep their order, and repeated names stay separate. For
    // example, "a=1&b=x%20y" gives (a, 1) and (b, x%20y).
    QList<std::pair<QByteArray, QByteArray>> pairs;
    for (const QByteArray& part : query.split('&')) {
        const qsizetype eq = part.indexOf('=');
        pairs.append({ part.left(eq), part.mid(eq + 1) });
    }
    return pairs;
}

// Returns the value of the first pair with that name. An absent name gives an empty array, which
// then fails any comparison with a non-empty expected value.
QByteArray rawParameter(const QList<std::pair<QByteArray, QByteArray>>& pairs, const QByteArray& name)
{
    for (const auto& [key, value] : pairs) {
        if (key == name)
            return value;
    }
    return {};
}

// '+' is turned into a space before percent-decoding, so an escaped %2B stays a literal plus. For
// example, "a%2Bb+c" becomes "a%2Bb c" and then "a+b c", the expected code of the repeat row.
QString formDecoded(QByteArray value)
{
    value.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(value));
}

// One browser request on its own connection: everything the listener sent until it closed.
// `target` empty: a connection that sends nothing (as a browser's spare connection); "<still open>"
// comes back if the listener did not drop it within 5 s.
QByteArray visit(quint16 port, const QByteArray& target)
{
    // Each call uses a fresh socket, the way a browser opens a new connection per page.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5'000))
        return "<no connection: " + socket.errorString().toUtf8() + '>';
    // With an empty target nothing is written. The listener must then drop the silent connection
    // itself, within its read limit or at the run's deadline.
    if (!target.isEmpty()) {
        // The target goes out as raw bytes, so the non-UTF-8 row reaches the listener unchanged.
        socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
            + "\r\nUser-Agent: scripted\r\nAccept: text/html\r\n\r\n");
        socket.waitForBytesWritten(5'000);
    }
    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    // Reads in 100 ms slices until the listener closes or 5 s pass, since a page may arrive in
    // several pieces.
    while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 5'000) {
        socket.waitForReadyRead(100);
        received += socket.readAll();
    }
    // Picks up any bytes that arrived together with the close.
    received += socket.readAll();
    // The marker never equals an expected page, so a listener that keeps the connection open fails
    // the caller's comparison.
    if (socket.state() == QAbstractSocket::ConnectedState)
        return "<still open>";
    return received;
}

// The local addresses of the sockets listening on `port`, from the kernel's tables ("0100007F" is
// 127.0.0.1; an IPv6 one is 32 hex digits).
QStringList listeningAddresses(quint16 port)
{
    QStringList addresses;
    // Both tables are read, so a socket bound to an IPv6 or wildcard address would also show up
    // and fail the single-entry comparison. An unreadable table is skipped.
    for (const char* table : { "/proc/net/tcp", "/proc/net/tcp6" }) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> rows = file.readAll().split('\n');
        // Skips the header row of the table.
        for (const QByteArray& row : rows.mid(1)) {
            // simplified collapses the leading and repeated spaces, so column 1 is the local
            // "ADDR:PORT" pair and column 3 is the state in hex.
            const QList<QByteArray> columns = row.simplified().split(' ');
            if (columns.size() < 4 || columns.at(3) != "0A") // LISTEN
                continue;
            const QList<QByteArray> local = columns.at(1).split(':');
            // The port is written in hex; port 4000, for example, appears as 0FA0.
            if (local.size() == 2 && local.at(1).toUShort(nullptr, 16) == port)
                addresses.append(QString::fromLatin1(local.at(0)));
        }
    }
    return addresses;
}

bool listenerClosed(quint16 port)
{
    // Only a refused connection counts as closed. A listener that still accepts, or a connect that
    // times out with another error, gives false.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return !socket.waitForConnected(2'000) && socket.error() == QAbstractSocket::ConnectionRefusedError;
}

// One call of the command on its own bridge.
struct Run {
    // The default arguments are a valid client id and secret. Tests that check argument handling
    // pass their own.
    Run(BrowserOpener& opener, const GoogleSignInSettings& settings,
        const QJsonObject& args
        = { { QStringLiteral("clientId"), clientId }, { QStringLiteral("clientSecret"), clientSecret } })
    {
        // The command is registered on this bridge before the invoke below names it.
        registerGoogleSignInCommand(bridge, opener, settings);
        // The callback writes into this object, so the Run has to stay alive and in place until an
        // answer arrives or the bridge goes away.
        bridge.invoke(QStringLiteral("google_sign_in"), args, [this](const BridgeAnswer& a) { answer = a; });
    }
    // One bridge per run keeps registrations and pending calls separate between tests and rows.
    HostBridge bridge;
    // Stays empty until the command answers; the tests poll it with the QTRY macros.
    std::optional<BridgeAnswer> answer;
};

// Replaces every "{state}" with the run's state; targets without the placeholder pass unchanged.
QByteArray withState(QByteArray target, const QByteArray& state)
{
    return target.replace("{state}", state);
}

} // namespace

// QTest runs each private slot as a test function. A slot with a _data partner runs once per row
// that the partner adds.
class TestGoogleSignIn final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void flow_data();
    void flow();
    void wrongArgumentsAreRejected();
    void browserThatCannotOpen();
    void signsInAtTheStandInGoogle_data();
    void signsInAtTheStandInGoogle();
    void closingTheHostStopsAWaitingRun();
    void endpointOverridesOnlyForLoopback_data();
    void endpointOverridesOnlyForLoopback();
    void overridesOnlyTogether_data();
    void overridesOnlyTogether();
    void desktopOpenerHonoursBrowserVariable();
    void signsInWithTheDesktopBrowser();
};

void TestGoogleSignIn::flow_data()
{
    QTest::addColumn<QByteArrayList>("visits"); // request targets; {state} is the run's state
    QTest::addColumn<QByteArrayList>("pages"); // message of each page, "" for none
    QTest::addColumn<int>("tokenStatus");
    QTest::addColumn<QByteArray>("tokenBody");
    QTest::addColumn<QString>("tokenMode"); // "", "hang" or "huge"
    QTest::addColumn<int>("deadlineMs");
    QTest::addColumn<int>("readLimitMs");
    QTest::addColumn<QString>("expected"); // "tokens", or the failure text
    QTest::addColumn<QString>("expectedCode"); // the code of the token request; empty: none is sent

    const QByteArray good = R"({"access_token":"ya29.at","expires_in":3599,"id_token":"h.c.s","token_type":"Bearer"})";
    // Far longer than any row's steps, so only the scripted events end those runs.
    const int longDeadline = 30'000;
    const int readLimit = 10'000;

    // The favicon request gets the waiting page and leaves the run open. The callback's code
    // "4%2F0Ab" must reach the token request as "4/0Ab".
    QTest::newRow("site icon first, then the callback")
        << QByteArrayList { "/favicon.ico", "/?state={state}&code=4%2F0Ab" } << QByteArrayList { waiting, signedIn }
        << 200 << good << QString() << longDeadline << readLimit << "tokens"
        << "4/0Ab";
    // The code is ignored once an error is present: the canceled page is sent, the run fails and
    // no token request goes out.
    QTest::newRow("error and code together: the error wins")
        << QByteArrayList { "/?error=access_denied&code=c&state={state}" } << QByteArrayList { canceled } << 200 << good
        << QString() << longDeadline << readLimit << "Google sign-in failed: access_denied" << QString();
    // The error needs no state. "access+denied+by%20user" decodes to "access denied by user" in
    // the failure text.
    QTest::newRow("a plus in a value is a space")
        << QByteArrayList { "/?error=access+denied+by%20user" } << QByteArrayList { canceled } << 200 << good
        << QString() << longDeadline << readLimit << "Google sign-in failed: access denied by user" << QString();
    // The first callback has no state, gets the waiting page and is skipped; only the second
    // request's code is exchanged.
    QTest::newRow("code without state waits")
        << QByteArrayList { "/?code=first", "/?code=second&state={state}" } << QByteArrayList { waiting, signedIn }
        << 200 << good << QString() << longDeadline << readLimit << "tokens"
        << "second";
    // The browser still sees the signed-in page, but the run fails and no code is exchanged.
    QTest::newRow("state mismatch: signed-in page, no token request")
        << QByteArrayList { "/?code=c&state=not-the-state" } << QByteArrayList { signedIn } << 200 << good << QString()
        << longDeadline << readLimit << "OAuth state mismatch" << QString();
    // The code exchanged is "a+b c" from the second code parameter, and the trailing "#frag" does
    // not spoil the state match.
    QTest::newRow("a%2Bb is a+b, + is a space, the last repeat counts")
        << QByteArrayList { "/?code=x&code=a%2Bb+c&state={state}#frag" } << QByteArrayList { signedIn } << 200 << good
        << QString() << longDeadline << readLimit << "tokens"
        << "a+b c";
    // With no visits, the 400 ms deadline alone ends the run.
    QTest::newRow("deadline without a callback")
        << QByteArrayList {} << QByteArrayList {} << 200 << good << QString() << 400 << readLimit
        << "Timed out waiting for Google sign-in" << QString();
    // With a 300 ms read limit, the listener closes the silent connection without a page, and the
    // callback on the next connection still completes the run.
    QTest::newRow("a silent connection is dropped and the run goes on")
        << QByteArrayList { "", "/?code=c&state={state}" } << QByteArrayList { "", signedIn } << 200 << good
        << QString() << longDeadline << 300 << "tokens"
        << "c";
    // The read limit is longer than visit's 5 s wait, so the silent connection only comes back
    // empty if the listener drops it at the 1.5 s deadline.
    QTest::newRow("a silent connection does not hold the run past its deadline")
        << QByteArrayList { "" } << QByteArrayList { "" } << 200 << good << QString() << 1'500 << readLimit
        << "Timed out waiting for Google sign-in" << QString();
    // The listener sends no page for this request, and the run fails with this exact decoding
    // error.
    QTest::newRow("a request line that is not UTF-8")
        << QByteArrayList { "/?code=\xff\xfe&state={state}" } << QByteArrayList { "" } << 200 << good << QString()
        << longDeadline << readLimit << "stream did not contain valid UTF-8" << QString();
    // The failure text holds the status, the reason phrase "Scripted" from the scripted server,
    // and the error and description from the JSON body.
    QTest::newRow("token endpoint refuses")
        << QByteArrayList { "/?code=c&state={state}" } << QByteArrayList { signedIn } << 400
        << QByteArray(R"({"error":"invalid_grant","error_description":"Bad Request"})") << QString() << longDeadline
        << readLimit << "Token exchange failed: HTTP status 400 Scripted (invalid_grant: Bad Request)"
        << "c";
    // The expected text is the JSON parse error for a body that is not JSON.
    QTest::newRow("token answer not JSON")
        << QByteArrayList { "/?code=c&state={state}" } << QByteArrayList { signedIn } << 200
        << QByteArray("<html>sorry</html>") << QString() << longDeadline << readLimit << "illegal value"
        << "c";
    // The answer parses as JSON but has no id_token, so the run must fail even though an access
    // token is present.
    QTest::newRow("id_token missing") << QByteArrayList { "/?code=c&state={state}" } << QByteArrayList { signedIn }
                                      << 200 << QByteArray(R"({"access_token":"ya29.at"})") << QString() << longDeadline
                                      << readLimit << "No id_token in Google's response"
                                      << "c";
    // A present but non-string access_token is treated as absent.
    QTest::newRow("access_token not a string")
        << QByteArrayList { "/?code=c&state={state}" } << QByteArrayList { signedIn } << 200
        << QByteArray(R"({"access_token":42,"id_token":"h.c.s"})") << QString() << longDeadline << readLimit
        << "No access_token in Google's response"
        << "c";
    // The server never replies, so the 1.5 s tokenLimit set in flow ends the wait.
    QTest::newRow("token endpoint never answers")
        << QByteArrayList { "/?code=c&state={state}" } << QByteArrayList { signedIn } << 200 << good << "hang"
        << longDeadline << readLimit << "Token exchange failed: no answer from the token endpoint in time"
        << "c";
    // The generated 4 MiB body is far above the 64 KiB maxTokenAnswerBytes set in flow.
    QTest::newRow("token answer too large")
        << QByteArrayList { "/?code=c&state={state}" } << QByteArrayList { signedIn } << 200 << good << "huge"
        << longDeadline << readLimit << "Token exchange failed: the token endpoint's answer is too large"
        << "c";
}

void TestGoogleSignIn::flow()
{
    QFETCH(QByteArrayList, visits);
    QFETCH(QByteArrayList, pages);
    QFETCH(int, tokenStatus);
    QFETCH(QByteArray, tokenBody);
    QFETCH(QString, tokenMode);
    QFETCH(int, deadlineMs);
    QFETCH(int, readLimitMs);
    QFETCH(QString, expected);
    QFETCH(QString, expectedCode);

    // The scripted server answers every request with the one response set up below and records
    // each request.
    ScriptedHttpServer tokenEndpoint;
    ScriptedHttpServer::Response response;
    response.status = tokenStatus;
    response.body = tokenBody;
    response.hang = tokenMode == QLatin1String("hang");
    // 4 << 20 is 4,194,304 bytes, 64 times the 65,536-byte limit below.
    if (tokenMode == QLatin1String("huge"))
        response.generatedBodySize = 4 << 20;
    tokenEndpoint.always(response);

    GoogleSignInSettings settings;
    // The authorization endpoint is never contacted, because ScriptedOpener only records the
    // address; only the token endpoint has to be real.
    settings.endpoints = { QUrl(QStringLiteral("https://accounts.example.test/o/oauth2/v2/auth")),
        QUrl(tokenEndpoint.baseUrl() + QStringLiteral("/token")) };
    settings.deadline = std::chrono::milliseconds(deadlineMs);
    settings.readLimit = std::chrono::milliseconds(readLimitMs);
    // Keeps the "hang" row short; the 20 s wait for the answer below covers it.
    settings.tokenLimit = std::chrono::milliseconds(1'500);
    settings.maxTokenAnswerBytes = 64 * 1024;

    ScriptedOpener opener;
    Run run(opener, settings);
    // QTRY polls while the event loop runs, so the test does not depend on whether the command
    // opens the browser at once or later.
    QTRY_COMPARE(opener.urls.size(), 1);

    // The authorization request: the endpoint, then every parameter in order and form-encoded.
    const QByteArray address = opener.urls.first().toEncoded();
    QVERIFY2(address.startsWith("https://accounts.example.test/o/oauth2/v2/auth?"), address.constData());
    // The query is checked raw, so the tests below see the exact encoding the command produced.
    const auto params = rawParameters(address.mid(address.indexOf('?') + 1));
    QByteArrayList names;
    for (const auto& [name, value] : params)
        names.append(name);
    // The order of the names is checked as well as the set.
    QCOMPARE(names,
        QByteArrayList({ "client_id", "redirect_uri", "response_type", "scope", "code_challenge",
            "code_challenge_method", "state", "prompt" }));
    // The space in the client id became '+' and its plus became %2B.
    QCOMPARE(rawParameter(params, "client_id"), QByteArray("123-dorvik+desktop%2Btest.apps.googleusercontent.com"));
    const QByteArray redirectUri = rawParameter(params, "redirect_uri");
    QVERIFY2(redirectUri.startsWith("http%3A%2F%2F127.0.0.1%3A"), redirectUri.constData());
    const quint16 port = redirectUri.mid(redirectUri.lastIndexOf("%3A") + 3).toUShort();
    QVERIFY(port > 0);
    // Only the loopback address listens: nothing on the network can reach the callback.
    QCOMPARE(listeningAddresses(port), QStringList { QStringLiteral("0100007F") });
    QCOMPARE(rawParameter(params, "response_type"), QByteArray("code"));
    QCOMPARE(rawParameter(params, "scope"), QByteArray("openid%20email%20profile"));
    // A SHA-256 digest is 32 bytes, which unpadded base64url writes as 43 characters.
    QCOMPARE(rawParameter(params, "code_challenge").size(), 43);
    QCOMPARE(rawParameter(params, "code_challenge_method"), QByteArray("S256"));
    QCOMPARE(rawParameter(params, "prompt"), QByteArray("select_account"));
    const QByteArray state = rawParameter(params, "state");
    // 16 bytes in unpadded base64url take 22 characters.
    QCOMPARE(state.size(), 22);
    // The strict decode fails on any character outside the base64url alphabet, so the state must
    // be exactly 16 random bytes in valid form.
    QCOMPARE(
        QByteArray::fromBase64(state, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors).size(),
        16);

    // The browser's requests, each answered with its exact page.
    QCOMPARE(visits.size(), pages.size());
    // Visits run one after another, and each waits for the listener to close, so each page is
    // matched to its own request.
    for (qsizetype i = 0; i < visits.size(); ++i) {
        const QByteArray received = visit(port, withState(visits.at(i), state));
        // An empty message means the listener must close the connection without sending anything.
        QCOMPARE(received, pages.at(i).isEmpty() ? QByteArray() : expectedPage(pages.at(i)));
    }

    // The 20 s budget covers the longest row: the token limit plus the time the listener takes to
    // drop a silent connection.
    QTRY_VERIFY_WITH_TIMEOUT(run.answer.has_value(), 20'000);
    if (expected == QLatin1String("tokens")) {
        QVERIFY2(run.answer->ok, qPrintable(run.answer->error));
        QCOMPARE(run.answer->value.toObject(),
            QJsonObject({ { QStringLiteral("access_token"), QStringLiteral("ya29.at") },
                { QStringLiteral("id_token"), QStringLiteral("h.c.s") } }));
    } else {
        QVERIFY(!run.answer->ok);
        QCOMPARE(run.answer->error, expected);
    }
    // Whatever the outcome, the run must have stopped listening.
    QVERIFY2(listenerClosed(port), "the run's listener is still open");

    // Rows with no expected code must not reach the token endpoint at all.
    if (expectedCode.isEmpty()) {
        QCOMPARE(tokenEndpoint.requests().size(), 0);
        return;
    }
    QCOMPARE(tokenEndpoint.requests().size(), 1);
    const ScriptedHttpServer::Request& exchange = tokenEndpoint.requests().first();
    QCOMPARE(exchange.method, QByteArray("POST"));
    QCOMPARE(exchange.target, QByteArray("/token"));
    QCOMPARE(exchange.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    // The form body is split raw, like the query, to check the exact encoding.
    const auto fields = rawParameters(exchange.body);
    names.clear();
    for (const auto& [name, value] : fields)
        names.append(name);
    // The field order is part of what is checked.
    QCOMPARE(
        names, QByteArrayList({ "code", "client_id", "client_secret", "redirect_uri", "grant_type", "code_verifier" }));
    // Decoding the code checks that the command re-encoded the callback's value correctly.
    QCOMPARE(formDecoded(rawParameter(fields, "code")), expectedCode);
    // The client id is encoded the same way in both requests.
    QCOMPARE(rawParameter(fields, "client_id"), rawParameter(params, "client_id"));
    // The secret's '+', space, '/' and '=' appear as %2B, '+', %2F and %3D.
    QCOMPARE(rawParameter(fields, "client_secret"), QByteArray("GOCSPX-s3cr%2Bt+%2F%3D"));
    // The same redirect address text in both requests.
    QCOMPARE(rawParameter(fields, "redirect_uri"), redirectUri);
    QCOMPARE(rawParameter(fields, "grant_type"), QByteArray("authorization_code"));
    // The verifier must be 64 characters long.
    const QByteArray verifier = rawParameter(fields, "code_verifier");
    QCOMPARE(verifier.size(), 64);
    // Under S256, the challenge sent earlier must be the unpadded base64url SHA-256 of the
    // verifier's bytes; this ties the two requests to each other.
    QCOMPARE(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                 .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals),
        rawParameter(params, "code_challenge"));
}

void TestGoogleSignIn::wrongArgumentsAreRejected()
{
    ScriptedOpener opener;
    // The secret is left out. Empty settings are enough, since the arguments are rejected before
    // any endpoint is used.
    Run missing(opener, {}, { { QStringLiteral("clientId"), clientId } });
    // The client id is given as a number instead of a string.
    Run wrongType(opener, {}, { { QStringLiteral("clientId"), 7 }, { QStringLiteral("clientSecret"), clientSecret } });
    // The two runs are in flight together, and both must answer.
    QTRY_VERIFY(missing.answer && wrongType.answer);
    QCOMPARE(missing.answer->error, QStringLiteral("command google_sign_in missing required key clientSecret"));
    // Only the prefix is fixed; the rest of the message is the argument parser's detail.
    QVERIFY2(
        wrongType.answer->error.startsWith(QStringLiteral("invalid args `clientId` for command `google_sign_in`: ")),
        qPrintable(wrongType.answer->error));
    // Bad arguments must stop the command before any browser is opened.
    QVERIFY(opener.urls.isEmpty());
}

void TestGoogleSignIn::browserThatCannotOpen()
{
    ScriptedOpener opener;
    // Any set failure string makes the command's open call report failure.
    opener.failure = QStringLiteral("no program could be started");
    // Default settings are enough here, because the run ends as soon as the opener fails.
    Run run(opener, {});
    QTRY_VERIFY(run.answer.has_value());
    QCOMPARE(run.answer->error, QStringLiteral("Could not open the browser: no program could be started"));
    // The value is decoded again with fromPercentEncoding, so any escapes that QUrlQuery left in
    // place are removed before the port is read.
    const QByteArray redirectUri
        = QUrlQuery(opener.urls.first()).queryItemValue(QStringLiteral("redirect_uri")).toUtf8();
    const quint16 port = QUrl(QString::fromUtf8(QByteArray::fromPercentEncoding(redirectUri))).port();
    // A failed open must also shut the listener.
    QVERIFY(listenerClosed(port));
}

void TestGoogleSignIn::signsInAtTheStandInGoogle_data()
{
    QTest::addColumn<QString>("account"); // the stand-in's current account; empty: its default
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QString>("expectedEmail"); // empty: the run fails with `failure`
    QTest::addColumn<QString>("failure");

    // An empty account leaves the devserver's default account in place, and sign-in succeeds.
    QTest::newRow("default account") << QString() << signedIn << QStringLiteral("j\u00fcrgen@dorvik.test") << QString();
    // Choosing this account makes the devserver send back access_denied, so the browser sees the
    // canceled page.
    QTest::newRow("access denied") << QStringLiteral("denied@dorvik.test") << canceled << QString()
                                   << QStringLiteral("Google sign-in failed: access_denied");
}

void TestGoogleSignIn::signsInAtTheStandInGoogle()
{
    QFETCH(QString, account);
    QFETCH(QByteArray, page);
    QFETCH(QString, expectedEmail);
    QFETCH(QString, failure);

    DevServerProcess server;
    QVERIFY(server.isStarted());
    QNetworkAccessManager network;
    // Sends one request and waits in a nested event loop. Redirects are not followed, so the 302
    // and its Location come back to the test, which then plays the browser's hop to the listener
    // with visit.
    const auto fetch = [&network](const QByteArray& method, const QUrl& url) {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, method));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        return std::pair { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
            reply->rawHeader("Location") };
    };
    // The devserver's account is chosen by a POST before the run starts; 204 confirms it took the
    // account.
    if (!account.isEmpty()) {
        QCOMPARE(
            fetch("POST", QUrl(server.baseUrl() + QStringLiteral("/google/dev/account?email=") + account)).first, 204);
    }

    GoogleSignInSettings settings;
    settings.endpoints = { QUrl(server.baseUrl() + QStringLiteral("/google/auth")),
        QUrl(server.baseUrl() + QStringLiteral("/google/token")) };
    ScriptedOpener opener;
    Run run(opener, settings);
    QTRY_COMPARE(opener.urls.size(), 1);

    // The browser asks the stand-in, which sends it back to the loopback listener.
    const auto [status, location] = fetch("GET", opener.urls.first());
    QCOMPARE(status, 302);
    // StrictMode turns a malformed Location into an invalid url, so the host check below fails.
    const QUrl back = QUrl::fromEncoded(location, QUrl::StrictMode);
    QCOMPARE(back.host(), QStringLiteral("127.0.0.1"));
    // The query is passed on fully encoded, so the listener receives the same bytes a browser
    // following the redirect would send.
    QCOMPARE(
        visit(static_cast<quint16>(back.port()), "/?" + back.query(QUrl::FullyEncoded).toUtf8()), expectedPage(page));

    // The answer arrives only after the command has exchanged the code with the devserver.
    QTRY_VERIFY_WITH_TIMEOUT(run.answer.has_value(), 20'000);
    if (expectedEmail.isEmpty()) {
        QCOMPARE(run.answer->error, failure);
        return;
    }
    // The stand-in checked verifier, client and redirect address before it gave these.
    QVERIFY2(run.answer->ok, qPrintable(run.answer->error));
    const QJsonObject tokens = run.answer->value.toObject();
    QVERIFY(tokens.value(QLatin1String("access_token")).toString().startsWith(QLatin1String("ya29.")));
    // The id token must have three dot-separated parts. Only the middle part, the claims, is read;
    // its signature is not checked.
    const QByteArrayList jwt = tokens.value(QLatin1String("id_token")).toString().toLatin1().split('.');
    QCOMPARE(jwt.size(), 3);
    const QJsonObject claims
        = QJsonDocument::fromJson(QByteArray::fromBase64(jwt.at(1), QByteArray::Base64UrlEncoding)).object();
    QCOMPARE(claims.value(QLatin1String("email")).toString(), expectedEmail);
    // aud has to be the clientId this run sent, which shows the devserver received the client id
    // through the command.
    QCOMPARE(claims.value(QLatin1String("aud")).toString(), clientId);
    // The subject only has to be present and non-empty.
    QVERIFY(!claims.value(QLatin1String("sub")).toString().isEmpty());
}

void TestGoogleSignIn::closingTheHostStopsAWaitingRun()
{
    ScriptedOpener opener;
    GoogleSignInSettings settings; // the product's 300 s deadline
    // Held through a pointer so the run can be destroyed while it is still waiting.
    auto run = std::make_unique<Run>(opener, settings);
    QTRY_COMPARE(opener.urls.size(), 1);
    const QByteArray redirectUri
        = QUrlQuery(opener.urls.first()).queryItemValue(QStringLiteral("redirect_uri")).toUtf8();
    // The same double decode of the redirect address as in browserThatCannotOpen.
    const quint16 port = QUrl(QString::fromUtf8(QByteArray::fromPercentEncoding(redirectUri))).port();
    QElapsedTimer timer;
    timer.start();
    // Destroying the Run destroys its bridge while the command still waits on its 300 s deadline.
    run.reset();
    // Teardown must end the waiting run instead of letting it run out.
    QVERIFY2(timer.elapsed() < 5'000, "the bridge waited for the whole run");
    QVERIFY(listenerClosed(port));
}

void TestGoogleSignIn::endpointOverridesOnlyForLoopback_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("honoured");
    // The loopback address with an explicit port is accepted.
    QTest::newRow("127.0.0.1") << QByteArray("http://127.0.0.1:4000/google/auth") << true;
    QTest::newRow("127.8.9.10") << QByteArray("http://127.8.9.10/x") << true;
    // The IPv6 loopback address, written in brackets, is accepted.
    QTest::newRow("::1") << QByteArray("http://[::1]:4000/x") << true;
    // The name localhost is accepted.
    QTest::newRow("localhost") << QByteArray("http://localhost:4000/x") << true;
    QTest::newRow("another host") << QByteArray("https://accounts.example.com/auth") << false;
    // A name that merely begins with "localhost" is a different host and is rejected.
    QTest::newRow("localhost as a subdomain") << QByteArray("http://localhost.example.com/x") << false;
    // Here the host is example.com; the loopback text is only user info.
    QTest::newRow("loopback as user info") << QByteArray("http://127.0.0.1@example.com/x") << false;
    // A loopback host does not help a scheme other than http.
    QTest::newRow("not http") << QByteArray("file://127.0.0.1/etc/passwd") << false;
}

void TestGoogleSignIn::endpointOverridesOnlyForLoopback()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, honoured);
    // Both variables get the same value, so each row tests one address for both endpoints.
    qputenv("DORVIK_GOOGLE_AUTH_URL", value);
    qputenv("DORVIK_GOOGLE_TOKEN_URL", value);
    const GoogleEndpoints endpoints = googleEndpoints();
    // Unset before the built-in values are read and before any QCOMPARE, so an override cannot
    // leak into the defaults or into later rows.
    qunsetenv("DORVIK_GOOGLE_AUTH_URL");
    qunsetenv("DORVIK_GOOGLE_TOKEN_URL");
    const GoogleEndpoints builtIn = googleEndpoints();
    // The built-in endpoints must never be empty, otherwise a rejected override would compare
    // equal to nothing.
    QVERIFY(!builtIn.authorization.isEmpty() && !builtIn.token.isEmpty());
    QCOMPARE(endpoints.authorization, honoured ? QUrl::fromEncoded(value) : builtIn.authorization);
    QCOMPARE(endpoints.token, honoured ? QUrl::fromEncoded(value) : builtIn.token);
}

// The two addresses apply only together, and the client id and secret only with them: on both
// sides, the host's endpoints and the interface's client settings.
void TestGoogleSignIn::overridesOnlyTogether_data()
{
    QTest::addColumn<QByteArray>("auth"); // "-": not set
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<bool>("endpointsTaken");
    QTest::addColumn<bool>("clientTaken");
    const QByteArray loopback = "http://127.0.0.1:4000/google/auth";
    const QByteArray loopbackToken = "http://127.0.0.1:4000/google/token";
    QTest::newRow("both on loopback") << loopback << loopbackToken << true << true;
    QTest::newRow("none: Google's own") << QByteArray("-") << QByteArray("-") << false << false;
    QTest::newRow("authorization alone") << loopback << QByteArray("-") << false << false;
    QTest::newRow("token alone") << QByteArray("-") << loopbackToken << false << false;
    QTest::newRow("token elsewhere") << loopback << QByteArray("https://oauth2.example.com/token") << false << false;
    QTest::newRow("authorization elsewhere")
        << QByteArray("https://accounts.example.com/auth") << loopbackToken << false << false;
}

void TestGoogleSignIn::overridesOnlyTogether()
{
    QFETCH(QByteArray, auth);
    QFETCH(QByteArray, token);
    QFETCH(bool, endpointsTaken);
    QFETCH(bool, clientTaken);
    // Read while no override variable is set.
    const GoogleEndpoints builtIn = googleEndpoints();
    // The client id and secret are set in every row, so whether they apply depends only on the two
    // URL variables. The URLs go into both this environment and the process environment, because
    // googleEndpoints and fromBuild each read their own.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("DORVIK_GOOGLE_CLIENT_ID"), QStringLiteral("stand-in-client"));
    environment.insert(QStringLiteral("DORVIK_GOOGLE_CLIENT_SECRET"), QStringLiteral("stand-in-secret"));
    if (auth != "-") {
        qputenv("DORVIK_GOOGLE_AUTH_URL", auth);
        environment.insert(QStringLiteral("DORVIK_GOOGLE_AUTH_URL"), QString::fromLatin1(auth));
    }
    if (token != "-") {
        qputenv("DORVIK_GOOGLE_TOKEN_URL", token);
        environment.insert(QStringLiteral("DORVIK_GOOGLE_TOKEN_URL"), QString::fromLatin1(token));
    }
    const GoogleEndpoints endpoints = googleEndpoints();
    // Unset before the comparisons, so a failing row cannot leave overrides behind for later
    // tests.
    qunsetenv("DORVIK_GOOGLE_AUTH_URL");
    qunsetenv("DORVIK_GOOGLE_TOKEN_URL");
    QCOMPARE(endpoints.authorization, endpointsTaken ? QUrl::fromEncoded(auth) : builtIn.authorization);
    QCOMPARE(endpoints.token, endpointsTaken ? QUrl::fromEncoded(token) : builtIn.token);

    // The built-in values passed here must win whenever the endpoint overrides were not both
    // taken.
    const GoogleClientSettings client
        = GoogleClientSettings::fromBuild(QStringLiteral("built-client"), QStringLiteral("built-secret"), environment);
    QCOMPARE(client.clientId, clientTaken ? QStringLiteral("stand-in-client") : QStringLiteral("built-client"));
    QCOMPARE(client.clientSecret, clientTaken ? QStringLiteral("stand-in-secret") : QStringLiteral("built-secret"));
}

void TestGoogleSignIn::desktopOpenerHonoursBrowserVariable()
{
    // The real opener goes through xdg-open, which starts $BROWSER with the address.
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("browser"));
    const QString opened = dir.filePath(QStringLiteral("opened"));
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The script writes its first argument to a temporary file and renames it, so the test never
    // reads a file that is only half written.
    file.write("#!/bin/sh\nprintf '%s' \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"" + opened.toUtf8() + "\"\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("BROWSER", script.toUtf8());
    // The '+' and %2B in the query check that the address reaches the browser with its encoding
    // unchanged. Nothing connects to this address.
    const QUrl url(QStringLiteral("http://127.0.0.1:9/o/oauth2/v2/auth?client_id=a+b%2Bc&state=xyz"));
    const std::optional<QString> error = DesktopBrowserOpener().open(url);
    // Unset right after the call, so later tests get no scripted browser.
    qunsetenv("BROWSER");
    QVERIFY2(!error, qPrintable(error.value_or(QString())));
    // The browser runs separately from the opener's return, so the test polls for its output.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(opened), 10'000);
    QFile result(opened);
    QVERIFY(result.open(QIODevice::ReadOnly));
    // The browser must receive exactly the encoded form of the url.
    QCOMPARE(result.readAll(), url.toEncoded());
}

// The whole way as the program goes it: the real opener starts $BROWSER (a scripted browser in
// Python) through xdg-open, and that browser goes to the stand-in Google and back to the listener.
void TestGoogleSignIn::signsInWithTheDesktopBrowser()
{
    DevServerProcess server;
    QVERIFY(server.isStarted());
    QTemporaryDir dir;
    const QString wrapper = dir.filePath(QStringLiteral("browser"));
    const QString log = dir.filePath(QStringLiteral("pages"));
    QFile file(wrapper);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The wrapper runs the Python browser script from the source tree named by DORVIK_SOURCE_DIR,
    // passing it the address as its only argument.
    file.write("#!/bin/sh\nexec /usr/bin/python3 '" + qgetenv("DORVIK_SOURCE_DIR")
        + "/tests/host/scripted_browser.py' \"$1\"\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("BROWSER", wrapper.toUtf8());
    // The scripted browser gets the path of the log through this variable; the test reads one page
    // per line from it.
    qputenv("DORVIK_BROWSER_LOG", log.toUtf8());

    GoogleSignInSettings settings;
    settings.endpoints = { QUrl(server.baseUrl() + QStringLiteral("/google/auth")),
        QUrl(server.baseUrl() + QStringLiteral("/google/token")) };
    DesktopBrowserOpener opener;
    // The real desktop opener is used, so the whole run goes from xdg-open through $BROWSER to the
    // devserver and back to the listener.
    Run run(opener, settings);
    // 30 s allows for starting the browser process and the two hops through the devserver.
    QTRY_VERIFY_WITH_TIMEOUT(run.answer.has_value(), 30'000);
    qunsetenv("BROWSER");
    QVERIFY2(run.answer->ok, qPrintable(run.answer->error));
    const QByteArrayList jwt
        = run.answer->value.toObject().value(QLatin1String("id_token")).toString().toLatin1().split('.');
    QCOMPARE(jwt.size(), 3);
    const QJsonObject claims
        = QJsonDocument::fromJson(QByteArray::fromBase64(jwt.at(1), QByteArray::Base64UrlEncoding)).object();
    QCOMPARE(claims.value(QLatin1String("email")).toString(), QStringLiteral("j\u00fcrgen@dorvik.test"));

    // The log may be written after the answer arrives, so the test polls for it.
    QTRY_VERIFY(QFile::exists(log));
    QFile pages(log);
    QVERIFY(pages.open(QIODevice::ReadOnly));
    // One page per line: the first page recorded must be the waiting page and the second the
    // signed-in page.
    const QByteArrayList bodies = pages.readAll().split('\n');
    QVERIFY(bodies.size() >= 2);
    QVERIFY2(bodies.at(0).contains(QByteArray("<p>" + waiting + "</p>")), bodies.at(0).constData());
    QVERIFY2(bodies.at(1).contains(QByteArray("<p>" + signedIn + "</p>")), bodies.at(1).constData());
}

// QTEST_MAIN supplies main, and the moc include is needed because the Q_OBJECT class is declared
// in this source file.
QTEST_MAIN(TestGoogleSignIn)
#include "TestGoogleSignIn.moc"
