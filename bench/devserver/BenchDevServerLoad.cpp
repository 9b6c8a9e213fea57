// Load benchmark of dorvik-devserver: N concurrent clients on loopback, each making M mixed
// requests (manual entries, edits, deletes, timer starts, lists and reference reads). Prints the
// latency percentiles; exits 1 when a request failed or the database lost or duplicated an entry.
//
//   BenchDevServerLoad [--clients 50] [--requests 200] [--devserver PATH]
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// Shared by every client; each runs on the single thread of app.exec, so replies update these
// without locks. created and deleted hold the notes of entries the server acknowledged.
struct Totals {
    QList<double> latenciesMs;
    int failed = 0;
    QSet<QString> created; // notes of acknowledged new entries
    QSet<QString> deleted;
    QStringList failures;
};

// bearer is the whole Authorization header value, "Bearer " followed by the token.
struct Session {
    QByteArray bearer;
    qint64 userId = 0;
};

// One simulated client: its own connection pool, one request at a time.
class LoadClient final : public QObject {
public:
    // Seeding by index makes each client's mix of requests repeatable from run to run.
    LoadClient(int index, int requests, QString baseUrl, Session session, Totals& totals, std::function<void()> done)
        : m_index(index)
        , m_left(requests)
        , m_baseUrl(std::move(baseUrl))
        , m_session(std::move(session))
        , m_totals(totals)
        , m_done(std::move(done))
        , m_random(static_cast<quint32>(1000 + index))
    {
    }

    // Sends one request, or reports done once the quota is used up; send's reply handler calls
    // next again, so one client's requests follow one another and it stops after exactly the
    // requested number.
    void next()
    {
        if (m_left-- <= 0) {
            m_done();
            return;
        }
        const int pick = static_cast<int>(m_random.bounded(100));
        const QString entries = QStringLiteral("/api/services/app/TimeEntries/");
        // Picks 0-34 create an entry (35%), 35-44 edit, 45-49 delete, 50-54 start a timer, 55-79
        // list, 80-87 read the running entry, 88-96 read projects or tags, 97-99 workspace items.
        // With no entry of its own, an edit or delete pick also creates, so the two branches below
        // always find an entry to pick.
        if (pick < 35 || (pick < 50 && m_mine.isEmpty())) {
            const QString notes = QStringLiteral("bench c%1 n%2").arg(m_index).arg(m_serial++);
            send("POST", entries + QStringLiteral("CreateOrEdit"), entry(notes, std::nullopt),
                [this, notes](const QJsonObject& r) {
                    m_totals.created.insert(notes);
                    m_mine.append({ id(r), notes });
                });
        } else if (pick < 45) {
            const auto& [entryId, notes] = m_mine[static_cast<int>(m_random.bounded(m_mine.size()))];
            // An edit keeps the entry's notes, so notes remain the key by which the database is
            // checked afterwards.
            send("POST", entries + QStringLiteral("CreateOrEdit"), entry(notes, entryId), {});
        } else if (pick < 50) {
            // The entry leaves the client's list before the reply; a failed delete still leaves it
            // in created and out of deleted, so it stays expected.
            const auto target = m_mine.takeAt(static_cast<int>(m_random.bounded(m_mine.size())));
            send("DELETE", entries + QStringLiteral("Delete?Id=%1&connectionId=bench").arg(target.first), {},
                [this, target](const QJsonObject&) { m_totals.deleted.insert(target.second); });
        } else if (pick < 55) {
            const QString notes = QStringLiteral("bench c%1 n%2").arg(m_index).arg(m_serial++);
            const QJsonObject body { { QStringLiteral("notes"), notes }, { QStringLiteral("userId"), m_session.userId },
                { QStringLiteral("projectId"), 1 }, { QStringLiteral("taskId"), 2 },
                { QStringLiteral("tagIds"), QJsonArray { 1 } },
                { QStringLiteral("connectionId"), QStringLiteral("bench") } };
            send("POST", entries + QStringLiteral("CreateAndStartTimeEntry"),
                QJsonDocument(body).toJson(QJsonDocument::Compact),
                [this, notes](const QJsonObject&) { m_totals.created.insert(notes); });
        } else if (pick < 80) {
            // The client's recent-entries window: the last eight days.
            const QDateTime now = QDateTime::currentDateTimeUtc();
            send("GET",
                entries + QStringLiteral("GetAllForUser?MaxTimeStartedAtFilter=")
                    + QString::fromLatin1(QUrl::toPercentEncoding(now.toString(Qt::ISODateWithMs)))
                    + QStringLiteral("&MinTimeStartedAtFilter=")
                    + QString::fromLatin1(QUrl::toPercentEncoding(now.addDays(-8).toString(Qt::ISODateWithMs)))
                    + QStringLiteral("&UserId=%1&ExcludeRunningEntry=true").arg(m_session.userId),
                {}, {});
        } else if (pick < 88) {
            send("GET", entries + QStringLiteral("GetRunningEntryForUser?UserId=%1").arg(m_session.userId), {}, {});
        } else if (pick < 93) {
            send("GET", QStringLiteral("/api/services/app/Projects/GetMyAssignedProjects"), {}, {});
        } else if (pick < 97) {
            send("GET", QStringLiteral("/api/services/app/Tags/GetMyTags"), {}, {});
        } else {
            send("GET", QStringLiteral("/api/services/app/UserWorkspace/GetWorkspaceItems"), {}, {});
        }
    }

private:
    // The new entry's id from result.timeEntry.id, 0 when the answer lacks it.
    static qint64 id(const QJsonObject& result)
    {
        return result.value(QLatin1String("timeEntry")).toObject().value(QLatin1String("id")).toInteger();
    }

