// dorvik-devserver under bad input, random requests, injected faults and restarts.
#include "tests/devserver/ServiceCaller.h"
#include "tests/support/DevServerProcess.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace dorvik::test;
using Answer = ServiceCaller::Answer;
using Session = ServiceCaller::Session;

namespace {

// Sends raw bytes on a fresh connection and collects the answer until the server closes or
// `timeoutMs` passes.
QByteArray rawExchange(quint16 port, const QByteArray& bytes, int timeoutMs = 5000)
{
    // Each call opens its own connection, so a request that leaves the server's parser in a bad
    // state cannot affect the next row.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A failed connect returns an empty array, which callers then reject because it does not start
    // with "HTTP/1.1".
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(bytes);
    QByteArray answer;
    QElapsedTimer timer;
    timer.start();
    // Polls in 50 ms steps, so the loop ends soon after the server closes. A server that keeps the
    // connection open makes the call wait the whole timeoutMs.
    while (timer.elapsed() < timeoutMs && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(50);
        answer += socket.readAll();
    }
    // Picks up bytes that arrived between the last wait and the change out of ConnectedState.
    answer += socket.readAll();
    return answer;
}

// Builds a stopped entry with duration 60, tag 1 and a start stamp of now in UTC with
// milliseconds, owned by the session's user. Callers tell entries apart only by `notes`.
QJsonObject manualEntry(const Session& session, const QString& notes)
{
    return { { QStringLiteral("duration"), 60 }, { QStringLiteral("notes"), notes },
        { QStringLiteral("isRunning"), false },
        { QStringLiteral("timerStartedAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) },
        { QStringLiteral("userId"), session.userId }, { QStringLiteral("tagIds"), QJsonArray { 1 } },
        { QStringLiteral("connectionId"), QStringLiteral("robustness") } };
}

// Invariants of a database the server wrote; empty when all hold.
QStringList inconsistencies(const QString& path)
{
    // Opens the file under the connection name "check" and adds one message for each rule that
    // fails.
    QStringList problems;
    {
        // The handle lives in the inner scope so it is destroyed before removeDatabase below. Qt
        // warns about removing a connection while a QSqlDatabase copy of it still exists.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(path);
        if (!db.open())
            return { QStringLiteral("cannot open the database") };
        // Returns the first column of the first row, or an invalid QVariant when there is no row.
        // That converts to 0 for the counts and to an empty string for the integrity check.
        auto scalar = [&](const char* sql) {
            QSqlQuery q(db);
            q.exec(QString::fromLatin1(sql));
            return q.next() ? q.value(0) : QVariant();
        };
        // SQLite answers a single row "ok" for a sound file and rows describing damage otherwise.
        if (scalar("PRAGMA integrity_check").toString() != QLatin1String("ok"))
            problems << QStringLiteral("integrity check failed");
        // Example: two rows for user 1 with is_running = 1 form a group of count 2. The outer
        // count becomes 1, and the rule fails.
        if (scalar("SELECT COUNT(*) FROM (SELECT user_id FROM time_entries WHERE is_running = 1 GROUP BY user_id"
                   " HAVING COUNT(*) > 1)")
                .toInt()
            != 0)
            problems << QStringLiteral("a user has two running entries");
        // A stopped entry needs an end, an end not before its start, and a non-negative duration.
        if (scalar("SELECT COUNT(*) FROM time_entries WHERE is_running = 0 AND (stopped_ms IS NULL OR stopped_ms < "
                   "started_ms"
                   " OR duration < 0)")
                .toInt()
            != 0)
            problems << QStringLiteral("a stopped entry without a sound end");
        if (scalar("SELECT COUNT(*) FROM time_entries WHERE is_running = 1 AND stopped_ms IS NOT NULL").toInt() != 0)
            problems << QStringLiteral("a running entry with an end");
        // The LEFT JOIN keeps tag links whose entry row is gone, and only those have a NULL e.id.
        if (scalar("SELECT COUNT(*) FROM time_entry_tags et LEFT JOIN time_entries e ON e.id = et.entry_id"
                   " WHERE e.id IS NULL")
                .toInt()
            != 0)
            problems << QStringLiteral("tags of a deleted entry");
        // IS NOT compares NULLs as values. A task with a NULL project under an entry with a
        // project counts as a mismatch, while NULL against NULL matches.
        if (scalar("SELECT COUNT(*) FROM time_entries e LEFT JOIN tasks t ON t.id = e.task_id"
                   " WHERE e.task_id IS NOT NULL AND (t.id IS NULL OR t.project_id IS NOT e.project_id)")
                .toInt()
            != 0)
            problems << QStringLiteral("an entry whose task is not of its project");
        if (scalar("PRAGMA foreign_key_check").isValid())
            problems << QStringLiteral("a dangling reference");
        db.close();
    }
    // Reached only after the scope has destroyed `db`.
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return problems;
}

} // namespace

// QtTest runs the slots in declaration order. malformedHttp, badJsonBodies and randomRequests
// share the server on fuzz.sqlite, while the later slots start their own processes.
class TestDevServerRobustness : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A failing QVERIFY here aborts the whole test case, so later slots can rely on m_server,
    // m_api and m_ada.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_server = std::make_unique<DevServerProcess>(QStringList {}, m_dir.filePath(QStringLiteral("fuzz.sqlite")));
        QVERIFY(m_server->isStarted());
        m_api = std::make_unique<ServiceCaller>(m_server->baseUrl());
        m_ada = m_api->signIn(QStringLiteral("ada@dorvik.test"));
    }

