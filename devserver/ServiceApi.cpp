/*
 * Dispatches each request by lower-cased path. Token routes answer only POST; application routes
 * check their one method, then authenticate the caller before calling the matching EntryRoutes or
 * ReferenceRoutes member through a member pointer. Results and errors are wrapped by Envelope.
 * Time-entry changes recorded by EntryRoutes during a request are emitted as signals only when an
 * application route returns normally; they are dropped on entry and on any error, so a failed
 * request announces nothing.
 */
#include "devserver/ServiceApi.h"

#include "devserver/ApiError.h"
#include "devserver/Envelope.h"
#include "lib/clock/Clock.h"

#include <cstdio>

namespace dorvik::devserver {

namespace {

// Selects which member pointer of AppRoute is set and which route object the call goes to.
enum class Family { Entries, Reference };

// An application route: its path after the prefix (lower case), its one method, and how it is answered.
struct AppRoute {
    const char* path;
    const char* method;
    Family family;
    // Exactly one of these two pointers is non-null, as set by entryRoute and referenceRoute;
    // family says which one.
    QByteArray (EntryRoutes::*entries)(const HttpRequest&, const Caller&);
    QByteArray (ReferenceRoutes::*reference)(const HttpRequest&, const Caller&);
};

constexpr AppRoute entryRoute(
    const char* path, const char* method, QByteArray (EntryRoutes::*route)(const HttpRequest&, const Caller&))
{
    return { path, method, Family::Entries, route, nullptr };
}

constexpr AppRoute referenceRoute(
    const char* path, const char* method, QByteArray (ReferenceRoutes::*route)(const HttpRequest&, const Caller&))
{
    return { path, method, Family::Reference, nullptr, route };
}

// Paths must stay lower case because handle lower-cases the request path before matching, while
// the method strings are compared exactly, so "get" is refused with 405.
const AppRoute appRoutes[] = {
    entryRoute("timeentries/getrunningentryforuser", "GET", &EntryRoutes::getRunningEntry),
    entryRoute("timeentries/getallforuser", "GET", &EntryRoutes::getAllForUser),
    entryRoute("timeentries/createoredit", "POST", &EntryRoutes::createOrEdit),
    entryRoute("timeentries/createandstarttimeentry", "POST", &EntryRoutes::createAndStart),
    entryRoute("timeentries/stoptimeentry", "POST", &EntryRoutes::stopEntry),
    entryRoute("timeentries/delete", "DELETE", &EntryRoutes::deleteEntry),
    referenceRoute("projects/getmyassignedprojects", "GET", &ReferenceRoutes::assignedProjects),
    referenceRoute("tags/getmytags", "GET", &ReferenceRoutes::myTags),
    referenceRoute("tenantsettings/gettimesheetsettings", "GET", &ReferenceRoutes::timesheetSettings),
    referenceRoute("userworkspace/getworkspaceitems", "GET", &ReferenceRoutes::workspaceItems),
    referenceRoute("userworkspace/addtoworkspace", "POST", &ReferenceRoutes::addToWorkspace),
    referenceRoute("userworkspace/removefromworkspace", "DELETE", &ReferenceRoutes::removeFromWorkspace),
};

struct TokenRoute {
    const char* path;
    QByteArray (TokenRoutes::*route)(const HttpRequest&);
};

// Full paths, lower case, matched against the lower-cased request path. Each of these answers only
// POST.
const TokenRoute tokenRoutes[] = {
    { "/api/tokenauth/authenticate", &TokenRoutes::authenticate },
    { "/api/tokenauth/externalauthenticate", &TokenRoutes::externalAuthenticate },
    { "/api/tokenauth/refreshtoken", &TokenRoutes::refreshToken },
};

} // namespace

ServiceApi::ServiceApi(
    Store& store, const DevServerOptions& options, const Clock& clock, const GoogleStandIn& google, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_clock(clock)
    , m_tokens(store, options, clock, google)
    , m_entries(store, clock)
    , m_reference(store)
{
}

HttpResponse ServiceApi::handle(const HttpRequest& request)
{
    const QString path = request.path.toLower();
    // Clears changes left over from an earlier request so that only this request's changes can be
    // emitted.
    m_entries.dropChanges();
    try {
        for (const TokenRoute& r : tokenRoutes) {
            if (path == QLatin1String(r.path)) {
                if (request.method != "POST")
                    throw ApiError { 405, QStringLiteral("The route %1 is answered only to POST.").arg(request.path) };
                // Token routes return without emitChanges; only application routes announce
                // time-entry changes.
                return Envelope::ok((m_tokens.*r.route)(request));
            }
        }
        static const QString appPrefix = QStringLiteral("/api/services/app/");
        if (path.startsWith(appPrefix)) {
            // A path under the prefix with no matching route yields none and falls through to the
            // 404 below.
            if (std::optional<QByteArray> result = answerAppRoute(path.mid(appPrefix.size()), request)) {
                emitChanges();
                return Envelope::ok(*result);
            }
        }
        throw ApiError { 404, QStringLiteral("There is no route %1.").arg(request.path) };
    } catch (const ApiError& error) {
        // Discards changes recorded before the failure so nothing is announced for a refused
        // request.
        m_entries.dropChanges();
        return Envelope::error(error);
    } catch (const std::exception& e) {
        // Any other exception is logged to stderr and answered as the internal error, so no
        // exception leaves handle.
        std::fprintf(stderr, "[devserver] request failed: %s\n", e.what());
        m_entries.dropChanges();
        return Envelope::error(ApiError::internal());
    }
}

std::optional<QByteArray> ServiceApi::answerAppRoute(const QString& rest, const HttpRequest& request)
{
    for (const AppRoute& r : appRoutes) {
        if (rest != QLatin1String(r.path))
            continue;
        // The method is checked before authentication, so a wrong method gets 405 even without a
        // token.
        if (request.method != r.method)
            throw ApiError { 405,
                QStringLiteral("The route %1 is answered only to %2.").arg(request.path, QLatin1String(r.method)) };
        // The caller is resolved before the route runs, so every application route receives an
        // authenticated user.
        const Caller caller = authenticate(request);
        if (r.family == Family::Entries)
            return (m_entries.*r.entries)(request, caller);
        return (m_reference.*r.reference)(request, caller);
    }
    return std::nullopt;
}

Caller ServiceApi::authenticate(const HttpRequest& request)
{
    static const QString notSignedIn = QStringLiteral("Current user did not login to the application!");
    const QByteArray header = request.header("authorization").value_or(QByteArray()).trimmed();
    // The scheme match ignores case ("Bearer " or "bearer "); mid(7) then skips those seven
    // characters.
    if (!header.toLower().startsWith("bearer "))
        throw ApiError::unauthorized(notSignedIn);
    const QString token = QString::fromUtf8(header.mid(7).trimmed());
    const std::optional<Store::TokenOwner> owner
        = m_store.lookupToken(Store::TokenKind::Access, token, m_clock.nowMs());
    if (!owner)
        throw ApiError::unauthorized(notSignedIn);
    const std::optional<qint64> tenant = tenantHeader(request);
    // Only a header that is present and differs is refused. A user with no tenant who sends a
    // tenant id is also refused, because the empty owner tenant never equals a set one.
    if (tenant && tenant != owner->tenantId)
        throw ApiError::forbidden(QStringLiteral("The Abp.TenantId header names another tenant than the signed-in "
                                                 "user's."));
    return Caller { owner->userId, owner->tenantId };
}

void ServiceApi::emitChanges()
{
    // Emits one timeEntryChanged per recorded change, in the order takeChanges returns them.
    const QList<EntryRoutes::Change> changes = m_entries.takeChanges();
    for (const EntryRoutes::Change& c : changes)
        Q_EMIT timeEntryChanged(c.userId, c.type, c.view, c.connectionId);
}

} // namespace dorvik::devserver
