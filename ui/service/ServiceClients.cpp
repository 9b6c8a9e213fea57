/*
 * Implements one method per service route on top of a shared request builder and sender. Each
 * method builds its URL with wire::Query from the client's base URL and a route path, then wraps
 * it in an HttpRequest through request(). It then awaits call(), which passes the request through
 * callRoute and so through readAnswer's status rules. The matching record type converts the
 * returned JSON value, and a 204 reaches that conversion as a JSON null. getAllForUser alone sends
 * through the transport directly, so a faster list reader can try the body first.
 */
#include "ui/service/ServiceClients.h"

#include "ui/service/ServiceCall.h"

namespace dorvik {

using wire::Param;
using wire::Query;

namespace {
constexpr char timeEntries[] = "/api/services/app/TimeEntries/";
// Joins a route family prefix and a method name: the TimeEntries prefix and "CreateOrEdit" give
// "/api/services/app/TimeEntries/CreateOrEdit".
QByteArray path(const char* family, const char* method)
{
    return QByteArray(family) + method;
}
} // namespace

HttpRequest ServiceClient::request(
    const QByteArray& method, QByteArray url, Accept accept, std::optional<QByteArray> body) const
{
    HttpRequest r;
    r.method = method;
    r.url = std::move(url);
    // The body is tested before it is moved into the request below, so the Content-Type header
    // goes only on requests that send one.
    if (body)
        r.headers.emplace_back("Content-Type", "application/json-patch+json");
    // Accept::None adds no Accept header at all.
    if (accept == Accept::Text)
        r.headers.emplace_back("Accept", "text/plain");
    r.body = std::move(body);
    return r;
}

QCoro::Task<std::optional<QJsonValue>> ServiceClient::call(HttpRequest request)
{
    // Uses the transport this client was built with; errors from callRoute, such as ApiException
    // or JsonError, pass straight to the caller.
    co_return co_await callRoute(m_transport, std::move(request));
}

// --- TimeEntries

QCoro::Task<TimeEntryView> TimeEntriesClient::getRunningEntryForUser(Param<qint64> userId)
{
    const QByteArray url
        = Query().add("UserId", "userId", userId).url(m_baseUrl, path(timeEntries, "GetRunningEntryForUser"));
    const auto answer = co_await call(request("GET", url, Accept::Text));
    // value_or turns a 204 into a JSON null, so fromJson sees null rather than a missing value.
    co_return TimeEntryView::fromJson(answer.value_or(QJsonValue()));
}

QCoro::Task<std::optional<QList<TimeEntryView>>> TimeEntriesClient::getAllForUser(
    Param<QDateTime> max, Param<QDateTime> min, Param<qint64> userId, Param<bool> excludeRunningEntry)
{
    const QByteArray url = Query()
                               .add("MaxTimeStartedAtFilter", "maxTimeStartedAtFilter", max)
                               .add("MinTimeStartedAtFilter", "minTimeStartedAtFilter", min)
                               .add("UserId", "userId", userId)
                               .add("ExcludeRunningEntry", "excludeRunningEntry", excludeRunningEntry)
                               .url(m_baseUrl, path(timeEntries, "GetAllForUser"));
    // Sent without call() so that the raw 200 body is still available to the list reader.
    HttpAnswer answer = co_await m_transport.send(request("GET", url, Accept::Text));
    // Weeks can hold thousands of entries: the usual envelope is read by the fast reader.
    if (answer.status == 200) {
        // A nullopt from the reader means it did not take the body, and the answer falls through
        // to the general path below.
        if (std::optional<QList<TimeEntryView>> list = m_listReader.read(answer.body)) {
            // Writes the same debug line that readAnswer writes when it takes an envelope's
            // result, so both paths leave the same trace.
            logUnwrapping(url);
            co_return list;
        }
    }
    // Non-200 statuses and bodies the reader rejected get the usual handling here, including
    // ApiException and JsonError.
    co_return TimeEntryView::listFromJson(readAnswer(std::move(answer), url).value_or(QJsonValue()));
}

QCoro::Task<TimeEntryView> TimeEntriesClient::createOrEdit(TimeEntryInput input)
{
    const QByteArray url = Query().url(m_baseUrl, path(timeEntries, "CreateOrEdit"));
    // The input's JSON goes as the body, which also adds the JSON Content-Type header.
    const auto answer = co_await call(request("POST", url, Accept::Text, input.toJson()));
    co_return TimeEntryView::fromJson(answer.value_or(QJsonValue()));
}

QCoro::Task<std::optional<QJsonValue>> TimeEntriesClient::createAndStartTimeEntry(StartTimeEntryInput input)
{
    const QByteArray url = Query().url(m_baseUrl, path(timeEntries, "CreateAndStartTimeEntry"));
    // Returns the answer's JSON without conversion, or nullopt when the service answers 204.
    co_return co_await call(request("POST", url, Accept::Text, input.toJson()));
}

QCoro::Task<TimeEntryView> TimeEntriesClient::stopTimeEntry(Param<qint64> id, Param<QString> connectionId)
{
    const QByteArray url = Query()
                               .add("id", "id", id)
                               .add("connectionId", "connectionId", connectionId)
                               .url(m_baseUrl, path(timeEntries, "StopTimeEntry"));
    // A POST with no body: the ids travel in the query, so no Content-Type header is sent.
    const auto answer = co_await call(request("POST", url, Accept::Text));
    co_return TimeEntryView::fromJson(answer.value_or(QJsonValue()));
}

QCoro::Task<> TimeEntriesClient::deleteEntry(Param<qint64> id, Param<QString> connectionId)
{
    const QByteArray url = Query()
                               .add("Id", "id", id)
                               .add("connectionId", "connectionId", connectionId)
                               .url(m_baseUrl, path(timeEntries, "Delete"));
    // The answer value is dropped; only a failure status, thrown as ApiException, reaches the
    // caller.
    co_await call(request("DELETE", url, Accept::None));
}

// --- Reference data

QCoro::Task<std::optional<QList<AssignedProject>>> ProjectsClient::getMyAssignedProjects()
{
    // Routes outside TimeEntries pass their full path as a literal rather than going through
    // path().
    const QByteArray url = Query().url(m_baseUrl, "/api/services/app/Projects/GetMyAssignedProjects");
    const auto answer = co_await call(request("GET", url, Accept::Text));
    co_return AssignedProject::listFromJson(answer.value_or(QJsonValue()));
}

QCoro::Task<std::optional<QList<TagRef>>> TagsClient::getMyTags()
{
    const QByteArray url = Query().url(m_baseUrl, "/api/services/app/Tags/GetMyTags");
    const auto answer = co_await call(request("GET", url, Accept::Text));
    co_return tagListFromJson(answer.value_or(QJsonValue()));
}

QCoro::Task<TimesheetSettings> TenantSettingsClient::getTimesheetSettings()
{
    const QByteArray url = Query().url(m_baseUrl, "/api/services/app/TenantSettings/GetTimesheetSettings");
    const auto answer = co_await call(request("GET", url, Accept::Text));
    co_return TimesheetSettings::fromJson(answer.value_or(QJsonValue()));
}

QCoro::Task<std::optional<QList<WorkspaceItem>>> UserWorkspaceClient::getWorkspaceItems()
{
    const QByteArray url = Query().url(m_baseUrl, "/api/services/app/UserWorkspace/GetWorkspaceItems");
    const auto answer = co_await call(request("GET", url, Accept::Text));
    co_return WorkspaceItem::listFromJson(answer.value_or(QJsonValue()));
}

QCoro::Task<> UserWorkspaceClient::addToWorkspace(WorkspaceItemInput input)
{
    const QByteArray url = Query().url(m_baseUrl, "/api/services/app/UserWorkspace/AddToWorkspace");
    // Accept::None with a body: Content-Type is sent but no Accept header.
    co_await call(request("POST", url, Accept::None, input.toJson()));
}

QCoro::Task<> UserWorkspaceClient::removeFromWorkspace(Param<qint64> entityType, Param<qint64> entityId)
{
    const QByteArray url = Query()
                               .add("EntityType", "entityType", entityType)
                               .add("EntityId", "entityId", entityId)
                               .url(m_baseUrl, "/api/services/app/UserWorkspace/RemoveFromWorkspace");
    co_await call(request("DELETE", url, Accept::None));
}

// --- Token routes

QCoro::Task<SignInResult> TokenAuthClient::authenticate(PasswordSignInRequest body)
{
    const QByteArray url = Query().url(m_baseUrl, "/api/TokenAuth/Authenticate");
    const auto answer = co_await call(request("POST", url, Accept::Text, body.toJson()));
    co_return SignInResult::fromJson(answer.value_or(QJsonValue()));
}

QCoro::Task<SignInResult> TokenAuthClient::externalAuthenticate(ExternalSignInRequest body)
{
    const QByteArray url = Query().url(m_baseUrl, "/api/TokenAuth/ExternalAuthenticate");
    const auto answer = co_await call(request("POST", url, Accept::Text, body.toJson()));
    co_return SignInResult::fromJson(answer.value_or(QJsonValue()));
}

QCoro::Task<TokenRefreshResult> TokenAuthClient::refreshToken(Param<QString> refreshToken)
{
    // The refresh token goes in the query string of a POST, not in a body; logUnwrapping drops the
    // query from its debug line, so the token stays out of that line.
    const QByteArray url
        = Query().add("refreshToken", "refreshToken", refreshToken).url(m_baseUrl, "/api/TokenAuth/RefreshToken");
    const auto answer = co_await call(request("POST", url, Accept::Text));
    co_return TokenRefreshResult::fromJson(answer.value_or(QJsonValue()));
}

} // namespace dorvik
