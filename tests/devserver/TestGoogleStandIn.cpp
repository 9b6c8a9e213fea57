// The devserver's stand-in Google: the authorization endpoint's redirect, the token endpoint's checks
// (PKCE S256, client, redirect address, client secret, one use per code) over real HTTP, and the
// lookup of issued access tokens that the service's external sign-in uses.
#include "devserver/GoogleStandIn.h"
#include "lib/clock/Clock.h"
#include "tests/support/DevServerProcess.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QUrlQuery>

#include <memory>

using namespace dorvik;
using dorvik::devserver::GoogleStandIn;
using dorvik::devserver::HttpRequest;
using dorvik::test::DevServerProcess;

namespace {

// The verifier and challenge are a fixed pair: the authorization query carries the challenge and
// the token form carries the verifier, so any change to the verifier must fail the S256 check at
// the token endpoint.
const QByteArray verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
const QByteArray challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"; // S256 of the verifier
const QByteArray clientId = "42-dorvik.apps.googleusercontent.com";
const QByteArray redirectUri = "http://127.0.0.1:51004";

// The status stays 0 when the reply has no HTTP status, and location stays empty when there is no
// Location header.
struct Answer {
    int status = 0;
    QByteArray body;
    QByteArray location;
};

// Sends one request and blocks in a local event loop until the reply finishes. The manual redirect
// policy lets a 302 and its Location reach the test, instead of being followed to the redirect
// address.
Answer send(QNetworkAccessManager& network, const QByteArray& method, const QUrl& url, const QByteArray& body = {})
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, method, body));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished would never emit finished again, and exec() would then
    // wait forever.
    if (!reply->isFinished())
        loop.exec();
    return { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
        reply->rawHeader("Location") };
}

// `extra` goes after state and before prompt. Tests also edit the result by replacement. For
// example, replacing "code_challenge=" drops only the challenge, because "code_challenge_method="
// does not contain that text.
QByteArray authorizationQuery(const QByteArray& extra = {})
{
    return "client_id=" + QUrl::toPercentEncoding(QString::fromLatin1(clientId))
        + "&redirect_uri=" + QUrl::toPercentEncoding(QString::fromLatin1(redirectUri))
        + "&response_type=code&scope=openid%20email%20profile&code_challenge=" + challenge
        + "&code_challenge_method=S256&state=st-1" + extra + "&prompt=select_account";
}

// Decodes only the middle, payload part of a JWT without checking its signature. Any text that
// does not split into exactly three parts gives an empty object.
QJsonObject jwtClaims(const QString& jwt)
{
    const QByteArrayList parts = jwt.toLatin1().split('.');
    return parts.size() == 3
        ? QJsonDocument::fromJson(QByteArray::fromBase64(parts.at(1), QByteArray::Base64UrlEncoding)).object()
        : QJsonObject();
}

} // namespace

// initTestCase starts one devserver for all rows. Each tokenChecks row fetches its own code, so no
// row uses up another row's code.
class TestGoogleStandIn final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void authorization_data();
    void authorization();
    void tokenChecks_data();
    void tokenChecks();
    void issuedTokensNameTheirAccountUntilTheyExpire();

private:
    std::unique_ptr<DevServerProcess> m_server;
    QNetworkAccessManager m_network;
};

void TestGoogleStandIn::initTestCase()
{
    m_server = std::make_unique<DevServerProcess>();
    QVERIFY(m_server->isStarted());
}

void TestGoogleStandIn::authorization_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("redirectQuery"); // the Location's query up to its code, when redirected

    // "4%2F" is the encoded start of each code. Only this prefix is compared because the rest of
    // the code varies.
    QTest::newRow("signed in") << authorizationQuery() << 302 << QByteArray("state=st-1&code=4%2F");
    // A denied account still gets a 302 carrying the state, but with an error in place of a code.
    QTest::newRow("denied account") << authorizationQuery("&login_hint=denied%40dorvik.test") << 302
                                    << QByteArray("state=st-1&error=access_denied");
    QTest::newRow("redirect not on loopback")
        << authorizationQuery().replace("127.0.0.1", "example.com") << 400 << QByteArray();
    QTest::newRow("no challenge") << authorizationQuery().replace("code_challenge=", "other=") << 400 << QByteArray();
    QTest::newRow("plain method") << authorizationQuery().replace("method=S256", "method=plain") << 400 << QByteArray();
    // A second client_id makes the request invalid rather than one of the two values being picked.
    QTest::newRow("repeated client_id") << authorizationQuery("&client_id=x") << 400 << QByteArray();
}

