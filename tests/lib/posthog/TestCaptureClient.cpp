// The capture client against scripted servers (batches, the queue's bound, retries, refusals, the
// flush at quit) and against the stand-in capture endpoint (identity as the service records it).
#include "lib/posthog/CaptureClient.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/ScriptedHttpServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using dorvik::test::DevServerProcess;
using dorvik::test::ScriptedHttpServer;
using posthog::CaptureClient;
using posthog::CaptureOptions;
using namespace std::chrono_literals;

namespace {

// The key every client from fastOptions carries. sendsBatchesInOrder expects it back unchanged as
// api_key in the body. identityOnTheStandIn and standInRoutes rely on the dev server accepting it,
// since they contrast it with keys that server must refuse.
const QString key = QStringLiteral("phc_DorvikStandInAnalyticsKeyForLocalUse0000000");

// The 20 ms send delay and the 20 to 200 ms retry pauses keep each test's waiting short while
// still letting the QTRY loops see separate batches. Tests that need hung requests to end sooner
// lower the 2 s request timeout.
CaptureOptions fastOptions(const QString& host)
{
    CaptureOptions options;
    options.apiKey = key;
    options.host = QUrl(host);
    options.sendDelay = 20ms;
    options.firstRetryDelay = 20ms;
    options.maxRetryDelay = 200ms;
    options.requestTimeout = 2'000ms;
    return options;
}

// A body that does not parse as a JSON object yields an empty object, so later lookups find
// missing keys instead of failing.
QJsonObject bodyOf(const ScriptedHttpServer::Request& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// Collects the event names of every request's "batch" array in request order. For example,
// requests carrying 3, 3 and 1 events give seven names. A retried batch adds its names again, so
// callers remove duplicates where retries can happen.
QStringList eventNames(const QList<ScriptedHttpServer::Request>& requests)
{
    QStringList names;
    for (const auto& r : requests) {
        for (const QJsonValue& e : bodyOf(r).value(QLatin1String("batch")).toArray())
            names.append(e[QLatin1String("event")].toString());
    }
    return names;
}

// Binds a localhost port, reads its number and frees it when the probe goes out of scope, which
// gives an address that no server in this test listens on.
QString unusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
}

// Fetches what the dev server has recorded through GET /dev/analytics. On a 10 s time-out, or a
// reply that is not a JSON array, it returns an empty array, which the callers' comparisons then
// report as a mismatch.
QJsonArray recorded(const DevServerProcess& server)
{
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(server.baseUrl() + QStringLiteral("/dev/analytics"))));
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!done.wait(10'000))
        return {};
    // deleteLater only takes effect once the event loop runs again, so reading the reply on the
    // next line is still valid.
    reply->deleteLater();
    return QJsonDocument::fromJson(reply->readAll()).array();
}

} // namespace