    // Each row pairs raw request bytes with the status code the response line must begin with.
    void malformedHttp_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status");

        QTest::newRow("garbage") << QByteArray("\x16\x03\x01\x02\x01 hello\r\n\r\n") << QByteArray("400");
        QTest::newRow("no target") << QByteArray("GET HTTP/1.1\r\n\r\n") << QByteArray("400");
        QTest::newRow("HTTP/2") << QByteArray("GET / HTTP/2.0\r\n\r\n") << QByteArray("505");
        QTest::newRow("header without colon")
            << QByteArray("GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n") << QByteArray("400");
        QTest::newRow("bad length") << QByteArray(
            "POST /api/TokenAuth/Authenticate HTTP/1.1\r\nContent-Length: lots\r\n\r\n")
                                    << QByteArray("400");
        // A 70,000-byte header value is expected to give 431.
        QTest::newRow("huge headers") << QByteArray("GET / HTTP/1.1\r\nX-Big: ") + QByteArray(70'000, 'a') + "\r\n\r\n"
                                      << QByteArray("431");
        // 1,200,000 declared bytes exceed 1 MiB (1,048,576), so 413 is expected.
        QTest::newRow("body over 1 MiB")
            << QByteArray("POST /api/TokenAuth/Authenticate HTTP/1.1\r\nContent-Length: 1200000\r\n\r\n")
                + QByteArray(1'200'000, '{')
            << QByteArray("413");
        // The first chunk is 0x100000 = 1,048,576 bytes, exactly 1 MiB, and the second adds 16.
        // The 413 thus needs the limit to count across chunks: 1,048,592 in total.
        QTest::newRow("chunked over 1 MiB")
            << QByteArray("POST /api/TokenAuth/Authenticate HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n100000\r\n")
                + QByteArray(0x100000, ' ') + "\r\n10\r\n" + QByteArray(16, ' ') + "\r\n0\r\n\r\n"
            << QByteArray("413");
        // "zz" is not a hexadecimal chunk size.
        QTest::newRow("broken chunk") << QByteArray(
            "POST /api/TokenAuth/Authenticate HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")
                                      << QByteArray("400");
        // Only chunked transfer coding is expected to be handled. gzip is expected to give 501.
        QTest::newRow("other encoding") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n")
                                        << QByteArray("501");
    }