void TestGoogleStandIn::authorization()
{
    QFETCH(QByteArray, query);
    QFETCH(int, status);
    QFETCH(QByteArray, redirectQuery);

    const Answer answer
        = send(m_network, "GET", QUrl::fromEncoded(m_server->baseUrl().toUtf8() + "/google/auth?" + query));
    QCOMPARE(answer.status, status);
    if (redirectQuery.isEmpty()) {
        QVERIFY(answer.location.isEmpty());
        return;
    }
    // Uses startsWith because the code after its prefix varies. On failure the actual Location is
    // printed.
    QVERIFY2(answer.location.startsWith(QByteArray(redirectUri + "?" + redirectQuery)), answer.location.constData());
}

void TestGoogleStandIn::tokenChecks_data()
{
    QTest::addColumn<QByteArray>("field"); // the form field to change; empty: none
    QTest::addColumn<QByteArray>("value"); // its new value; "<absent>" leaves the field out
    QTest::addColumn<int>("uses"); // how often the same code is sent
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error"); // the OAuth error of the last answer

    QTest::newRow("all right") << QByteArray() << QByteArray() << 1 << 200 << QString();
    QTest::newRow("wrong verifier") << QByteArray("code_verifier") << QByteArray(verifier).replace('d', 'e') << 1 << 400
                                    << "invalid_grant";
    QTest::newRow("wrong redirect_uri") << QByteArray("redirect_uri") << QByteArray("http%3A%2F%2F127.0.0.1%3A51005")
                                        << 1 << 400 << "redirect_uri_mismatch";
    QTest::newRow("redirect_uri with a slash")
        << QByteArray("redirect_uri") << QByteArray("http%3A%2F%2F127.0.0.1%3A51004%2F") << 1 << 400
        << "redirect_uri_mismatch";
    // A code presented by a client other than the one it was issued to is a grant error, not a
    // request error.
    QTest::newRow("other client") << QByteArray("client_id") << QByteArray("43-other") << 1 << 400 << "invalid_grant";
    QTest::newRow("missing secret") << QByteArray("client_secret") << QByteArray("<absent>") << 1 << 400
                                    << "invalid_request";
    // An empty secret is refused just like a missing one. The secret's value is otherwise not
    // compared: "GOCSPX-secret" here and "s" in the in-process test are both accepted.
    QTest::newRow("empty secret") << QByteArray("client_secret") << QByteArray() << 1 << 400 << "invalid_request";
    QTest::newRow("unknown code") << QByteArray("code") << QByteArray("4%2Fmade-up") << 1 << 400 << "invalid_grant";
    QTest::newRow("other grant type") << QByteArray("grant_type") << QByteArray("refresh_token") << 1 << 400
                                      << "unsupported_grant_type";
    // The second, identical request must be refused. Only the last answer is checked.
    QTest::newRow("a code works once") << QByteArray() << QByteArray() << 2 << 400 << "invalid_grant";
}

