// The service contract of dorvik-devserver over real HTTP: envelope, token routes, authorization,
// the time-entry and reference routes.
#include "tests/devserver/ServiceCaller.h"
#include "tests/support/DevServerProcess.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include <memory>

using namespace dorvik::test;
using Answer = ServiceCaller::Answer;
using Session = ServiceCaller::Session;

namespace {

// The trailing slash lets each method name be appended directly, as in entries +
// "StopTimeEntry?id=7".
const QString entries = QStringLiteral("/api/services/app/TimeEntries/");

QByteArray json(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Time-entry answers wrap each entry in a view object under "timeEntry". A missing or non-object
// member gives an empty object, so later value() calls return undefined.
QJsonObject entryOf(const QJsonValue& view)
{
    return view.toObject().value(QLatin1String("timeEntry")).toObject();
}

// The client's wire form: milliseconds and the numeric offset.
QString wire(const QDateTime& dt)
{
    // Moving to a fixed offset equal to the value's own keeps the instant and makes the offset
    // part of the text, for example "...T08:00:00.000+01:00".
    return dt.toOffsetFromUtc(dt.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// Ids come back in the order the server listed the views. A view without an id contributes 0.
QList<qint64> idsOf(const Answer& answer)
{
    QList<qint64> ids;
    for (const QJsonValue& v : answer.result().toArray())
        ids.append(entryOf(v).value(QLatin1String("id")).toInteger());
    return ids;
}

} // namespace

// QtTest runs the private slots in declaration order against one server started in initTestCase,
// so entries created by one case stay visible to later ones. Cases that need isolation use their
// own seeded account or their own server process.
class TestDevServerContract : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The shared server must have started, must listen on a loopback HTTP address and must
        // have printed the first seeded account in its output.
        m_server = std::make_unique<DevServerProcess>();
        QVERIFY(m_server->isStarted());
        QVERIFY(m_server->baseUrl().startsWith(QLatin1String("http://127.0.0.1:")));
        QVERIFY(m_server->output().contains("ada@dorvik.test"));
        m_api = std::make_unique<ServiceCaller>(m_server->baseUrl());
        // Both sessions are signed in once and reused by most cases. signIn fails the setup if
        // either account is refused.
        m_ada = m_api->signIn(QStringLiteral("ada@dorvik.test"));
        m_grace = m_api->signIn(QStringLiteral("grace@dorvik.test"));
    }

    // Each check runs the executable as a separate child process and waits at most 20 s. --help
    // must list every option and exit 0. An unknown transport name must exit 2 and name the value
    // on stderr.
    void commandLine()
    {
        QProcess help;
        help.start(DevServerProcess::executable(), { QStringLiteral("--help") });
        QVERIFY(help.waitForFinished(20'000));
        QCOMPARE(help.exitCode(), 0);
        const QByteArray text = help.readAllStandardOutput();
        for (const char* option :
            { "--port", "--db", "--seed", "--seed-password", "--access-token-lifetime", "--refresh-token-lifetime",
                "--transports", "--latency-ms", "--fail-share", "--drop-hub-after", "--hang-route" })
            QVERIFY2(text.contains(option), option);

        QProcess wrong;
        wrong.start(
            DevServerProcess::executable(), { QStringLiteral("--transports"), QStringLiteral("carrier-pigeon") });
        QVERIFY(wrong.waitForFinished(20'000));
        QCOMPARE(wrong.exitCode(), 2);
        QVERIFY(wrong.readAllStandardError().contains("carrier-pigeon"));

        // A taken port is a clear failure, not a silent second server.
        QProcess taken;
        // This reuses the shared server's port with an in-memory database, so the second process
        // cannot bind. It must exit 1 with the message on stderr and nothing on stdout.
        taken.start(DevServerProcess::executable(),
            { QStringLiteral("--port"), QString::number(m_server->port()), QStringLiteral("--db"),
                QStringLiteral(":memory:") });
        QVERIFY(taken.waitForFinished(20'000));
        QCOMPARE(taken.exitCode(), 1);
        QVERIFY(taken.readAllStandardError().contains("cannot listen"));
        QVERIFY(taken.readAllStandardOutput().isEmpty());
    }

    void envelopeAndSignInResult()
    {
        // The address is padded with spaces and has different case but must still sign in, so the
        // server trims it and compares without regard to case.
        const Answer answer = m_api->call("POST", QStringLiteral("/api/TokenAuth/Authenticate"),
            json({ { QStringLiteral("emailAddress"), QStringLiteral("  Ada@Dorvik.test ") },
                { QStringLiteral("password"), QStringLiteral("dorvik-demo") } }));
        QCOMPARE(answer.status, 200);
        // Member order is checked on the raw text, because the parsed envelope keeps its keys
        // sorted.
        QCOMPARE(ServiceCaller::keysInOrder(answer.body),
            QStringList({ "result", "targetUrl", "success", "error", "unAuthorizedRequest", "__abp" }));
        QCOMPARE(answer.envelope.value(QLatin1String("success")).toBool(), true);
        QCOMPARE(answer.envelope.value(QLatin1String("__abp")).toBool(), true);
        // Searching from index 1 skips the envelope's own brace at 0 and lands on the result
        // object, which is the first member and the first nested object.
        const qsizetype start = answer.body.indexOf("{", 1);
        QCOMPARE(ServiceCaller::keysInOrder(answer.body.mid(start)),
            QStringList({ "shouldResetPassword", "requiresTwoFactorVerification", "twoFactorAuthProviders",
                "twoFactorRememberClientToken", "c", "loggedIntoUserId", "loggedIntoTenantId", "hasClientPortalAccess",
                "tenantAccounts", "accessTokenIsForTenant", "accessToken", "encryptedAccessToken", "expireInSeconds",
                "waitingForActivation", "returnUrl", "refreshToken", "refreshTokenExpireInSeconds",
                "hasCompletedOnBoarding" }));
        const QJsonObject result = answer.result().toObject();
        QCOMPARE(result.value(QLatin1String("loggedIntoUserId")).toInteger(), 1);
        QCOMPARE(result.value(QLatin1String("loggedIntoTenantId")).toInteger(), 1);
        // 86400 s is one day. A later case shortens it with --access-token-lifetime.
        QCOMPARE(result.value(QLatin1String("expireInSeconds")).toInteger(), 86'400);
        QVERIFY(result.value(QLatin1String("accessToken")).toString().size() >= 40);
        QVERIFY(result.value(QLatin1String("refreshToken")).toString().size() >= 40);
        // Every sign-in gets its own unguessable tokens.
        QVERIFY(result.value(QLatin1String("accessToken")).toString() != m_ada.accessToken);
        // The token must not carry the user's name in readable form.
        QVERIFY(!result.value(QLatin1String("accessToken")).toString().contains(QLatin1String("ada")));
    }

    // Each row posts body to path. tenant, when not empty, goes in an Abp.TenantId header. An
    // empty details value means details are not compared.
    void tokenRouteFailures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("tenant");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("details");

        const QString auth = QStringLiteral("/api/TokenAuth/Authenticate");
        QTest::newRow("wrong password") << auth << QByteArray(R"({"emailAddress":"ada@dorvik.test","password":"nope"})")
                                        << QByteArray() << 500 << "Login failed!"
                                        << "Invalid user name or password";
        QTest::newRow("unknown user") << auth << QByteArray(R"({"emailAddress":"nobody@dorvik.test","password":"x"})")
                                      << QByteArray() << 500 << "Login failed!"
                                      << "Invalid user name or password";
        // The right password with tenant 2 is refused with the same text as a wrong password, so
        // the answer does not show that the account exists elsewhere.
        QTest::newRow("other tenant") << auth
                                      << QByteArray(R"({"emailAddress":"ada@dorvik.test","password":"dorvik-demo"})")
                                      << QByteArray("2") << 500 << "Login failed!"
                                      << "Invalid user name or password";
        // The validation details use "\r\n" line breaks and end with one.
        QTest::newRow("missing password")
            << auth << QByteArray(R"({"emailAddress":"ada@dorvik.test"})") << QByteArray() << 400
            << "Your request is not valid!"
            << "The following errors were detected during validation.\r\n - The Password field is required.\r\n";
        QTest::newRow("password not a text")
            << auth << QByteArray(R"({"emailAddress":"ada@dorvik.test","password":42})") << QByteArray() << 400
            << "Your request is not valid!"
            << "The following errors were detected during validation.\r\n - The field password must be a text.\r\n";
        QTest::newRow("malformed JSON") << auth << QByteArray(R"({"emailAddress":)") << QByteArray() << 400
                                        << "Your request is not valid!" << QString();
        QTest::newRow("not an object") << auth << QByteArray("[1,2]") << QByteArray() << 400
                                       << "Your request is not valid!" << QString();
        // The refresh token goes in the query string and the body is empty. An unknown token gives
        // 401, and a missing parameter gives 400.
        QTest::newRow("refresh unknown") << QStringLiteral("/api/TokenAuth/RefreshToken?refreshToken=abc")
                                         << QByteArray() << QByteArray() << 401
                                         << "The refresh token is not valid or has expired." << QString();
        QTest::newRow("refresh missing") << QStringLiteral("/api/TokenAuth/RefreshToken") << QByteArray()
                                         << QByteArray() << 400 << "Your request is not valid!" << QString();
        // A provider other than the accepted one is refused with 500 and names the provider. The
        // accepted provider without providerKey fails validation with 400.
        QTest::newRow("external other provider")
            << QStringLiteral("/api/TokenAuth/ExternalAuthenticate")
            << QByteArray(R"({"authProvider":"Facebook","providerKey":"1","providerAccessCode":"x"})") << QByteArray()
            << 500 << "Unknown external login provider: Facebook" << QString();
        QTest::newRow("external without key") << QStringLiteral("/api/TokenAuth/ExternalAuthenticate")
                                              << QByteArray(R"({"authProvider":"Google","providerAccessCode":"x"})")
                                              << QByteArray() << 400 << "Your request is not valid!" << QString();
    }

    void tokenRouteFailures()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, tenant);
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(QString, details);
        ServiceCaller::Headers headers;
        if (!tenant.isEmpty())
            headers.append({ "Abp.TenantId", tenant });
        const Answer answer = m_api->call("POST", path, body, headers);
        QCOMPARE(answer.status, status);
        // The default of true means a missing success member fails the comparison instead of
        // passing as false.
        QCOMPARE(answer.envelope.value(QLatin1String("success")).toBool(true), false);
        // unAuthorizedRequest must be true for exactly the 401 rows.
        QCOMPARE(answer.envelope.value(QLatin1String("unAuthorizedRequest")).toBool(), status == 401);
        // isNull holds only for a JSON null, so result must be present and null, not left out.
        QVERIFY(answer.result().isNull());
        QCOMPARE(answer.errorMessage(), message);
        if (!details.isEmpty())
            QCOMPARE(
                answer.envelope.value(QLatin1String("error")).toObject().value(QLatin1String("details")).toString(),
                details);
    }

    void twoFactorUserGetsNoTokens()
    {
        // The two-factor account gets 200 with requiresTwoFactorVerification true. Both tokens
        // must be present as JSON null.
        const Answer answer = m_api->call("POST", QStringLiteral("/api/TokenAuth/Authenticate"),
            json({ { QStringLiteral("emailAddress"), QStringLiteral("otp@dorvik.test") },
                { QStringLiteral("password"), QStringLiteral("dorvik-demo") } }));
        QCOMPARE(answer.status, 200);
        const QJsonObject result = answer.result().toObject();
        QCOMPARE(result.value(QLatin1String("requiresTwoFactorVerification")).toBool(), true);
        QVERIFY(result.value(QLatin1String("accessToken")).isNull());
        QVERIFY(result.value(QLatin1String("refreshToken")).isNull());
    }

    void refreshAndExternalSignIn()
    {
        // The refresh token is percent-encoded so characters such as '+' survive the query string.
        const Answer refreshed = m_api->call("POST",
            QStringLiteral("/api/TokenAuth/RefreshToken?refreshToken=") + ServiceCaller::encode(m_ada.refreshToken));
        QCOMPARE(refreshed.status, 200);
        // The refresh result holds only these three members, in this order.
        QCOMPARE(ServiceCaller::keysInOrder(refreshed.body.mid(refreshed.body.indexOf("{", 1))),
            QStringList({ "accessToken", "encryptedAccessToken", "expireInSeconds" }));
        Session renewed = m_ada;
        renewed.accessToken = refreshed.result().toObject().value(QLatin1String("accessToken")).toString();
        QVERIFY(renewed.accessToken != m_ada.accessToken);
        // The new access token must be accepted on an authorized route right away.
        QCOMPARE(m_api->get(QStringLiteral("/api/services/app/Tags/GetMyTags"), renewed).status, 200);

        // Google must have issued the access code to the subject named; what else the caller says about
        // who it is (an e-mail address) counts for nothing.
        const auto external = [&](const QString& key, const QString& code, const QJsonObject& extra = {}) {
            // Each external call carries the same fixed flags. Members in extra are inserted
            // afterwards and replace any of the same name.
            QJsonObject body { { QStringLiteral("authProvider"), QStringLiteral("Google") },
                { QStringLiteral("providerKey"), key }, { QStringLiteral("providerAccessCode"), code },
                { QStringLiteral("singleSignIn"), false }, { QStringLiteral("loginToDefaultTenant"), true },
                { QStringLiteral("loginToHost"), false } };
            for (auto it = extra.begin(); it != extra.end(); ++it)
                body.insert(it.key(), it.value());
            return m_api->call("POST", QStringLiteral("/api/TokenAuth/ExternalAuthenticate"), json(body));
        };
        // Both attempts carry the same access code. One names a different provider key, and the
        // other names a key plus an email address. Each must get 500 with "Could not validate
        // external user" and a null result.
        for (const Answer& refused : { external(QStringLiteral("google-ada"), QStringLiteral("ya29.token")),
                 external(QStringLiteral("1122334455"), QStringLiteral("ya29.token"),
                     { { QStringLiteral("emailAddress"), QStringLiteral("ada@dorvik.test") } }) }) {
            QCOMPARE(refused.status, 500);
            QCOMPARE(refused.errorMessage(), QStringLiteral("Could not validate external user"));
            QVERIFY(refused.result().isNull());
        }
    }

    // "ada" and "refresh" are placeholders. authorization() replaces them with the m_ada access
    // and refresh tokens before sending.
    void authorization_data()
    {
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<QByteArray>("tenant");
        QTest::addColumn<int>("status");

        QTest::newRow("no header") << QByteArray() << QByteArray() << 401;
        QTest::newRow("other scheme") << QByteArray("Basic YWRhOng=") << QByteArray() << 401;
        QTest::newRow("unknown token") << QByteArray("Bearer not-a-token") << QByteArray() << 401;
        QTest::newRow("refresh token as access") << QByteArray("refresh") << QByteArray() << 401;
        QTest::newRow("valid") << QByteArray("ada") << QByteArray() << 200;
        QTest::newRow("valid, own tenant") << QByteArray("ada") << QByteArray("1") << 200;
        QTest::newRow("valid, other tenant") << QByteArray("ada") << QByteArray("2") << 403;
        // A non-numeric tenant header gives 400, while a numeric tenant the user does not belong
        // to gives 403.
        QTest::newRow("valid, bad tenant") << QByteArray("ada") << QByteArray("one") << 400;
    }

    void authorization()
    {
        QFETCH(QByteArray, authorization);
        QFETCH(QByteArray, tenant);
        QFETCH(int, status);
        ServiceCaller::Headers headers;
        // A refresh token sent as a bearer token must be refused like an unknown one.
        if (authorization == "ada")
            authorization = "Bearer " + m_ada.accessToken.toUtf8();
        else if (authorization == "refresh")
            authorization = "Bearer " + m_ada.refreshToken.toUtf8();
        if (!authorization.isEmpty())
            headers.append({ "Authorization", authorization });
        if (!tenant.isEmpty())
            headers.append({ "Abp.TenantId", tenant });
        const Answer answer = m_api->call("GET", QStringLiteral("/api/services/app/Tags/GetMyTags"), {}, headers);
        QCOMPARE(answer.status, status);
        // success is true only for 200, and unAuthorizedRequest is true for both 401 and 403.
        QCOMPARE(answer.envelope.value(QLatin1String("success")).toBool(), status == 200);
        QCOMPARE(answer.envelope.value(QLatin1String("unAuthorizedRequest")).toBool(), status == 401 || status == 403);
        // Only the 401 rows fix the message text.
        if (status == 401)
            QCOMPARE(answer.errorMessage(), QStringLiteral("Current user did not login to the application!"));
    }

    // The stand-in's clock for tokens: an access token expires (401) and the refresh token still buys a
    // new one; moved past the refresh token's lifetime, that is refused too. Wrong advances are 400.
    void tokenClockExpiresTokens()
    {
        // A separate process with a 60 s access and 600 s refresh lifetime keeps clock moves away
        // from the shared server.
        DevServerProcess server({ QStringLiteral("--access-token-lifetime"), QStringLiteral("60"),
            QStringLiteral("--refresh-token-lifetime"), QStringLiteral("600") });
        QVERIFY(server.isStarted());
        ServiceCaller api(server.baseUrl());
        const auto advance = [&](const QString& seconds) {
            return api.call("POST", QStringLiteral("/dev/clock?advance=") + seconds).status;
        };
        // Zero, negative, non-numeric, empty and over-large advances must each be refused with 400
        // before the clock is used.
        for (const QString& wrong : { QStringLiteral("0"), QStringLiteral("-5"), QStringLiteral("soon"), QString(),
                 QStringLiteral("31622401"), QStringLiteral("9223372036854775807") })
            QCOMPARE(advance(wrong), 400);

        const Session session = api.signIn(QStringLiteral("ada@dorvik.test"));
        const QString tags = QStringLiteral("/api/services/app/Tags/GetMyTags");
        // After 59 s the token still works. One more second reaches the 60 s lifetime, and the
        // token is refused, so expiry happens at exactly the lifetime.
        QCOMPARE(advance(QStringLiteral("59")), 200);
        QCOMPARE(api.get(tags, session).status, 200);
        QCOMPARE(advance(QStringLiteral("1")), 200);
        QCOMPARE(api.get(tags, session).status, 401);
        const QString refresh
            = QStringLiteral("/api/TokenAuth/RefreshToken?refreshToken=") + ServiceCaller::encode(session.refreshToken);
        const Answer refreshed = api.call("POST", refresh);
        QCOMPARE(refreshed.status, 200);
        // A new token has its whole lifetime from the moved "now".
        QCOMPARE(refreshed.result().toObject().value(QLatin1String("expireInSeconds")).toInteger(), 60);
        Session renewed = session;
        renewed.accessToken = refreshed.result().toObject().value(QLatin1String("accessToken")).toString();
        QCOMPARE(api.get(tags, renewed).status, 200);

        // 59 + 1 + 540 = 600 s since sign-in, which reaches the refresh lifetime, so the same
        // refresh request now gives 401.
        QCOMPARE(advance(QStringLiteral("540")), 200);
        QCOMPARE(api.call("POST", refresh).status, 401);
    }

    void unknownRoutesAndMethods()
    {
        // An unknown method name under a known prefix gives 404 with success false.
        const Answer unknown = m_api->get(QStringLiteral("/api/services/app/TimeEntries/Teleport"), m_ada);
        QCOMPARE(unknown.status, 404);
        QCOMPARE(unknown.envelope.value(QLatin1String("success")).toBool(true), false);
        QCOMPARE(m_api->get(QStringLiteral("/favicon.ico"), m_ada).status, 404);
        // A known route called with the wrong verb gives 405 with a message, not 404.
        const Answer wrongMethod = m_api->get(entries + QStringLiteral("CreateOrEdit"), m_ada);
        QCOMPARE(wrongMethod.status, 405);
        QVERIFY(!wrongMethod.errorMessage().isEmpty());
    }

    void oneRunningEntryPerUser()
    {
        const QString connection = QStringLiteral("7d3c2a51-0000-4000-8000-000000000001");
        // Each start is dated 60 s in the past, so any entry it stops has a duration of at least
        // 60.
        auto start = [&](const QString& notes) {
            return m_api->post(entries + QStringLiteral("CreateAndStartTimeEntry"),
                { { QStringLiteral("notes"), notes }, { QStringLiteral("isBilled"), false },
                    { QStringLiteral("timerStartedAt"), wire(QDateTime::currentDateTime().addSecs(-60)) },
                    { QStringLiteral("billable"), false }, { QStringLiteral("userId"), m_ada.userId },
                    { QStringLiteral("projectId"), 0 }, { QStringLiteral("tagIds"), QJsonArray { 1, 3 } },
                    { QStringLiteral("feedback"), 0 }, { QStringLiteral("connectionId"), connection } },
                m_ada);
        };
        const Answer first = start(QStringLiteral("first"));
        QCOMPARE(first.status, 200);
        const qint64 firstId = entryOf(first.result()).value(QLatin1String("id")).toInteger();
        // projectId 0 means no project, so the member is left out of the entry.
        QVERIFY(!entryOf(first.result()).contains(QLatin1String("projectId"))); // projectId 0: no project
        // The second start must stop the first one, because only one entry per user may run.
        const Answer second = start(QStringLiteral("second"));
        const qint64 secondId = entryOf(second.result()).value(QLatin1String("id")).toInteger();

        const QString runningPath = entries + QStringLiteral("GetRunningEntryForUser?UserId=%1").arg(m_ada.userId);
        const Answer running = m_api->get(runningPath, m_ada);
        QCOMPARE(running.status, 200);
        QCOMPARE(entryOf(running.result()).value(QLatin1String("id")).toInteger(), secondId);
        QCOMPARE(entryOf(running.result()).value(QLatin1String("isRunning")).toBool(), true);
        QVERIFY(!entryOf(running.result()).contains(QLatin1String("timerStopAt")));

        // The first one was stopped by the second start, with its end and length.
        const Answer all = m_api->get(entries + QStringLiteral("GetAllForUser?UserId=%1").arg(m_ada.userId), m_ada);
        // The loop checks the first entry: stopped, at least 60 s long, with a stop time and with
        // both tags (1 and 3) kept.
        bool seen = false;
        for (const QJsonValue& v : all.result().toArray()) {
            const QJsonObject e = entryOf(v);
            if (e.value(QLatin1String("id")).toInteger() != firstId)
                continue;
            seen = true;
            QCOMPARE(e.value(QLatin1String("isRunning")).toBool(), false);
            QVERIFY(e.value(QLatin1String("duration")).toInteger() >= 60);
            QVERIFY(e.contains(QLatin1String("timerStopAt")));
            QCOMPARE(v.toObject().value(QLatin1String("tags")).toArray().size(), 2);
        }
        QVERIFY(seen);

        // Stopping with the connection id must give the stopped entry back with its duration.
        const Answer stopped = m_api->post(
            entries + QStringLiteral("StopTimeEntry?id=%1&connectionId=%2").arg(secondId).arg(connection), m_ada);
        QCOMPARE(stopped.status, 200);
        QCOMPARE(entryOf(stopped.result()).value(QLatin1String("isRunning")).toBool(), false);
        QVERIFY(entryOf(stopped.result()).value(QLatin1String("duration")).toInteger() >= 60);
        const Answer nothing = m_api->get(runningPath, m_ada);
        QCOMPARE(nothing.status, 200);
        // With nothing running, result must be present as JSON null rather than left out.
        QVERIFY(nothing.result().isNull());
        QVERIFY(nothing.envelope.contains(QLatin1String("result")));

        // A second stop of the same entry gives 400 with a message.
        const Answer again = m_api->post(entries + QStringLiteral("StopTimeEntry?id=%1").arg(secondId), m_ada);
        QCOMPARE(again.status, 400);
        QCOMPARE(again.errorMessage(), QStringLiteral("This time entry is not running."));
        // Grace cannot stop or even see Ada's entries.
        QCOMPARE(m_api->post(entries + QStringLiteral("StopTimeEntry?id=%1").arg(secondId), m_grace).status, 404);
        // m_grace asking for m_ada's running entry gets 403, while stopping m_ada's entry gives
        // 404, so the entry is not revealed.
        QCOMPARE(m_api->get(runningPath, m_grace).status, 403);
    }

    // A request whose answer the network loses after the service carried it out, and the plans' errors.
    void droppedAnswersAreCarriedOut()
    {
        // Each call sets up lost answers and returns only the status.
        const auto faults
            = [&](const QString& query) { return m_api->call("POST", QStringLiteral("/dev/faults?") + query).status; };
        // A path outside the time-entry routes is refused, and so is a count that is negative or
        // not a number.
        QCOMPARE(faults(QStringLiteral("drop-answer=/elsewhere")), 400);
        QCOMPARE(faults(QStringLiteral("drop-answer=") + entries + QStringLiteral("X&count=-1")), 400);
        QCOMPARE(faults(QStringLiteral("drop-answer=") + entries + QStringLiteral("X&count=many")), 400);

        // A user of its own: the entries made here stay out of the other cases' lists.
        const ServiceCaller::Session dora = m_api->signIn(QStringLiteral("duration@dorvik.test"));
        // The body has only notes, userId and a start 60 s in the past. No other members are
        // needed to start an entry.
        const auto start = [&](const QString& notes) {
            return m_api->post(entries + QStringLiteral("CreateAndStartTimeEntry"),
                { { QStringLiteral("notes"), notes }, { QStringLiteral("userId"), dora.userId },
                    { QStringLiteral("timerStartedAt"), wire(QDateTime::currentDateTime().addSecs(-60)) } },
                dora);
        };
        const QString runningPath = entries + QStringLiteral("GetRunningEntryForUser?UserId=%1").arg(dora.userId);
        // This reads the notes of the user's running entry, which shows whether a start took
        // effect.
        const auto runningNotes
            = [&] { return entryOf(m_api->get(runningPath, dora).result()).value(QLatin1String("notes")).toString(); };

        // Qt's HTTP client sends a request again when the connection closes before any answer, so more
        // answers are planned to be lost than it makes attempts; each one is carried out, and the rest
        // of the plan is taken back.
        QCOMPARE(
            faults(QStringLiteral("drop-answer=") + entries + QStringLiteral("CreateAndStartTimeEntry&count=5")), 200);
        // Status 0 means no HTTP answer reached the client, yet the next line finds the entry
        // running.
        QCOMPARE(start(QStringLiteral("answer lost")).status, 0);
        QCOMPARE(runningNotes(), QStringLiteral("answer lost"));
        // A count of 0 clears what is left of the plan. The next start is answered with 200 and
        // replaces the running entry.
        QCOMPARE(
            faults(QStringLiteral("drop-answer=") + entries + QStringLiteral("CreateAndStartTimeEntry&count=0")), 200);
        QCOMPARE(start(QStringLiteral("answered")).status, 200);
        QCOMPARE(runningNotes(), QStringLiteral("answered"));
    }

    void timeEntryViewMemberOrder()
    {
        const Answer all = m_api->get(entries + QStringLiteral("GetAllForUser?UserId=%1").arg(m_ada.userId), m_ada);
        // "[{" marks the first view in the result array, and +1 points at its '{'.
        const qsizetype viewAt = all.body.indexOf("[{") + 1;
        QStringList view = ServiceCaller::keysInOrder(all.body.mid(viewAt));
        const QStringList expectedView { "timeEntry", "userFullName", "userEmail", "projectName", "projectHexColor",
            "clientName", "currency", "taskName", "tags", "tagNames" };
        // Each key must be a known view member. After the ones left out are removed, the rest must
        // keep expectedView's order, so optional members may be absent but never reordered.
        for (const QString& key : view)
            QVERIFY2(expectedView.contains(key), qPrintable(key));
        QCOMPARE(view.first(), QStringLiteral("timeEntry"));
        QStringList ordered = expectedView;
        ordered.removeIf([&](const QString& k) { return !view.contains(k); });
        QCOMPARE(view, ordered);

        const QStringList entryOrder { "durationInHours", "durationWithTimerInHours", "duration", "durationWithTimer",
            "notes", "isLocked", "isClosed", "isBilled", "timeStartedAt", "timerStopAt", "isRunning", "billable",
            "billableRate", "billableTimeRateId", "startedAsRunning", "costRate", "costTimeRateId", "userId",
            "projectId", "taskId", "billableAmount", "costAmount", "locked", "textPrompt",
            "userSuppressedDescriptionValidationId", "userSuppressedDescriptionValidationEmail",
            "hasDescriptionValidationWarning", "descriptionWarning", "suggestedDescription", "id" };
        // The next brace after the view's own is the timeEntry object, because timeEntry is the
        // view's first member, as checked above.
        const QStringList entry = ServiceCaller::keysInOrder(all.body.mid(all.body.indexOf("{", viewAt + 1)));
        QStringList expectedEntry = entryOrder;
        expectedEntry.removeIf([&](const QString& k) { return !entry.contains(k); });
        QCOMPARE(entry, expectedEntry);
        // entryOrder has 30 names, so at least 27 must be present.
        QVERIFY(entry.size() >= entryOrder.size() - 3); // only timerStopAt, projectId and taskId may be absent
    }

    void getAllForUserFilters()
    {
        // Three entries at fixed instants, written with a +01:00 offset.
        const QDateTime base(QDate(2031, 3, 10), QTime(8, 0), Qt::OffsetFromUTC, 3600);
        // Each entry is finished and lasts 600 s. They start at base, base + 1 h and base + 2 h
        // and belong to m_grace.
        QList<qint64> ids;
        for (int i = 0; i < 3; ++i) {
            const Answer created = m_api->post(entries + QStringLiteral("CreateOrEdit"),
                { { QStringLiteral("duration"), 600 }, { QStringLiteral("notes"), QStringLiteral("filter %1").arg(i) },
                    { QStringLiteral("isRunning"), false },
                    { QStringLiteral("timerStartedAt"), wire(base.addSecs(i * 3600)) },
                    { QStringLiteral("userId"), m_grace.userId }, { QStringLiteral("tagIds"), QJsonArray() },
                    { QStringLiteral("connectionId"), QStringLiteral("c") } },
                m_grace);
            QCOMPARE(created.status, 200);
            ids.append(entryOf(created.result()).value(QLatin1String("id")).toInteger());
        }
        // ExcludeRunningEntry=true keeps these windows to finished entries.
        auto query = [&](const QDateTime& min, const QDateTime& max) {
            // Built by concatenation: the encoded values hold '%' escapes that QString::arg would consume.
            return idsOf(m_api->get(entries + QStringLiteral("GetAllForUser?MaxTimeStartedAtFilter=")
                    + ServiceCaller::encode(wire(max)) + QStringLiteral("&MinTimeStartedAtFilter=")
                    + ServiceCaller::encode(wire(min)) + QStringLiteral("&UserId=") + QString::number(m_grace.userId)
                    + QStringLiteral("&ExcludeRunningEntry=true"),
                m_grace));
        };
        // Both bounds are inclusive.
        QCOMPARE(query(base, base.addSecs(7200)), QList<qint64>({ ids[2], ids[1], ids[0] }));
        // Trimming 1 ms from both ends drops the first and last entries, so the bounds are
        // compared to the millisecond. The full window lists the entries newest start first.
        QCOMPARE(query(base.addMSecs(1), base.addSecs(7200).addMSecs(-1)), QList<qint64>({ ids[1] }));
        // A window that opens and closes on the same instant still returns the entry that starts
        // there.
        QCOMPARE(query(base.addSecs(3600), base.addSecs(3600)), QList<qint64>({ ids[1] }));
        // The window runs from base + 9000 s to base + 9999 s, after the last start at base + 7200
        // s, so nothing is listed.
        QCOMPARE(query(base.addSecs(9000), base.addSecs(9999)), QList<qint64>());

        // The running entry is listed unless excluded.
        const Answer started = m_api->post(entries + QStringLiteral("CreateAndStartTimeEntry"),
            { { QStringLiteral("notes"), QStringLiteral("running") }, { QStringLiteral("userId"), m_grace.userId },
                { QStringLiteral("timerStartedAt"), wire(base.addSecs(60)) } },
            m_grace);
        // The running entry starts at base + 60 s.
        const qint64 runningId = entryOf(started.result()).value(QLatin1String("id")).toInteger();
        // The window from base to base + 120 s holds ids[0] (at base) and the running entry (at
        // base + 60 s), but not ids[1] at base + 3600 s.
        const QString window = QStringLiteral("GetAllForUser?MaxTimeStartedAtFilter=")
            + ServiceCaller::encode(wire(base.addSecs(120))) + QStringLiteral("&MinTimeStartedAtFilter=")
            + ServiceCaller::encode(wire(base)) + QStringLiteral("&UserId=") + QString::number(m_grace.userId);
        QCOMPARE(idsOf(m_api->get(entries + window + QStringLiteral("&ExcludeRunningEntry=false"), m_grace)),
            QList<qint64>({ runningId, ids[0] }));
        QCOMPARE(idsOf(m_api->get(entries + window + QStringLiteral("&ExcludeRunningEntry=true"), m_grace)),
            QList<qint64>({ ids[0] }));
        // An invalid boolean, a start filter that is not a date, and a missing UserId each give
        // 400.
        QCOMPARE(m_api->get(entries + window + QStringLiteral("&ExcludeRunningEntry=maybe"), m_grace).status, 400);
        QCOMPARE(m_api
                     ->get(entries
                             + QStringLiteral("GetAllForUser?MinTimeStartedAtFilter=yesterday&UserId=%1")
                                   .arg(m_grace.userId),
                         m_grace)
                     .status,
            400);
        QCOMPARE(m_api->get(entries + QStringLiteral("GetAllForUser"), m_grace).status, 400);
        // The entry is stopped so m_grace has no running entry afterwards.
        QCOMPARE(m_api->post(entries + QStringLiteral("StopTimeEntry?id=%1").arg(runningId), m_grace).status, 200);
    }

    void createOrEdit()
    {
        const QDateTime start = QDateTime::currentDateTime().addDays(-1);
        // The notes mix quotes, a backslash, a newline, a tab, a control character and non-ASCII
        // text. They must come back unchanged through JSON escaping both ways.
        QJsonObject input { { QStringLiteral("duration"), 5400 },
            { QStringLiteral("notes"), QStringLiteral("Écrit à la main: \"quoted\" \\ back\nline\t\u0001 \u2603") },
            { QStringLiteral("isRunning"), false }, { QStringLiteral("timerStartedAt"), wire(start) },
            { QStringLiteral("userId"), m_ada.userId }, { QStringLiteral("projectId"), 1 },
            { QStringLiteral("taskId"), 3 }, { QStringLiteral("tagIds"), QJsonArray { 2, 1 } },
            { QStringLiteral("connectionId"), QStringLiteral("c") } };
        const Answer created = m_api->post(entries + QStringLiteral("CreateOrEdit"), input, m_ada);
        QCOMPARE(created.status, 200);
        const QJsonObject view = created.result().toObject();
        const QJsonObject entry = entryOf(view);
        QCOMPARE(entry.value(QLatin1String("notes")).toString(),
            QStringLiteral("Écrit à la main: \"quoted\" \\ back\nline\t\u0001 \u2603"));
        QCOMPARE(entry.value(QLatin1String("duration")).toInteger(), 5400);
        QCOMPARE(entry.value(QLatin1String("billable")).toBool(), false); // the Meetings task is not billable
        // The times are compared as epoch milliseconds, so the server may write them with a
        // different offset.
        QCOMPARE(QDateTime::fromString(entry.value(QLatin1String("timeStartedAt")).toString(), Qt::ISODateWithMs)
                     .toMSecsSinceEpoch(),
            start.toMSecsSinceEpoch());
        // The stop time is derived as start + 5400 s, which is 1.5 h.
        QCOMPARE(QDateTime::fromString(entry.value(QLatin1String("timerStopAt")).toString(), Qt::ISODateWithMs)
                     .toMSecsSinceEpoch(),
            start.addSecs(5400).toMSecsSinceEpoch());
        QCOMPARE(view.value(QLatin1String("projectName")).toString(), QStringLiteral("Website Redesign"));
        QCOMPARE(view.value(QLatin1String("projectHexColor")).toString(), QStringLiteral("#2E86DE"));
        QCOMPARE(view.value(QLatin1String("clientName")).toString(), QStringLiteral("Acme Corp"));
        QCOMPARE(view.value(QLatin1String("taskName")).toString(), QStringLiteral("Meetings"));
        const QJsonArray tags = view.value(QLatin1String("tags")).toArray();
        QCOMPARE(tags.size(), 2);
        // Tags keep the order given (2, then 1). Tag 2 has no colour and tag 1 has one.
        QCOMPARE(tags[0].toObject().value(QLatin1String("id")).toInteger(), 2); // in the order given
        QVERIFY(!tags[0].toObject().contains(QLatin1String("hexColor")));
        QCOMPARE(tags[1].toObject().value(QLatin1String("hexColor")).toString(), QStringLiteral("#E74C3C"));

        // Editing: a project without tasks and no tags; the members left out mean "none".
        input.insert(QStringLiteral("id"), entry.value(QLatin1String("id")));
        // Project 2 has no tasks. The entry then drops taskId, and the view drops the client and
        // colour members.
        input.insert(QStringLiteral("projectId"), 2);
        input.remove(QStringLiteral("taskId"));
        input.insert(QStringLiteral("tagIds"), QJsonArray());
        input.insert(QStringLiteral("duration"), 60);
        const Answer edited = m_api->post(entries + QStringLiteral("CreateOrEdit"), input, m_ada);
        QCOMPARE(edited.status, 200);
        // The same id coming back shows that the post edited the entry instead of creating one.
        QCOMPARE(entryOf(edited.result()).value(QLatin1String("id")), entry.value(QLatin1String("id")));
        QCOMPARE(entryOf(edited.result()).value(QLatin1String("duration")).toInteger(), 60);
        QVERIFY(!entryOf(edited.result()).contains(QLatin1String("taskId")));
        QVERIFY(!edited.result().toObject().contains(QLatin1String("projectHexColor")));
        QVERIFY(!edited.result().toObject().contains(QLatin1String("clientName")));
        QCOMPARE(edited.result().toObject().value(QLatin1String("tags")).toArray().size(), 0);

        // Deleting it, then once more.
        const QString del
            = entries + QStringLiteral("Delete?Id=%1&connectionId=c").arg(entry.value(QLatin1String("id")).toInteger());
        // A successful delete returns a null result. Later deletes of the same id keep giving 404
        // with a message that names the id.
        const Answer deleted = m_api->del(del, m_ada);
        QCOMPARE(deleted.status, 200);
        QVERIFY(deleted.result().isNull());
        QCOMPARE(m_api->del(del, m_ada).status, 404);
        QCOMPARE(m_api->del(del, m_ada).errorMessage(),
            QStringLiteral("There is no entity TimeEntry with id = %1!")
                .arg(entry.value(QLatin1String("id")).toInteger()));
    }

    void refusedChanges_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("member");

        // base is a valid finished entry with no id, userId or project. Each row changes one
        // member to reach a single refusal.
        const QJsonObject base { { QStringLiteral("duration"), 60 }, { QStringLiteral("notes"), QStringLiteral("x") },
            { QStringLiteral("isRunning"), false },
            { QStringLiteral("timerStartedAt"), QStringLiteral("2030-01-01T10:00:00.000+01:00") },
            { QStringLiteral("tagIds"), QJsonArray() } };
        // Passing QJsonValue::Undefined removes the key, and any other value sets it.
        auto with = [&](const char* key, const QJsonValue& value) {
            QJsonObject o = base;
            if (value.isUndefined())
                o.remove(QLatin1String(key));
            else
                o.insert(QLatin1String(key), value);
            return o;
        };
        // The messages show that seeded entry 3 is locked and entry 4 belongs to a closed period.
        // Entry 5 gives 404, not 403, to the m_ada session.
        QTest::newRow("locked entry") << "ada" << with("id", 3) << 400
                                      << "This time entry is locked and can't be changed."
                                      << "";
        QTest::newRow("billed entry") << "ada" << with("id", 4) << 400
                                      << "This time entry belongs to a closed period and can't be changed."
                                      << "";
        QTest::newRow("another user's entry")
            << "ada" << with("id", 5) << 404 << "There is no entity TimeEntry with id = 5!"
            << "";
        QTest::newRow("another user's id")
            << "ada" << with("userId", 2) << 403 << "You can only see and change your own time entries."
            << "";
        // The member column names the single validation error expected; an empty value means none
        // is checked.
        QTest::newRow("no start") << "ada" << with("timerStartedAt", QJsonValue::Undefined) << 400
                                  << "Your request is not valid!"
                                  << "timerStartedAt";
        QTest::newRow("start not a date")
            << "ada" << with("timerStartedAt", QStringLiteral("yesterday")) << 400 << "Your request is not valid!"
            << "timerStartedAt";
        QTest::newRow("duration text") << "ada" << with("duration", QStringLiteral("abc")) << 400
                                       << "Your request is not valid!"
                                       << "duration";
        QTest::newRow("duration negative") << "ada" << with("duration", -5) << 400 << "Your request is not valid!"
                                           << "duration";
        QTest::newRow("duration fraction") << "ada" << with("duration", 1.5) << 400 << "Your request is not valid!"
                                           << "duration";
        QTest::newRow("notes number") << "ada" << with("notes", 5) << 400 << "Your request is not valid!"
                                      << "notes";
        QTest::newRow("isRunning text") << "ada" << with("isRunning", QStringLiteral("yes")) << 400
                                        << "Your request is not valid!"
                                        << "isRunning";
        QTest::newRow("tagIds not a list")
            << "ada" << with("tagIds", QStringLiteral("1")) << 400 << "Your request is not valid!"
            << "tagIds";
        QTest::newRow("unknown tag") << "ada" << with("tagIds", QJsonArray { 999 }) << 400
                                     << "Your request is not valid!"
                                     << "tagIds";
        QTest::newRow("other tenant's tag")
            << "ada" << with("tagIds", QJsonArray { 4 }) << 400 << "Your request is not valid!"
            << "tagIds";
        QTest::newRow("unknown project") << "ada" << with("projectId", 999) << 400 << "Your request is not valid!"
                                         << "projectId";
        // Project 5 is refused for the m_ada session but is used as a valid project by the strict
        // rows below.
        QTest::newRow("other tenant's project") << "ada" << with("projectId", 5) << 400 << "Your request is not valid!"
                                                << "projectId";
        // Project 4 with task 1 is refused because the task does not belong to that project.
        QJsonObject wrongTask = with("projectId", 4);
        wrongTask.insert(QStringLiteral("taskId"), 1);
        QTest::newRow("task of another project") << "ada" << wrongTask << 400 << "Your request is not valid!"
                                                 << "taskId";
        QTest::newRow("task without project") << "ada" << with("taskId", 1) << 400 << "Your request is not valid!"
                                              << "taskId";
        // Strict rows sign in the account that requires a project, a task and a description. Each
        // row supplies the previous requirement so that only the next one fails.
        QTest::newRow("strict: project required") << "strict" << base << 400 << "Your request is not valid!"
                                                  << "projectId";
        QJsonObject noTask = base;
        noTask.insert(QStringLiteral("projectId"), 5);
        QTest::newRow("strict: task required") << "strict" << noTask << 400 << "Your request is not valid!"
                                               << "taskId";
        QJsonObject noNotes = noTask;
        noNotes.insert(QStringLiteral("taskId"), 6);
        // Notes made only of spaces count as missing.
        noNotes.insert(QStringLiteral("notes"), QStringLiteral("   "));
        QTest::newRow("strict: description required") << "strict" << noNotes << 400 << "Your request is not valid!"
                                                      << "notes";
    }

    void refusedChanges()
    {
        QFETCH(QString, who);
        QFETCH(QJsonObject, input);
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(QString, member);
        Session session = m_ada;
        if (who == QLatin1String("strict"))
            session = m_api->signIn(QStringLiteral("strict@dorvik.test"));
        const Answer answer = m_api->post(entries + QStringLiteral("CreateOrEdit"), input, session);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.errorMessage(), message);
        if (!member.isEmpty()) {
            const QJsonArray errors = answer.envelope.value(QLatin1String("error"))
                                          .toObject()
                                          .value(QLatin1String("validationErrors"))
                                          .toArray();
            // Exactly one validation error is allowed, and its first member must be the one named.
            QCOMPARE(errors.size(), 1);
            QCOMPARE(errors[0].toObject().value(QLatin1String("members")).toArray().first().toString(), member);
        }
    }

    void requiredFieldsApplyToFinishedEntriesOnly()
    {
        // The strict account's required fields do not stop it from starting or saving a running
        // entry with empty notes and no project.
        const Session strict = m_api->signIn(QStringLiteral("strict@dorvik.test"));
        const Answer started = m_api->post(entries + QStringLiteral("CreateAndStartTimeEntry"),
            { { QStringLiteral("notes"), QString() }, { QStringLiteral("userId"), strict.userId } }, strict);
        QCOMPARE(started.status, 200);
        const qint64 id = entryOf(started.result()).value(QLatin1String("id")).toInteger();
        // The start time is copied from the entry the server returned, so the saved entry keeps
        // that instant.
        const Answer save = m_api->post(entries + QStringLiteral("CreateOrEdit"),
            { { QStringLiteral("id"), id }, { QStringLiteral("notes"), QString() },
                { QStringLiteral("isRunning"), true },
                { QStringLiteral("timerStartedAt"), entryOf(started.result()).value(QLatin1String("timeStartedAt")) },
                { QStringLiteral("userId"), strict.userId } },
            strict);
        QCOMPARE(save.status, 200);
        QCOMPARE(entryOf(save.result()).value(QLatin1String("isRunning")).toBool(), true);
        // Stopping that entry is also accepted.
        QCOMPARE(m_api->post(entries + QStringLiteral("StopTimeEntry?id=%1").arg(id), strict).status, 200);
    }

    void lockedEntriesCannotBeDeleted()
    {
        // Deleting is refused like editing: entry 3 (locked) and entry 4 (closed period) give 400,
        // entry 5 gives 404, and a missing Id gives 400.
        QCOMPARE(m_api->del(entries + QStringLiteral("Delete?Id=3"), m_ada).errorMessage(),
            QStringLiteral("This time entry is locked and can't be changed."));
        QCOMPARE(m_api->del(entries + QStringLiteral("Delete?Id=4"), m_ada).status, 400);
        QCOMPARE(m_api->del(entries + QStringLiteral("Delete?Id=5"), m_ada).status, 404); // Grace's
        QCOMPARE(m_api->del(entries + QStringLiteral("Delete"), m_ada).status, 400);
    }

    void projects()
    {
        const Answer answer = m_api->get(QStringLiteral("/api/services/app/Projects/GetMyAssignedProjects"), m_ada);
        QCOMPARE(answer.status, 200);
        // Projects are keyed by name, so the checks do not depend on list order.
        QHash<QString, QJsonObject> byName;
        for (const QJsonValue& v : answer.result().toArray())
            byName.insert(
                v.toObject().value(QLatin1String("project")).toObject().value(QLatin1String("name")).toString(),
                v.toObject());
        QCOMPARE(byName.size(), 4); // only Ada's tenant
        const QJsonObject web = byName.value(QStringLiteral("Website Redesign"));
        QCOMPARE(web.value(QLatin1String("clientName")).toString(), QStringLiteral("Acme Corp"));
        const QJsonArray tasks = web.value(QLatin1String("project")).toObject().value(QLatin1String("tasks")).toArray();
        QCOMPARE(tasks.size(), 3);
        QCOMPARE(tasks[0].toObject().value(QLatin1String("name")).toString(), QStringLiteral("Design"));
        QCOMPARE(tasks[0].toObject().value(QLatin1String("billable")).toBool(), true);
        QCOMPARE(tasks[2].toObject().value(QLatin1String("billable")).toBool(), false);
        const QJsonObject internal = byName.value(QStringLiteral("Internal"));
        QVERIFY(!internal.contains(QLatin1String("clientName")));
        QVERIFY(!internal.value(QLatin1String("project")).toObject().contains(QLatin1String("tasks")));
        QVERIFY(!internal.value(QLatin1String("project")).toObject().contains(QLatin1String("hexColor")));
        // "\"project\":" is 10 characters long, so +10 points at the '{' of the first project
        // object.
        const qsizetype projectAt = answer.body.indexOf("\"project\":{") + 10;
        QCOMPARE(ServiceCaller::keysInOrder(answer.body.mid(projectAt)).first(), QStringLiteral("type"));
        QCOMPARE(ServiceCaller::keysInOrder(answer.body.mid(projectAt)).last(), QStringLiteral("id"));
    }

    void tagsAndSettings()
    {
        const Answer tags = m_api->get(QStringLiteral("/api/services/app/Tags/GetMyTags"), m_ada);
        QCOMPARE(tags.status, 200);
        QStringList names;
        // The tag names must come back in this order. Only the tag named "review" has no hexColor.
        for (const QJsonValue& v : tags.result().toArray()) {
            const QJsonObject tag = v.toObject().value(QLatin1String("tag")).toObject();
            names.append(tag.value(QLatin1String("name")).toString());
            QCOMPARE(
                tag.contains(QLatin1String("hexColor")), tag.value(QLatin1String("name")) != QLatin1String("review"));
        }
        QCOMPARE(names, QStringList({ "deep-work", "review", "urgent" }));

        // Each call signs in afresh, so each account's settings are read with its own token.
        auto settings = [&](const QString& email) {
            return m_api
                ->get(QStringLiteral("/api/services/app/TenantSettings/GetTimesheetSettings"), m_api->signIn(email))
                .result()
                .toObject();
        };
        const QJsonObject demo = settings(QStringLiteral("ada@dorvik.test"));
        QCOMPARE(demo.value(QLatin1String("isProjectRequiredField")).toBool(), false);
        QVERIFY(demo.value(QLatin1String("timeTrackingMode")).toString() != QLatin1String("duration_only"));
        const QJsonObject strict = settings(QStringLiteral("strict@dorvik.test"));
        QVERIFY(strict.value(QLatin1String("isProjectRequiredField")).toBool());
        QVERIFY(strict.value(QLatin1String("isTaskRequiredField")).toBool());
        QVERIFY(strict.value(QLatin1String("isDescriptionRequiredField")).toBool());
        QCOMPARE(settings(QStringLiteral("duration@dorvik.test")).value(QLatin1String("timeTrackingMode")).toString(),
            QStringLiteral("duration_only"));
    }

    void favourites()
    {
        // A fresh sign-in of the same account sees the same seeded workspace items.
        const Session ada = m_api->signIn(QStringLiteral("ada@dorvik.test"));
        const QString list = QStringLiteral("/api/services/app/UserWorkspace/GetWorkspaceItems");
        auto items = [&] {
            QList<QPair<int, qint64>> out;
            for (const QJsonValue& v : m_api->get(list, ada).result().toArray())
                out.append({ v.toObject().value(QLatin1String("entityType")).toInt(),
                    v.toObject().value(QLatin1String("entityId")).toInteger() });
            return out;
        };
        // Items are (entityType, entityId) pairs in list order.
        QCOMPARE(items(), (QList<QPair<int, qint64>> { { 1, 1 }, { 2, 2 } }));
        const Answer listed = m_api->get(list, ada);
        QCOMPARE(ServiceCaller::keysInOrder(listed.body.mid(listed.body.indexOf("[{") + 1)),
            QStringList({ "id", "entityType", "entityId", "entityName", "parentName" }));

        const QString add = QStringLiteral("/api/services/app/UserWorkspace/AddToWorkspace");
        // Adding the same item twice succeeds both times, yet the list shows (2, 3) only once, and
        // new items are appended in the order added.
        QCOMPARE(
            m_api->post(add, { { QStringLiteral("entityType"), 2 }, { QStringLiteral("entityId"), 3 } }, ada).status,
            200);
        QCOMPARE(
            m_api->post(add, { { QStringLiteral("entityType"), 2 }, { QStringLiteral("entityId"), 3 } }, ada).status,
            200);
        QCOMPARE(
            m_api->post(add, { { QStringLiteral("entityType"), 1 }, { QStringLiteral("entityId"), 4 } }, ada).status,
            200);
        QCOMPARE(items(), (QList<QPair<int, qint64>> { { 1, 1 }, { 2, 2 }, { 2, 3 }, { 1, 4 } }));
        // An entity that is not found gives 404, an unknown entityType gives 400, and a missing
        // entityId gives 400.
        QCOMPARE(
            m_api->post(add, { { QStringLiteral("entityType"), 1 }, { QStringLiteral("entityId"), 5 } }, ada).status,
            404);
        QCOMPARE(
            m_api->post(add, { { QStringLiteral("entityType"), 7 }, { QStringLiteral("entityId"), 1 } }, ada).status,
            400);
        QCOMPARE(m_api->post(add, { { QStringLiteral("entityType"), 1 } }, ada).status, 400);

        const QString remove
            = QStringLiteral("/api/services/app/UserWorkspace/RemoveFromWorkspace?EntityType=%1&EntityId=%2");
        // Removal uses query parameters, and a missing EntityId gives 400.
        QCOMPARE(m_api->del(remove.arg(2).arg(3), ada).status, 200);
        QCOMPARE(m_api->del(remove.arg(1).arg(1), ada).status, 200);
        QCOMPARE(items(), (QList<QPair<int, qint64>> { { 2, 2 }, { 1, 4 } }));
        QCOMPARE(
            m_api->del(QStringLiteral("/api/services/app/UserWorkspace/RemoveFromWorkspace?EntityType=2"), ada).status,
            400);
        // Grace's favourites are her own.
        QCOMPARE(m_api->get(list, m_grace).result().toArray().size(), 1);
    }

private:
    // The server process is created in initTestCase and held for the whole run. m_api is bound to
    // its base URL.
    std::unique_ptr<DevServerProcess> m_server;
    std::unique_ptr<ServiceCaller> m_api;
    Session m_ada;
    Session m_grace;
};

// The GUI-less main gives the blocking network calls a non-GUI application for their event loops.
QTEST_GUILESS_MAIN(TestDevServerContract)
#include "TestDevServerContract.moc"