    // Besides the status, every error response must close the connection and carry a JSON envelope
    // with success false and a non-empty message.
    void malformedHttp()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, status);
        const QByteArray answer = rawExchange(m_server->port(), request);
        QVERIFY2(answer.startsWith(QByteArray("HTTP/1.1 " + status)), answer.left(200).constData());
        QVERIFY(answer.contains("Connection: close"));
        // Without a blank line, indexOf gives -1 and mid(3) parses to an empty object.
        const QJsonObject envelope = QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
        // The default of true makes a missing "success" key fail the comparison.
        QCOMPARE(envelope.value(QLatin1String("success")).toBool(true), false);
        QVERIFY(
            !envelope.value(QLatin1String("error")).toObject().value(QLatin1String("message")).toString().isEmpty());
        // After each malformed request, the shared server must still answer a normal authenticated
        // call.
        QCOMPARE(m_api->get(QStringLiteral("/api/services/app/Tags/GetMyTags"), m_ada).status, 200);
    }

    void httpKeepAliveAndChunkedBodies()
    {
        // Two requests on one connection, the second with a chunked body.
        const QByteArray body = R"({"emailAddress":"ada@dorvik.test","password":"dorvik-demo"})";
        // The body is 59 bytes, so the chunks are "a" (10 bytes) and "31" (49 bytes), then the
        // zero-size terminator.
        const QByteArray chunked = QByteArray::number(10, 16) + "\r\n" + body.left(10) + "\r\n"
            + QByteArray::number(body.size() - 10, 16) + "\r\n" + body.mid(10) + "\r\n0\r\n\r\n";
        // The first request sends no Connection header and so should leave the connection open.
        // The second asks to close, which lets rawExchange return before its timeout.
        const QByteArray answer = rawExchange(m_server->port(),
            "GET /api/services/app/Tags/GetMyTags HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer "
                + m_ada.accessToken.toUtf8()
                + "\r\n\r\nPOST /api/TokenAuth/Authenticate HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                  "Connection: close\r\n\r\n"
                + chunked);
        // Both requests must be answered on the one socket.
        QCOMPARE(answer.count("HTTP/1.1 200 OK"), 2);
        QVERIFY(answer.contains("\"accessToken\":\""));
    }

    void badJsonBodies_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        const QString edit = QStringLiteral("/api/services/app/TimeEntries/CreateOrEdit");
        QTest::newRow("empty") << edit << QByteArray();
        QTest::newRow("truncated") << edit << QByteArray(R"({"notes":"x",)");
        QTest::newRow("array") << edit << QByteArray("[]");
        QTest::newRow("string") << edit << QByteArray("\"x\"");
        // The explicit length keeps the embedded zero byte. Without it, construction from the char
        // pointer stops after two bytes.
        QTest::newRow("binary") << edit << QByteArray("\xff\xfe\x00\x01", 4);
        QTest::newRow("nested wrong") << edit << QByteArray(R"({"timerStartedAt":{"a":1},"tagIds":[[1]]})");
        // 1e300 cannot fit any integer duration.
        QTest::newRow("huge number") << edit
                                     << QByteArray(R"({"timerStartedAt":"2030-01-01T00:00:00Z","duration":1e300})");
        QTest::newRow("start garbage") << QStringLiteral("/api/services/app/TimeEntries/CreateAndStartTimeEntry")
                                       << QByteArray(R"({"projectId":"one"})");
        QTest::newRow("favourite garbage")
            << QStringLiteral("/api/services/app/UserWorkspace/AddToWorkspace") << QByteArray(R"({"entityType":true})");
    }

    // Every malformed body must give 400 with the generic message rather than an internal error.
    void badJsonBodies()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        const Answer answer = m_api->call("POST", path, body, ServiceCaller::bearer(m_ada));
        QCOMPARE(answer.status, 400);
        QCOMPARE(answer.errorMessage(), QStringLiteral("Your request is not valid!"));
    }

    // The generator has a fixed seed, so a failing request is reproduced on every run. Each
    // request draws a path, query, body, headers and method from the lists below.
    void randomRequests()
    {
        // A few thousand random requests, mostly near the real routes; none may cause an internal error.
        QRandomGenerator random(20'261'216);
        const QStringList paths { QStringLiteral("/api/services/app/TimeEntries/CreateOrEdit"),
            QStringLiteral("/api/services/app/TimeEntries/CreateAndStartTimeEntry"),
            QStringLiteral("/api/services/app/TimeEntries/StopTimeEntry"),
            QStringLiteral("/api/services/app/TimeEntries/Delete"),
            QStringLiteral("/api/services/app/TimeEntries/GetAllForUser"),
            QStringLiteral("/api/services/app/TimeEntries/GetRunningEntryForUser"),
            QStringLiteral("/api/services/app/UserWorkspace/AddToWorkspace"),
            QStringLiteral("/api/services/app/UserWorkspace/RemoveFromWorkspace"),
            QStringLiteral("/api/TokenAuth/Authenticate"), QStringLiteral("/api/TokenAuth/RefreshToken"),
            QStringLiteral("/signalr-timesheet/negotiate"), QStringLiteral("/signalr-timesheet"),
            QStringLiteral("/api/x"), QStringLiteral("/") };
        const QList<QByteArray> methods { "GET", "POST", "DELETE", "PUT" };
        const QStringList keys { QStringLiteral("id"), QStringLiteral("Id"), QStringLiteral("UserId"),
            QStringLiteral("connectionId"), QStringLiteral("MinTimeStartedAtFilter"), QStringLiteral("EntityType"),
            QStringLiteral("EntityId"), QStringLiteral("ExcludeRunningEntry"), QStringLiteral("enc_auth_token"),
            QStringLiteral("negotiateVersion") };
        const QStringList members { QStringLiteral("id"), QStringLiteral("duration"), QStringLiteral("notes"),
            QStringLiteral("isRunning"), QStringLiteral("timerStartedAt"), QStringLiteral("userId"),
            QStringLiteral("projectId"), QStringLiteral("taskId"), QStringLiteral("tagIds"), QStringLiteral("billable"),
            QStringLiteral("entityType"), QStringLiteral("entityId"), QStringLiteral("emailAddress"),
            QStringLiteral("password") };
        // Picks one of nine value kinds evenly: 0 to 11, 0 down to -4, a boolean, a December
        // timestamp with a +01:00 offset, a two-element array, base64 text, null, a large double,
        // or an object.
        auto randomValue = [&]() -> QJsonValue {
            switch (random.bounded(9)) {
            case 0:
                return static_cast<qint64>(random.bounded(12));
            case 1:
                return -static_cast<qint64>(random.bounded(5));
            case 2:
                return random.bounded(2) == 1;
            case 3:
                // bounded(1, 29) yields days 1 to 28 and bounded(24) hours 0 to 23, each padded to
                // two digits.
                return QStringLiteral("2026-12-%1T%2:00:00.000+01:00")
                    .arg(random.bounded(1, 29), 2, 10, QLatin1Char('0'))
                    .arg(random.bounded(24), 2, 10, QLatin1Char('0'));
            case 4:
                return QJsonArray { static_cast<qint64>(random.bounded(7)), static_cast<qint64>(random.bounded(7)) };
            case 5:
                // Base64 of the decimal text of a random 64-bit number.
                return QString::fromUtf8(QByteArray::number(random.generate64()).toBase64());
            case 6:
                return QJsonValue();
            case 7:
                return 1.5e12;
            default:
                return QJsonObject { { QStringLiteral("x"), 1 } };
            }
        };
        // Counts requests that produced a checked answer. Skipped polls are excluded.
        int answered = 0;
        for (int i = 0; i < 2500; ++i) {
            QString path = paths[random.bounded(paths.size())];
            QStringList query;
            // Adds zero to three query parameters, with keys that may repeat.
            for (int k = random.bounded(4); k > 0; --k) {
                const QString value = random.bounded(3) == 0
                    ? QString::number(random.bounded(10))
                    : ServiceCaller::encode(randomValue().toVariant().toString());
                query << keys[random.bounded(keys.size())] + QLatin1Char('=') + value;
            }
            // One request in five also passes the encrypted token as a query parameter.
            if (random.bounded(5) == 0)
                query << QStringLiteral("enc_auth_token=") + ServiceCaller::encode(m_ada.encryptedAccessToken);
            if (!query.isEmpty())
                path += QLatin1Char('?') + query.join(QLatin1Char('&'));
            QByteArray body;
            // Shapes 0 to 5 (60%) send a JSON object, 6 and 7 send 0 to 63 random bytes, and 8 and
            // 9 send an empty body.
            const int shape = random.bounded(10);
            if (shape < 6) {
                QJsonObject o;
                for (int m = random.bounded(6); m > 0; --m)
                    o.insert(members[random.bounded(members.size())], randomValue());
                body = QJsonDocument(o).toJson(QJsonDocument::Compact);
            } else if (shape < 8) {
                body.resize(random.bounded(64));
                for (char& c : body)
                    c = static_cast<char>(random.bounded(256));
            }
            ServiceCaller::Headers headers;
            // Nine requests in ten carry Ada's bearer token; the rest are anonymous.
            if (random.bounded(10) != 0)
                headers = ServiceCaller::bearer(m_ada);
            if (random.bounded(8) == 0)
                headers.append({ "Abp.TenantId", QByteArray::number(random.bounded(4)) });
            // Only the hub path with a query string counts as a poll and gets a 2 s timeout
            // instead of 30 s.
            const bool isPoll = path.startsWith(QLatin1String("/signalr-timesheet?"));
            const Answer answer
                = m_api->call(methods[random.bounded(methods.size())], path, body, headers, isPoll ? 2000 : 30'000);
            // For a poll, status 0 is read as a long poll still held open when the 2 s ran out.
            if (answer.status == 0 && isPoll)
                continue; // a long poll that waited, as it should
            // Status 0 on any other request, or any 5xx, fails and prints the path, status and
            // first 300 body bytes.
            QVERIFY2(answer.status >= 200 && answer.status < 500,
                qPrintable(QStringLiteral("%1 -> %2 %3")
                               .arg(path)
                               .arg(answer.status)
                               .arg(QString::fromUtf8(answer.body.left(300)))));
            ++answered;
        }
        // At least 2001 of the 2500 requests must be answered, so at most 499 polls may be
        // skipped.
        QVERIFY(answered > 2000);
        // Raw garbage on fresh connections, too.
        for (int i = 0; i < 100; ++i) {
            // One to 299 random bytes, each exchange capped at 300 ms.
            QByteArray junk(random.bounded(1, 300), Qt::Uninitialized);
            for (char& c : junk)
                c = static_cast<char>(random.bounded(256));
            // Even rounds prefix a header declaring 40 body bytes, so the junk may be shorter or
            // longer than declared.
            if (i % 2 == 0)
                junk.prepend("POST /api/services/app/TimeEntries/CreateOrEdit HTTP/1.1\r\nContent-Length: 40\r\n\r\n");
            rawExchange(m_server->port(), junk, 300);
        }
        // The database is checked while the shared server is still running and has the file open.
        QVERIFY(m_server->isRunning());
        QCOMPARE(m_api->get(QStringLiteral("/api/services/app/Projects/GetMyAssignedProjects"), m_ada).status, 200);
        QCOMPARE(inconsistencies(m_dir.filePath(QStringLiteral("fuzz.sqlite"))), QStringList());
    }

    // Each block starts its own server with fault options and ends it when the block closes.
    void injectedFaults()
    {
        {
            DevServerProcess failing({ QStringLiteral("--fail-share"), QStringLiteral("1") });
            ServiceCaller api(failing.baseUrl());
            const Answer answer = api.call("POST", QStringLiteral("/api/TokenAuth/Authenticate"),
                R"({"emailAddress":"ada@dorvik.test","password":"dorvik-demo"})");
            QCOMPARE(answer.status, 500);
            QCOMPARE(answer.errorMessage(), QStringLiteral("An internal error occurred during your request!"));
        }
        {
            // About 20 of 40 calls should fail at a 0.5 share. The 6 to 34 window allows for
            // random variance.
            DevServerProcess half({ QStringLiteral("--fail-share"), QStringLiteral("0.5") });
            ServiceCaller api(half.baseUrl());
            int failures = 0;
            for (int i = 0; i < 40; ++i)
                failures += api.call("GET", QStringLiteral("/api/services/app/Tags/GetMyTags")).status == 500 ? 1 : 0;
            QVERIFY(failures > 5 && failures < 35);
        }
        {
            DevServerProcess slow({ QStringLiteral("--latency-ms"), QStringLiteral("300"),
                QStringLiteral("--hang-route"), QStringLiteral("/api/services/app/Tags/GetMyTags") });
            ServiceCaller api(slow.baseUrl());
            const Session ada = api.signIn(QStringLiteral("ada@dorvik.test"));
            QElapsedTimer timer;
            timer.start();
            QCOMPARE(api.get(QStringLiteral("/api/services/app/TenantSettings/GetTimesheetSettings"), ada).status, 200);
            // 290 rather than 300 leaves a margin for timer resolution.
            QVERIFY(timer.elapsed() >= 290);
            // The hung route is given 1500 ms. Status 0 means no answer came before the call gave
            // up.
            const Answer hung = api.call(
                "GET", QStringLiteral("/api/services/app/Tags/GetMyTags"), {}, ServiceCaller::bearer(ada), 1500);
            QCOMPARE(hung.status, 0);
            // A hung route must not block answers on other routes.
            QCOMPARE(api.get(QStringLiteral("/api/services/app/TenantSettings/GetTimesheetSettings"), ada).status, 200);
        }
    }

    void restartKeepsData()
    {
        const QString path = m_dir.filePath(QStringLiteral("restart.sqlite"));
        Session ada;
        qint64 id = 0;
        {
            // The first server must stop cleanly before the second opens the same file.
            DevServerProcess first({}, path);
            ServiceCaller api(first.baseUrl());
            ada = api.signIn(QStringLiteral("ada@dorvik.test"));
            const Answer created = api.post(QStringLiteral("/api/services/app/TimeEntries/CreateOrEdit"),
                manualEntry(ada, QStringLiteral("survives")), ada);
            // A missing field reads as 0, which the next check rejects.
            id = created.result()
                     .toObject()
                     .value(QLatin1String("timeEntry"))
                     .toObject()
                     .value(QLatin1String("id"))
                     .toInteger();
            QVERIFY(id > 0);
            QVERIFY(first.stop());
        }
        DevServerProcess second({}, path);
        ServiceCaller api(second.baseUrl());
        // The session of before the restart still works, and the seed was not added twice.
        const Answer all = api.get(QStringLiteral("/api/services/app/TimeEntries/GetAllForUser?UserId=1"), ada);
        QCOMPARE(all.status, 200);
        int survivors = 0;
        // The bool comparison adds 0 or 1. A total of 0 means the entry was lost, and 2 means it
        // was stored twice.
        for (const QJsonValue& v : all.result().toArray())
            survivors
                += v.toObject().value(QLatin1String("timeEntry")).toObject().value(QLatin1String("notes")).toString()
                == QLatin1String("survives");
        QCOMPARE(survivors, 1);
        // A seed run again at startup would raise this count above 4.
        QCOMPARE(
            api.get(QStringLiteral("/api/services/app/Projects/GetMyAssignedProjects"), ada).result().toArray().size(),
            4);
    }

    void killedMidWriteLosesNothingAcknowledged()
    {
        const QString path = m_dir.filePath(QStringLiteral("kill.sqlite"));
        QList<qint64> acknowledged;
        Session ada;
        {
            DevServerProcess server({}, path);
            ServiceCaller api(server.baseUrl());
            ada = api.signIn(QStringLiteral("ada@dorvik.test"));
            // All 300 posts are queued before any event is processed. Results arrive only while
            // QTRY below spins the event loop.
            QNetworkAccessManager network;
            QList<QNetworkReply*> replies;
            for (int i = 0; i < 300; ++i) {
                QNetworkRequest request(
                    QUrl(server.baseUrl() + QStringLiteral("/api/services/app/TimeEntries/CreateOrEdit")));
                request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
                request.setRawHeader("Authorization", "Bearer " + ada.accessToken.toUtf8());
                QNetworkReply* reply = network.post(request,
                    QJsonDocument(manualEntry(ada, QStringLiteral("kill %1").arg(i))).toJson(QJsonDocument::Compact));
                // `acknowledged` is captured by reference and `reply` by value. Only a 200 answer
                // counts, and its id comes from result.timeEntry.id.
                QObject::connect(reply, &QNetworkReply::finished, [&, reply] {
                    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
                        acknowledged.append(QJsonDocument::fromJson(reply->readAll())
                                                .object()
                                                .value(QLatin1String("result"))
                                                .toObject()
                                                .value(QLatin1String("timeEntry"))
                                                .toObject()
                                                .value(QLatin1String("id"))
                                                .toInteger());
                    }
                });
                replies.append(reply);
            }
            // Waits up to 30 s for 40 acknowledgements, so the kill lands while other posts are
            // still in flight.
            QTRY_VERIFY_WITH_TIMEOUT(acknowledged.size() >= 40, 30'000);
            server.kill();
            // Gives pending replies time to finish or fail so their handlers run before the
            // replies are deleted.
            QTest::qWait(200);
            qDeleteAll(replies);
        }
        // Fewer than 300 acknowledgements shows the kill interrupted the writes.
        QVERIFY(acknowledged.size() < 300); // the kill came mid-way
        DevServerProcess restarted({}, path);
        ServiceCaller api(restarted.baseUrl());
        const Answer all = api.get(QStringLiteral("/api/services/app/TimeEntries/GetAllForUser?UserId=1"), ada);
        QSet<qint64> stored;
        for (const QJsonValue& v : all.result().toArray())
            stored.insert(
                v.toObject().value(QLatin1String("timeEntry")).toObject().value(QLatin1String("id")).toInteger());
        // Each acknowledged id must survive. Stored entries that were never acknowledged are
        // allowed.
        for (qint64 id : acknowledged)
            QVERIFY2(stored.contains(id), qPrintable(QStringLiteral("entry %1 was acknowledged and lost").arg(id)));
        // Stopping first means the check reads a file no server process has open.
        QVERIFY(restarted.stop());
        QCOMPARE(inconsistencies(path), QStringList());
    }

private:
    // Holds every SQLite file of the run and is removed when the test object is destroyed.
    QTemporaryDir m_dir;
    std::unique_ptr<DevServerProcess> m_server;
    std::unique_ptr<ServiceCaller> m_api;
    Session m_ada;
};

// Runs under QCoreApplication, which is enough for sockets and QNetworkAccessManager without a
// GUI.
QTEST_GUILESS_MAIN(TestDevServerRobustness)
#include "TestDevServerRobustness.moc"