    // A finished entry of 60 to 3,659 s, started up to 90 days back; given an id, the same body
    // edits that entry.
    QByteArray entry(const QString& notes, std::optional<qint64> entryId)
    {
        QJsonObject body { { QStringLiteral("duration"), static_cast<qint64>(60 + m_random.bounded(3600)) },
            { QStringLiteral("notes"), notes }, { QStringLiteral("isRunning"), false },
            { QStringLiteral("timerStartedAt"),
                QDateTime::currentDateTimeUtc()
                    .addSecs(-static_cast<qint64>(m_random.bounded(90 * 86'400)))
                    .toString(Qt::ISODateWithMs) },
            { QStringLiteral("userId"), m_session.userId }, { QStringLiteral("projectId"), 1 },
            { QStringLiteral("taskId"), 1 }, { QStringLiteral("tagIds"), QJsonArray { 1, 3 } },
            { QStringLiteral("connectionId"), QStringLiteral("bench") } };
        if (entryId)
            body.insert(QStringLiteral("id"), *entryId);
        return QJsonDocument(body).toJson(QJsonDocument::Compact);
    }

    // Latency runs from sending to the finished signal. Every reply, failed or not, is counted and
    // then leads to the next request, so a failing client still uses up its quota.
    void send(const QByteArray& method, const QString& path, const QByteArray& body,
        std::function<void(const QJsonObject&)> onSuccess)
    {
        QNetworkRequest request(QUrl(m_baseUrl + path));
        request.setRawHeader("Authorization", m_session.bearer);
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json-patch+json"));
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        QNetworkReply* reply = m_network.sendCustomRequest(request, method, body);
        QObject::connect(reply, &QNetworkReply::finished, this, [this, reply, timer, path, onSuccess] {
            m_totals.latenciesMs.append(static_cast<double>(timer->nsecsElapsed()) / 1e6);
            // A reply without an HTTP status, such as a refused connection, reads as 0 and counts
            // as failed.
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QByteArray answer = reply->readAll();
            reply->deleteLater();
            if (status != 200) {
                ++m_totals.failed;
                // Only the first ten failures are kept in detail, each answer cut to 200 bytes.
                if (m_totals.failures.size() < 10)
                    m_totals.failures.append(
                        QStringLiteral("%1 -> %2 %3").arg(path).arg(status).arg(QString::fromUtf8(answer.left(200))));
            } else if (onSuccess) {
                onSuccess(QJsonDocument::fromJson(answer).object().value(QLatin1String("result")).toObject());
            }
            next();
        });
    }

    int m_index;
    int m_left;
    QString m_baseUrl;
    Session m_session;
    Totals& m_totals;
    std::function<void()> m_done;
    QRandomGenerator m_random;
    QNetworkAccessManager m_network;
    // The client's own acknowledged entries, as id and notes, that later edits and deletes choose
    // from.
    QList<QPair<qint64, QString>> m_mine;
    // Numbers each new note, so "bench c3 n17" is unique across clients and requests.
    int m_serial = 0;
};

// Nearest rank with rounding on a sorted copy: for 200 values p = 0.99 gives index 197 (0.99 * 199
// + 0.5 = 197.51), and p = 1.0 the largest. An empty list gives 0.
double percentile(QList<double> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<qsizetype>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Blocks in a local event loop until the reply arrives; a failed sign-in is not reported and
// leaves a bearer with no token and user id 0.
Session signIn(QNetworkAccessManager& network, const QString& baseUrl, const QString& email)
{
    QNetworkRequest request(QUrl(baseUrl + QStringLiteral("/api/TokenAuth/Authenticate")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply* reply = network.post(request,
        QJsonDocument(QJsonObject { { QStringLiteral("emailAddress"), email },
                          { QStringLiteral("password"), QStringLiteral("dorvik-demo") } })
            .toJson(QJsonDocument::Compact));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QJsonObject result
        = QJsonDocument::fromJson(reply->readAll()).object().value(QLatin1String("result")).toObject();
    reply->deleteLater();
    return Session { "Bearer " + result.value(QLatin1String("accessToken")).toString().toUtf8(),
        result.value(QLatin1String("loggedIntoUserId")).toInteger() };
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption clientsOption(
        QStringLiteral("clients"), QStringLiteral("Concurrent clients."), QStringLiteral("N"), QStringLiteral("50"));
    const QCommandLineOption requestsOption(
        QStringLiteral("requests"), QStringLiteral("Requests per client."), QStringLiteral("M"), QStringLiteral("200"));
    const QCommandLineOption serverOption(QStringLiteral("devserver"), QStringLiteral("dorvik-devserver executable."),
        QStringLiteral("PATH"), QStringLiteral(DORVIK_DEVSERVER_PATH));
    parser.addOptions({ clientsOption, requestsOption, serverOption });
    parser.process(app);
    // A missing or non-numeric value reads as 0 and is raised to at least one.
    const int clients = std::max(1, parser.value(clientsOption).toInt());
    const int requests = std::max(1, parser.value(requestsOption).toInt());

    // The database lives in a temporary folder that is removed when main returns.
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("load.sqlite"));
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Port 0 leaves the choice of port to the server, whose first line of output is taken as its
    // base URL; up to 30 s are allowed for it.
    server.start(parser.value(serverOption),
        { QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--seed"), QStringLiteral("demo"),
            QStringLiteral("--db"), database });
    if (!server.waitForStarted(10'000) || !server.waitForReadyRead(30'000)) {
        std::fprintf(stderr, "dorvik-devserver did not start\n");
        return 1;
    }
    const QString baseUrl = QString::fromUtf8(server.readLine()).trimmed();

    QNetworkAccessManager network;
    // Two accounts, shared out with even-numbered clients on the first and odd ones on the second.
    const Session ada = signIn(network, baseUrl, QStringLiteral("ada@dorvik.test"));
    const Session grace = signIn(network, baseUrl, QStringLiteral("grace@dorvik.test"));

    Totals totals;
    // Counted down by each client's done callback; the last one ends the event loop.
    int running = clients;
    std::vector<std::unique_ptr<LoadClient>> pool;
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < clients; ++i) {
        pool.push_back(std::make_unique<LoadClient>(i, requests, baseUrl, i % 2 == 0 ? ada : grace, totals, [&] {
            if (--running == 0)
                app.quit();
        }));
    }
    // Queued rather than called, so every client starts only once app.exec is running.
    for (auto& client : pool)
        QTimer::singleShot(0, client.get(), [c = client.get()] { c->next(); });
    app.exec();
    const double seconds = static_cast<double>(wall.elapsed()) / 1000.0;
    // The clients and their network managers go before the server is stopped.
    pool.clear();

    // The server is stopped before the database is opened, so all of its writes are finished when
    // they are counted.
    server.terminate();
    server.waitForFinished(20'000);

    // Count what the database holds against what was acknowledged.
    QSet<QString> expected = totals.created - totals.deleted;
    int duplicates = 0;
    QSet<QString> stored;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count"));
        db.setDatabaseName(database);
        if (!db.open()) {
            std::fprintf(stderr, "cannot open %s\n", qPrintable(database));
            return 1;
        }
        QSqlQuery q(db);
        // One row per distinct bench note; a note stored three times adds two duplicates.
        q.exec(QStringLiteral("SELECT notes, COUNT(*) FROM time_entries WHERE notes LIKE 'bench %' GROUP BY notes"));
        while (q.next()) {
            stored.insert(q.value(0).toString());
            duplicates += q.value(1).toInt() - 1;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("count"));
    // Lost: acknowledged but not stored. Unexpected: stored but never acknowledged, or stored
    // although its deletion was acknowledged.
    const int lost = static_cast<int>((expected - stored).size());
    const int unexpected = static_cast<int>((stored - expected).size());

    std::printf("dorvik-devserver load: %d clients x %d requests = %lld requests in %.1f s (%.0f/s)\n", clients,
        requests, static_cast<long long>(totals.latenciesMs.size()), seconds,
        static_cast<double>(totals.latenciesMs.size()) / seconds);
    std::printf("latency p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", percentile(totals.latenciesMs, 0.50),
        percentile(totals.latenciesMs, 0.99), percentile(totals.latenciesMs, 1.0));
    std::printf("failed requests %d; entries expected %lld, stored %lld, lost %d, duplicated %d, unexpected %d\n",
        totals.failed, static_cast<long long>(expected.size()), static_cast<long long>(stored.size()), lost, duplicates,
        unexpected);
    for (const QString& failure : totals.failures)
        std::printf("  %s\n", qPrintable(failure));
    // Also requires every request to have been answered: 50 clients with 200 requests each must
    // give 10,000 latencies.
    const bool ok = totals.failed == 0 && lost == 0 && duplicates == 0 && unexpected == 0
        && totals.latenciesMs.size() == static_cast<qsizetype>(clients) * requests;
    return ok ? 0 : 1;
}