void TestGoogleStandIn::tokenChecks()
{
    QFETCH(QByteArray, field);
    QFETCH(QByteArray, value);
    QFETCH(int, uses);
    QFETCH(int, status);
    QFETCH(QString, error);

    const QByteArray base = m_server->baseUrl().toUtf8();
    const Answer authorized = send(m_network, "GET", QUrl::fromEncoded(base + "/google/auth?" + authorizationQuery()));
    QCOMPARE(authorized.status, 302);
    // The code is kept fully encoded ("4%2F…") so it can go into the form body unchanged.
    const QByteArray code = QUrlQuery(QUrl::fromEncoded(authorized.location))
                                .queryItemValue(QStringLiteral("code"), QUrl::FullyEncoded)
                                .toUtf8();
    QVERIFY(!code.isEmpty());

    // The values are already form-encoded and are joined without further encoding. This is why
    // replacement values in the rows are given encoded, as in "http%3A%2F%2F…".
    QList<std::pair<QByteArray, QByteArray>> form { { "code", code }, { "client_id", clientId },
        { "client_secret", "GOCSPX-secret" },
        { "redirect_uri", QUrl::toPercentEncoding(QString::fromLatin1(redirectUri)) },
        { "grant_type", "authorization_code" }, { "code_verifier", verifier } };
    QByteArray body;
    for (const auto& [name, v] : form) {
        // "<absent>" drops the field entirely, whereas an empty value still sends
        // "client_secret=".
        if (name == field && value == "<absent>")
            continue;
        // For example, field "code" with value "4%2Fmade-up" gives "code=4%2Fmade-up&client_id=…",
        // with the other fields unchanged.
        body += (body.isEmpty() ? "" : "&") + name + '=' + (name == field ? value : v);
    }
    Answer answer;
    for (int i = 0; i < uses; ++i)
        answer = send(m_network, "POST", QUrl::fromEncoded(base + "/google/token"), body);

    QCOMPARE(answer.status, status);
    const QJsonObject json = QJsonDocument::fromJson(answer.body).object();
    // Every refusal must carry an error name, a string description and no access token.
    if (status != 200) {
        QCOMPARE(json.value(QLatin1String("error")).toString(), error);
        QVERIFY(json.value(QLatin1String("error_description")).isString());
        QVERIFY(!json.contains(QLatin1String("access_token")));
        return;
    }
    QVERIFY(json.value(QLatin1String("access_token")).toString().startsWith(QLatin1String("ya29.")));
    QCOMPARE(json.value(QLatin1String("expires_in")).toInt(), 3599);
    // The address is written as UTF-8 in the token's claims.
    const QJsonObject claims = jwtClaims(json.value(QLatin1String("id_token")).toString());
    // Without a login_hint this non-ASCII address is the one signed in. It checks that the claim
    // is decoded as UTF-8 rather than Latin-1.
    QCOMPARE(claims.value(QLatin1String("email")).toString(), QStringLiteral("j\u00fcrgen@dorvik.test"));
    QCOMPARE(claims.value(QLatin1String("aud")).toString(), QString::fromLatin1(clientId));
    // identityFor derives the sub from the email alone, so the same address always maps to the
    // same sub.
    QCOMPARE(claims.value(QLatin1String("sub")).toString(),
        GoogleStandIn::identityFor(claims.value(QLatin1String("email")).toString()).sub);
}

void TestGoogleStandIn::issuedTokensNameTheirAccountUntilTheyExpire()
{
    // The manual clock starts at a fixed millisecond value and moves only through advanceMs, which
    // makes expiry deterministic.
    ManualClock clock(1'700'000'000'000);
    // Calls handle() directly in-process, so no devserver or HTTP is involved.
    GoogleStandIn google(clock);
    HttpRequest authorize;
    authorize.method = "GET";
    authorize.path = QStringLiteral("/google/auth");
    authorize.query = HttpRequest::parseQuery(authorizationQuery("&login_hint=ana%40dorvik.test"));
    const auto redirected = google.handle(authorize);
    QVERIFY(redirected && redirected->status == 302);
    QByteArray location;
    // Scans the header pairs for Location. If the name occurred twice, the last value would win.
    for (const auto& [name, v] : redirected->headers) {
        if (name == "Location")
            location = v;
    }
    // Decoded here and re-encoded when the form is built, as opposed to tokenChecks, which keeps
    // the code encoded.
    const QString code
        = QUrlQuery(QUrl::fromEncoded(location)).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);

    HttpRequest token;
    token.method = "POST";
    token.path = QStringLiteral("/google/token");
    token.headers = { { "content-type", "application/x-www-form-urlencoded" } };
    token.body = "code=" + QUrl::toPercentEncoding(code) + "&client_id=" + clientId
        + "&client_secret=s&redirect_uri=" + QUrl::toPercentEncoding(QString::fromLatin1(redirectUri))
        + "&grant_type=authorization_code&code_verifier=" + verifier;
    const auto issued = google.handle(token);
    QVERIFY(issued && issued->status == 200);
    const QString accessToken
        = QJsonDocument::fromJson(issued->body).object().value(QLatin1String("access_token")).toString();

    const auto identity = google.identityForAccessToken(accessToken);
    QVERIFY(identity.has_value());
    QCOMPARE(identity->email, QStringLiteral("ana@dorvik.test"));
    QCOMPARE(identity->sub, GoogleStandIn::identityFor(QStringLiteral("ana@dorvik.test")).sub);
    // The lookup matches the whole token, so a token with an extra character names no account.
    QVERIFY(!google.identityForAccessToken(accessToken + QLatin1Char('x')));
    // The token stops naming its account once the clock reaches issue time plus the lifetime, not
    // only after that point.
    clock.advanceMs(GoogleStandIn::accessTokenLifetimeS * 1000);
    QVERIFY(!google.identityForAccessToken(accessToken));
}

// Runs without a GUI application, using a core event loop, which is enough for the network calls.
QTEST_GUILESS_MAIN(TestGoogleStandIn)
#include "TestGoogleStandIn.moc"
