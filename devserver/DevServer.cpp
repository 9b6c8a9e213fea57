#include "devserver/DevServer.h"

#include "devserver/DemoSeed.h"
#include "devserver/Envelope.h"
#include "devserver/JsonObjectWriter.h"
#include "lib/clock/Clock.h"

#include <QWebSocket>

#include <QFileInfo>
#include <QRandomGenerator>
#include <QTimer>

namespace dorvik::devserver {

DevServer::DevServer(DevServerOptions options, const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_clock(clock)
    , m_google(clock)
    , m_api(m_store, m_options, clock, m_google)
    , m_hub(m_store, m_options, clock)
    , m_analytics(m_options.analyticsKey)
    , m_releases(m_options.releaseFolder)
    , m_http([this](const HttpRequest& request, const HttpResponder& responder) { dispatch(request, responder); })
{
    // Each time-entry change the API reports is broadcast by the hub, and WebSocket upgrades go
    // straight to the hub.
    connect(&m_api, &ServiceApi::timeEntryChanged, &m_hub, &Hub::broadcast);
    connect(&m_http, &HttpServer::webSocketConnected, &m_hub, &Hub::attachWebSocket);
}

bool DevServer::start(QString* error)
{
    // An empty database option falls back to the default path; the chosen path is kept for
    // summary.
    m_databasePath = m_options.database.isEmpty() ? DevServerOptions::defaultDatabasePath() : m_options.database;
    QString dbError;
    if (!m_store.open(m_databasePath, &dbError)) {
        *error = QStringLiteral("cannot open the database %1: %2").arg(m_databasePath, dbError);
        return false;
    }
    // Seeding only an empty store means a restart on an existing database keeps its data.
    if (m_options.seedDemo && m_store.isEmpty())
        DemoSeed::apply(m_store, m_options.seedPassword, m_clock.nowMs());
    // TLS is set up only when a certificate file is given, and before listening, so baseUrl
    // reports https from the first request on.
    if (!m_options.tlsCertificateFile.isEmpty()
        && !m_http.useTls(m_options.tlsCertificateFile, m_options.tlsKeyFile, error))
        return false;
    if (!m_options.releaseFolder.isEmpty() && !QFileInfo(m_options.releaseFolder).isDir()) {
        *error = QStringLiteral("the release folder %1 does not exist").arg(m_options.releaseFolder);
        return false;
    }
    // Listening comes last, so any earlier failure returns before a port is opened.
    if (!m_http.listen(m_options.port)) {
        *error = QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(m_options.port).arg(m_http.errorString());
        return false;
    }
    return true;
}

QString DevServer::baseUrl() const
{
    const QString scheme = m_http.isTls() ? QStringLiteral("https") : QStringLiteral("http");
    return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port());
}

QStringList DevServer::summary() const
{
    QStringList lines { QStringLiteral("Database: %1").arg(m_databasePath) };
    if (!m_options.releaseFolder.isEmpty())
        lines << QStringLiteral("Release files: %1 at /desktop/").arg(m_options.releaseFolder);
    if (m_options.seedDemo)
        lines += DemoSeed::summary(m_options.seedPassword);
    return lines;
}

bool DevServer::injectFailure() const
{
    // generateDouble lies in [0, 1), so a share of 1.0 fails every call, and 0.0 skips the draw
    // entirely.
    return m_options.failShare > 0.0 && QRandomGenerator::global()->generateDouble() < m_options.failShare;
}

namespace {

// Takes one of the requests planned for `path`; false when none is left.
bool takePlanned(QHash<QString, int>& planned, const QString& path)
{
    // Keys are stored lower-cased, so matching ignores case. With a count of 3, three calls return
    // true and the third also removes the entry.
    const auto found = planned.find(path.toLower());
    if (found == planned.end())
        return false;
    if (--found.value() <= 0)
        planned.erase(found);
    return true;
}

} // namespace

bool DevServer::failsNow(const QString& path)
{
    // Planned failures are used up first; the random share is drawn only when no plan applies.
    return takePlanned(m_plannedFailures, path) || injectFailure();
}

HttpResponse DevServer::changeFaults(const HttpRequest& request)
{
    const auto usage = [] {
        return HttpResponse::text(400,
            "POST /dev/faults?fail-share=0..1 and/or ?fail-route=PATH&count=N or ?drop-answer=PATH&count=N (N >= 0)");
    };
    // Settings take effect as they are read, so a usage answer caused by a later parameter leaves
    // the earlier ones in force.
    if (const std::optional<QString> share = request.queryValue(QStringLiteral("fail-share"))) {
        bool ok = false;
        const double value = share->toDouble(&ok);
        if (!ok || value < 0.0 || value > 1.0)
            return usage();
        m_options.failShare = value;
    }
    // fail-route: the route's next N requests are answered 500 without being carried out.
    // drop-answer: they are carried out, then the connection closes without an answer, as when the
    // network loses the answer of a request that did reach the service.
    const std::pair<const char*, QHash<QString, int>*> plans[]
        = { { "fail-route", &m_plannedFailures }, { "drop-answer", &m_droppedAnswers } };
    for (const auto& [name, planned] : plans) {
        const std::optional<QString> route = request.queryValue(QLatin1String(name));
        if (!route)
            continue;
        bool ok = true;
        // Both plans read the same count parameter, which defaults to 1; a count of 0 cancels the
        // route's plan.
        const QString countText = request.queryValue(QStringLiteral("count")).value_or(QStringLiteral("1"));
        const int count = countText.toInt(&ok);
        // Only /api/ paths are accepted, matching the only branch of serve that consults these
        // tables.
        if (!ok || count < 0 || count > 1'000'000 || !route->startsWith(QLatin1String("/api/")))
            return usage();
        if (count == 0)
            planned->remove(route->toLower());
        else
            planned->insert(route->toLower(), count);
    }
    return HttpResponse::json(200, JsonObjectWriter().add("failShare", m_options.failShare).bytes());
}

HttpResponse DevServer::advanceTokenClock(const HttpRequest& request)
{
    // Up to a year at a time: past every token lifetime a test sets, short of overflowing the expiry.
    constexpr qint64 maxSeconds = 366LL * 24 * 3600;
    bool ok = false;
    const qint64 seconds = request.queryValue(QStringLiteral("advance")).value_or(QString()).toLongLong(&ok);
    // The cap is 366 days, 31,622,400 seconds, the same bound the usage text gives.
    if (!ok || seconds <= 0 || seconds > maxSeconds)
        return HttpResponse::text(400, "POST /dev/clock?advance=SECONDS (1 to 31622400)");
    // Tokens age by the same milliseconds in both the store and the hub, so the two agree on
    // expiry.
    m_store.ageTokens(seconds * 1000);
    m_hub.ageTokens(seconds * 1000);
    return HttpResponse::json(200, JsonObjectWriter().add("advanced", seconds).bytes());
}

void DevServer::dispatch(const HttpRequest& request, const HttpResponder& responder)
{
    // A path listed in hangRoutes, in any letter case, is never passed to the responder.
    for (const QString& route : m_options.hangRoutes) {
        if (request.path.compare(route, Qt::CaseInsensitive) == 0)
            return; // injected: this request is never answered
    }
    if (m_options.latencyMs > 0) {
        // The timer's lambda captures the request and responder by value; serve checks isAlive
        // because the connection may close during the delay.
        QTimer::singleShot(m_options.latencyMs, this, [this, request, responder] { serve(request, responder); });
        return;
    }
    serve(request, responder);
}

void DevServer::serve(const HttpRequest& request, const HttpResponder& responder)
{
    if (!responder.isAlive())
        return;
    const QString hubPath = QLatin1String(Hub::path);
    // Matches the hub path itself or anything below it, but not a longer path that merely begins
    // with the same letters.
    if (request.path == hubPath || request.path.startsWith(hubPath + QLatin1Char('/'))) {
        // Only the hub's negotiate requests are exposed to the random share; planned faults never
        // apply to the hub.
        if (request.path.endsWith(QLatin1String("/negotiate")) && injectFailure()) {
            responder.send(HttpResponse::text(500, "Injected failure"));
            return;
        }
        m_hub.handle(request, responder);
        return;
    }
    if (request.path.startsWith(QLatin1String("/google/"))) {
        if (auto answer = m_google.handle(request)) {
            responder.send(*answer);
            return;
        }
    }
    if (request.path.startsWith(QLatin1String("/api/"))) {
        if (failsNow(request.path)) {
            responder.send(Envelope::error(ApiError::internal()));
            return;
        }
        // The API runs before the drop check, so a dropped answer still leaves its effect in the
        // store before the connection closes.
        const HttpResponse answer = m_api.handle(request);
        if (takePlanned(m_droppedAnswers, request.path)) {
            responder.close(); // carried out, answer lost
            return;
        }
        responder.send(answer);
        return;
    }
    if (request.method == "GET" && request.path == QLatin1String("/dev/hub-connections")) {
        // Read-only, for tests: how many hub connections the service still holds.
        responder.send(HttpResponse::json(200, JsonObjectWriter().add("open", m_hub.connectionCount()).bytes()));
        return;
    }
    if (request.method == "POST" && request.path == QLatin1String("/dev/hub-drop")) {
        // For tests and benchmarks: every hub connection is cut at once, as a network failure would.
        responder.send(HttpResponse::json(200, JsonObjectWriter().add("dropped", m_hub.dropAll()).bytes()));
        return;
    }
    if (request.method == "POST" && request.path == QLatin1String("/dev/clock")) {
        // For tests: tokens expire without waiting for real time to pass; entries' times stay.
        responder.send(advanceTokenClock(request));
        return;
    }
    if (request.method == "POST" && request.path == QLatin1String("/dev/faults")) {
        // For tests: faults that begin and end while the client runs (a service that comes back).
        responder.send(changeFaults(request));
        return;
    }
    if (auto answer = m_releases.handle(request)) {
        responder.send(*answer);
        return;
    }
    if (auto answer = m_analytics.handle(request)) {
        responder.send(*answer);
        return;
    }
    // Any path that no handler took ends in a 404 error envelope that names the path.
    responder.send(Envelope::error(ApiError { 404, QStringLiteral("There is no route %1.").arg(request.path) }));
}

} // namespace dorvik::devserver