// Each slot is one test. A slot ending in _data supplies rows for the slot of the same name
// without the suffix, which then runs once per row.
class TestCaptureClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Events go in batches of the set size, in order, each with its id, time, distinct id and the
    // registered properties; the key travels in the body.
    void sendsBatchesInOrder()
    {
        ScriptedHttpServer server;
        server.always({ 200, "{\"status\":1}" });
        CaptureOptions options = fastOptions(server.baseUrl());
        // With at most 3 events per batch, the seven captures below split into 3 + 3 + 1, which is
        // why three requests are expected.
        options.maxBatchEvents = 3;
        CaptureClient client(options);
        client.registerProperties({ { QStringLiteral("app"), QStringLiteral("desktop") } });
        for (int i = 0; i < 7; ++i)
            client.capture(QStringLiteral("e%1").arg(i), { { QStringLiteral("n"), i } });
        // QTRY_COMPARE keeps spinning the event loop while it polls, which is what lets the
        // client's send timer and network replies run.
        QTRY_COMPARE(server.requests().size(), 3);
        QTRY_COMPARE(client.pendingEvents(), 0);

        QCOMPARE(eventNames(server.requests()), (QStringList { "e0", "e1", "e2", "e3", "e4", "e5", "e6" }));
        const auto& first = server.requests().first();
        QCOMPARE(first.method, QByteArray("POST"));
        QCOMPARE(first.target, QByteArray("/batch/"));
        QVERIFY(first.header("content-type").startsWith("application/json"));
        const QJsonObject body = bodyOf(first);
        QCOMPARE(body.value(QLatin1String("api_key")).toString(), key);
        QCOMPARE(body.value(QLatin1String("batch")).toArray().size(), 3);
        // Index 1 of the first batch is e1, so its "n" property must be 1.
        const QJsonObject event = body.value(QLatin1String("batch")).toArray().at(1).toObject();
        QCOMPARE(event.value(QLatin1String("distinct_id")).toString(), client.anonymousId());
        QVERIFY(!QUuid::fromString(event.value(QLatin1String("uuid")).toString()).isNull());
        const QDateTime at
            = QDateTime::fromString(event.value(QLatin1String("timestamp")).toString(), Qt::ISODateWithMs);
        QVERIFY(at.isValid() && at.timeSpec() == Qt::UTC);
        // A minute of tolerance allows for slow machines but still catches a timestamp in the
        // wrong zone or epoch.
        QVERIFY(qAbs(at.msecsTo(QDateTime::currentDateTimeUtc())) < 60'000);
        const QJsonObject properties = event.value(QLatin1String("properties")).toObject();
        QCOMPARE(properties.value(QLatin1String("app")).toString(), QStringLiteral("desktop"));
        QCOMPARE(properties.value(QLatin1String("n")).toInt(), 1);
        QVERIFY(!properties.value(QLatin1String("$lib")).toString().isEmpty());
    }

    // While the endpoint does not answer, the queue holds at most its bound: the oldest go first, and
    // what is kept is delivered once the endpoint answers again.
    void queueIsBoundedOldestDropped()
    {
        ScriptedHttpServer server;
        bool answering = false;
        // The handler captures answering by reference, so setting it to true later changes all
        // following responses without a new handler. A hung response gets no reply, so the
        // client's request runs into requestTimeout.
        server.setHandler([&answering](const ScriptedHttpServer::Request&) {
            ScriptedHttpServer::Response r { 200, "{\"status\":1}" };
            r.hang = !answering;
            return r;
        });
        CaptureOptions options = fastOptions(server.baseUrl());
        // The queue bound of 5 is smaller than the batch size of 10, so the bound, not the batch
        // size, decides what is kept.
        options.maxQueuedEvents = 5;
        options.maxBatchEvents = 10;
        options.requestTimeout = 300ms;
        options.maxRetries = 5;
        CaptureClient client(options);
        client.capture(QStringLiteral("first"));
        QTRY_COMPARE(server.requests().size(), 1); // "first" is in flight and stays there
        for (int i = 0; i < 20; ++i)
            client.capture(QStringLiteral("e%1").arg(i));
        // One event in flight plus the five newest queued. Of the 20 new captures, 20 - 5 = 15 are
        // dropped, namely e0 to e14.
        QCOMPARE(client.pendingEvents(), 1 + 5);
        QCOMPARE(client.droppedEvents(), 15);

        answering = true;
        // The 10 s limit leaves room for the 300 ms time-outs and retry pauses that "first" goes
        // through before an answer comes.
        QTRY_COMPARE_WITH_TIMEOUT(client.pendingEvents(), 0, 10'000);
        QStringList all = eventNames(server.requests());
        // Retried requests repeat "first", so duplicates are removed before the order is compared.
        all.removeDuplicates();
        QCOMPARE(all, (QStringList { "first", "e15", "e16", "e17", "e18", "e19" }));
    }

    // Network failures, time-outs, 5xx and 429 are retried a few times with growing pauses, then the
    // batch is dropped and the next one goes on.
    void retriesThenDrops_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("hang");
        QTest::newRow("500") << 500 << false;
        QTest::newRow("503") << 503 << false;
        QTest::newRow("429") << 429 << false;
        QTest::newRow("no answer") << 200 << true;
    }
    // maxRetries of 2 means one first try plus two retries, so three requests reach the server
    // before batchDropped.
    void retriesThenDrops()
    {
        QFETCH(int, status);
        QFETCH(bool, hang);
        ScriptedHttpServer server;
        ScriptedHttpServer::Response failing { status, "{}" };
        failing.hang = hang;
        server.always(failing);
        CaptureOptions options = fastOptions(server.baseUrl());
        options.maxRetries = 2;
        options.requestTimeout = 200ms;
        CaptureClient client(options);
        QSignalSpy dropped(&client, &CaptureClient::batchDropped);
        client.capture(QStringLiteral("a"));
        QVERIFY(dropped.wait(10'000));
        QCOMPARE(server.requests().size(), 3);
        // The signal's first argument is compared with 1, the single event captured as "a".
        QCOMPARE(dropped.first().first().toInt(), 1);
        QCOMPARE(client.pendingEvents(), 0);
        // The same events each time, so that the service can tell a repeat by its ids.
        QCOMPARE(server.requests().at(2).body, server.requests().at(0).body);

        // Replacing the script after the drop shows that the client keeps sending the next batch.
        server.always({ 200, "{\"status\":1}" });
        client.capture(QStringLiteral("b"));
        QTRY_COMPARE_WITH_TIMEOUT(client.pendingEvents(), 0, 10'000);
        // Only the last request is checked, because the earlier ones were the failed attempts for
        // "a".
        QCOMPARE(eventNames({ server.requests().last() }), QStringList { QStringLiteral("b") });
    }

    // An endless answer is cut off instead of being taken in whole.
    void longAnswerIsCutOff()
    {
        ScriptedHttpServer server;
        ScriptedHttpServer::Response endless { 200 };
        // 1 << 32 asks the server to generate a 4 GiB body.
        endless.generatedBodySize = qint64(1) << 32;
        server.always(endless);
        CaptureClient client(fastOptions(server.baseUrl()));
        client.capture(QStringLiteral("a"));
        QTRY_COMPARE_WITH_TIMEOUT(client.pendingEvents(), 0, 10'000);
        // Fewer than 1 GiB (1 << 30) written shows that the client closed the connection long
        // before taking in the whole answer.
        QVERIFY(server.bodyBytesWritten() < (qint64(1) << 30));
    }

    // A refusal is final: one request, the batch dropped, no retry; a redirect is not followed.
    void refusalsAreNotRetried_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("400") << 400;
        QTest::newRow("401") << 401;
        QTest::newRow("413") << 413;
        QTest::newRow("307 redirect") << 307;
    }
    void refusalsAreNotRetried()
    {
        QFETCH(int, status);
        // The Location header points every refusal here, so a client that followed the 307 would
        // show up as a request on this server.
        ScriptedHttpServer elsewhere;
        elsewhere.always({ 200, "{\"status\":1}" });
        ScriptedHttpServer server;
        ScriptedHttpServer::Response refusal { status, "{}" };
        refusal.headers.append({ "Location", (elsewhere.baseUrl() + QStringLiteral("/batch/")).toUtf8() });
        server.always(refusal);
        CaptureClient client(fastOptions(server.baseUrl()));
        QSignalSpy dropped(&client, &CaptureClient::batchDropped);
        client.capture(QStringLiteral("a"));
        QVERIFY(dropped.wait(5'000));
        // The extra 200 ms gives any retry or redirect that came after the drop time to arrive
        // before the counts are checked.
        QTest::qWait(200);
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(elsewhere.requests().size(), 0);
        QCOMPARE(client.droppedEvents(), 1);
    }

    // At quit, what waits goes out at once; a stalled endpoint holds the flush no longer than its limit.
    void flushAtQuit()
    {
        ScriptedHttpServer server;
        server.always({ 200, "{\"status\":1}" });
        CaptureOptions options = fastOptions(server.baseUrl());
        // An hour-long send delay keeps anything from going out on its own, so only flush can
        // deliver the five events, as batches of 2, 2 and 1.
        options.sendDelay = 3'600'000ms;
        options.maxBatchEvents = 2;
        CaptureClient client(options);
        for (int i = 0; i < 5; ++i)
            client.capture(QStringLiteral("e%1").arg(i));
        QVERIFY(client.flush(2s));
        QCOMPARE(eventNames(server.requests()), (QStringList { "e0", "e1", "e2", "e3", "e4" }));

        ScriptedHttpServer stalled;
        ScriptedHttpServer::Response hang;
        hang.hang = true;
        stalled.always(hang);
        CaptureOptions stalledOptions = fastOptions(stalled.baseUrl());
        // A 60 s request timeout means only the flush's own limit can end the wait below.
        stalledOptions.requestTimeout = 60'000ms;
        CaptureClient stuck(stalledOptions);
        stuck.capture(QStringLiteral("lost"));
        QElapsedTimer elapsed;
        elapsed.start();
        // flush returns false because the event was not delivered within 300 ms.
        QVERIFY(!stuck.flush(300ms));
        // Far below the request's own 60 s, which a flush that did not give up would wait for.
        QVERIFY2(elapsed.elapsed() < 20'000, qPrintable(QString::number(elapsed.elapsed())));
        // After the failed flush the queue is empty and exactly one request was made, so the event
        // is discarded rather than kept for later.
        QCOMPARE(stuck.pendingEvents(), 0);
        QCOMPARE(stalled.requests().size(), 1);
    }

    // Without a key, or with a plain-http address off this computer, nothing is ever sent or stored.
    void disabledSendsNothing_data()
    {
        QTest::addColumn<QString>("apiKey");
        QTest::addColumn<bool>("remote");
        QTest::newRow("no key") << QString() << false;
        QTest::newRow("blank key") << QStringLiteral("  ") << false;
        // A plain http address on a host other than this computer.
        QTest::newRow("http to a remote host") << key << true;
    }
    void disabledSendsNothing()
    {
        QFETCH(QString, apiKey);
        QFETCH(bool, remote);
        ScriptedHttpServer server;
        server.always({ 200, "{\"status\":1}" });
        QTemporaryDir dir;
        // In the remote row the scripted server is never addressed, so that row rests on isEnabled
        // being false and on the missing state file.
        CaptureOptions options
            = fastOptions(remote ? QStringLiteral("http://analytics.example.com") : server.baseUrl());
        options.apiKey = apiKey;
        // A state path is given so that a client that wrongly stored anything would leave a file
        // for the last check to find.
        options.statePath = dir.filePath(QStringLiteral("analytics.json"));
        CaptureClient client(options);
        QVERIFY(!client.isEnabled());
        client.capture(QStringLiteral("a"));
        client.identify(QStringLiteral("42"), { { QStringLiteral("email"), QStringLiteral("a@b.c") } });
        client.reset();
        // A disabled client's flush is expected to succeed within 500 ms, since there is nothing
        // to send.
        QVERIFY(client.flush(500ms));
        QTest::qWait(200);
        QCOMPARE(server.requests().size(), 0);
        QCOMPARE(client.pendingEvents(), 0);
        QVERIFY(!QFile::exists(options.statePath));
    }

    // The anonymous id survives the run in its file until a reset; a damaged file gives a new one.
    void anonymousIdIsKept()
    {
        QTemporaryDir dir;
        // An address with no server, because only the id's persistence is tested here.
        CaptureOptions options = fastOptions(unusedPort());
        // The "sub" directory does not exist in a fresh temporary directory, so the id only
        // survives between the blocks below if the client creates it.
        options.statePath = dir.filePath(QStringLiteral("sub/analytics.json"));
        QString first;
        {
            // Each block destroys its client at the closing brace, so the next block starts from
            // what the file holds.
            CaptureClient client(options);
            first = client.anonymousId();
            QVERIFY(!QUuid::fromString(first).isNull());
        }
        QString second;
        {
            CaptureClient client(options);
            QCOMPARE(client.anonymousId(), first);
            client.reset();
            second = client.anonymousId();
            QVERIFY(second != first);
        }
        {
            CaptureClient client(options);
            QCOMPARE(client.anonymousId(), second);
        }
        // Valid JSON whose id is not a UUID, to test the damaged-file case rather than a parse
        // error.
        QFile damaged(options.statePath);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write("{\"anonymousId\":\"not a uuid\"}");
        damaged.close();
        CaptureClient client(options);
        QVERIFY(!QUuid::fromString(client.anonymousId()).isNull());
        QVERIFY(client.anonymousId() != second);
    }

    // Identity as the stand-in records it: identify links the anonymous id; the same person again
    // sends only changed person properties; another person starts from a new anonymous id; reset
    // starts one too; ids that name nobody are refused. A wrong key is refused by the endpoint.
    void identityOnTheStandIn()
    {
        // Starts the dev server process. The test stops at once if it did not start.
        DevServerProcess server;
        QVERIFY(server.isStarted());
        CaptureClient client(fastOptions(server.baseUrl()));
        const QString anon = client.anonymousId();
        client.capture(QStringLiteral("opened"));
        // The ids "null" and blank are expected to produce no events, since the expected list
        // below has no entry for them.
        client.identify(QStringLiteral("null"));
        client.identify(QStringLiteral("  "));
        client.identify(QStringLiteral("7"), { { QStringLiteral("email"), QStringLiteral("ada@dorvik.test") } });
        // Identifying the same person with the same properties again adds nothing. The changed
        // email on the next line yields one $set event.
        client.identify(QStringLiteral("7"), { { QStringLiteral("email"), QStringLiteral("ada@dorvik.test") } });
        client.identify(QStringLiteral("7"), { { QStringLiteral("email"), QStringLiteral("ada2@dorvik.test") } });
        client.capture(QStringLiteral("worked"));
        // Switching to another person gives a new anonymous id, which the $identify for 8 carries
        // as $anon_distinct_id.
        client.identify(QStringLiteral("8"));
        const QString anonAfterSwitch = client.anonymousId();
        client.reset();
        client.capture(QStringLiteral("after reset"));
        // Flushing first makes sure the server has recorded everything before it is queried.
        QVERIFY(client.flush(5s));

        const QJsonArray events = recorded(server);
        QStringList seen;
        for (const QJsonValue& e : events)
            seen.append(
                e[QLatin1String("event")].toString() + QLatin1Char('@') + e[QLatin1String("distinct_id")].toString());
        QCOMPARE(seen,
            (QStringList { QStringLiteral("opened@") + anon, QStringLiteral("$identify@7"), QStringLiteral("$set@7"),
                QStringLiteral("worked@7"), QStringLiteral("$identify@8"),
                QStringLiteral("after reset@") + client.anonymousId() }));
        // events[1] is the $identify for 7, which must link the anonymous id from before.
        QCOMPARE(events[1][QLatin1String("properties")][QLatin1String("$anon_distinct_id")].toString(), anon);
        QCOMPARE(events[1][QLatin1String("properties")][QLatin1String("$set")][QLatin1String("email")].toString(),
            QStringLiteral("ada@dorvik.test"));
        QCOMPARE(events[2][QLatin1String("properties")][QLatin1String("$set")][QLatin1String("email")].toString(),
            QStringLiteral("ada2@dorvik.test"));
        QVERIFY(anonAfterSwitch != anon);
        QCOMPARE(
            events[4][QLatin1String("properties")][QLatin1String("$anon_distinct_id")].toString(), anonAfterSwitch);
        QVERIFY(client.anonymousId() != anonAfterSwitch);

        CaptureOptions wrong = fastOptions(server.baseUrl());
        wrong.apiKey = QStringLiteral("phc_wrong");
        CaptureClient refused(wrong);
        QSignalSpy dropped(&refused, &CaptureClient::batchDropped);
        refused.capture(QStringLiteral("nope"));
        QVERIFY(dropped.wait(5'000));
        // The refused client's event must not be recorded, so the count stays as it was.
        QCOMPARE(recorded(server).size(), events.size());
    }

    // The stand-in's single-event routes and its refusals, by raw request.
    void standInRoutes_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("expected"); // "event@distinct id", empty: nothing recorded
        // Spliced into the bodies of the rows that should pass the key check.
        const QByteArray k = key.toUtf8();
        QTest::newRow("single, id on top")
            << "/i/v0/e/"
            << "{\"api_key\":\"" + k + "\",\"event\":\"a\",\"distinct_id\":\"u1\"}" << 200 << "a@u1";
        QTest::newRow("single, id in properties")
            << "/capture/"
            << "{\"api_key\":\"" + k + "\",\"event\":\"b\",\"properties\":{\"distinct_id\":\"u2\"}}" << 200 << "b@u2";
        // The distinct id is missing both at the top level and in properties, so the request is
        // answered 200 but nothing is recorded.
        QTest::newRow("no distinct id: dropped") << "/i/v0/e/"
                                                 << "{\"api_key\":\"" + k + "\",\"event\":\"c\"}" << 200 << "";
        QTest::newRow("wrong key") << "/i/v0/e/"
                                   << QByteArray("{\"api_key\":\"phc_x\",\"event\":\"d\",\"distinct_id\":\"u\"}") << 401
                                   << "";
        QTest::newRow("not JSON") << "/batch/" << QByteArray("{") << 400 << "";
        QTest::newRow("batch not an array") << "/batch/"
                                            << "{\"api_key\":\"" + k + "\",\"batch\":{}}" << 400 << "";
    }
    void standInRoutes()
    {
        QFETCH(QString, route);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, expected);
        // A fresh server process for each row, so the recorded list holds only this row's request.
        DevServerProcess server;
        QVERIFY(server.isStarted());
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(server.baseUrl() + route));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        QNetworkReply* reply = network.post(request, body);
        QSignalSpy done(reply, &QNetworkReply::finished);
        QVERIFY(done.wait(10'000));
        reply->deleteLater();
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
        const QJsonArray events = recorded(server);
        if (expected.isEmpty()) {
            QCOMPARE(events.size(), 0);
        } else {
            QCOMPARE(events.size(), 1);
            const QString seen = events[0][QLatin1String("event")].toString() + QLatin1Char('@')
                + events[0][QLatin1String("distinct_id")].toString();
            QCOMPARE(seen, expected);
        }
    }
};

// Supplies main with a QCoreApplication instead of a GUI application and runs every slot of
// TestCaptureClient.
QTEST_GUILESS_MAIN(TestCaptureClient)
#include "TestCaptureClient.moc"
