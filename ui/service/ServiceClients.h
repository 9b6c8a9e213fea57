#pragma once

#include "ui/service/EntryListReader.h"
#include "ui/service/ReferenceRecords.h"
#include "ui/service/TimeEntryRecords.h"
#include "ui/service/TokenRecords.h"
#include "ui/service/Transport.h"
#include "ui/service/WireFormat.h"

#include <QCoroTask>

namespace dorvik {

// A thin client with one method per route, bound to the base URL it was built with and to the
// transport it sends through. Keep a shared_ptr to the client while awaiting one of its calls.
class ServiceClient {
public:
    ServiceClient(QString baseUrl, Transport& transport)
        : m_baseUrl(std::move(baseUrl))
        , m_transport(transport)
    {
    }
    virtual ~ServiceClient() = default;

    [[nodiscard]] const QString& baseUrl() const { return m_baseUrl; }

protected:
    enum class Accept { Text, None };
    // GET/POST/DELETE with the conventions of every route: "Accept: text/plain" on routes that answer a
    // body, "Content-Type: application/json-patch+json" on routes that send one.
    [[nodiscard]] HttpRequest request(
        const QByteArray& method, QByteArray url, Accept accept, std::optional<QByteArray> body = std::nullopt) const;
    QCoro::Task<std::optional<QJsonValue>> call(HttpRequest request);

    QString m_baseUrl;
    Transport& m_transport;
};

class TimeEntriesClient final : public ServiceClient {
public:
    using ServiceClient::ServiceClient;

    QCoro::Task<TimeEntryView> getRunningEntryForUser(wire::Param<qint64> userId);
    QCoro::Task<std::optional<QList<TimeEntryView>>> getAllForUser(wire::Param<QDateTime> maxTimeStartedAtFilter,
        wire::Param<QDateTime> minTimeStartedAtFilter, wire::Param<qint64> userId,
        wire::Param<bool> excludeRunningEntry);
    QCoro::Task<TimeEntryView> createOrEdit(TimeEntryInput input);
    QCoro::Task<std::optional<QJsonValue>> createAndStartTimeEntry(StartTimeEntryInput input);
    QCoro::Task<TimeEntryView> stopTimeEntry(wire::Param<qint64> id, wire::Param<QString> connectionId);
    QCoro::Task<> deleteEntry(wire::Param<qint64> id, wire::Param<QString> connectionId);

private:
    EntryListReader m_listReader;
};

class ProjectsClient final : public ServiceClient {
public:
    using ServiceClient::ServiceClient;
    QCoro::Task<std::optional<QList<AssignedProject>>> getMyAssignedProjects();
};

class TagsClient final : public ServiceClient {
public:
    using ServiceClient::ServiceClient;
    QCoro::Task<std::optional<QList<TagRef>>> getMyTags();
};

class TenantSettingsClient final : public ServiceClient {
public:
    using ServiceClient::ServiceClient;
    QCoro::Task<TimesheetSettings> getTimesheetSettings();
};

class UserWorkspaceClient final : public ServiceClient {
public:
    using ServiceClient::ServiceClient;
    QCoro::Task<std::optional<QList<WorkspaceItem>>> getWorkspaceItems();
    QCoro::Task<> addToWorkspace(WorkspaceItemInput input);
    QCoro::Task<> removeFromWorkspace(wire::Param<qint64> entityType, wire::Param<qint64> entityId);
};

// The token routes: the plain transport, no token, no retry.
class TokenAuthClient final : public ServiceClient {
public:
    using ServiceClient::ServiceClient;
    QCoro::Task<SignInResult> authenticate(PasswordSignInRequest request);
    QCoro::Task<SignInResult> externalAuthenticate(ExternalSignInRequest request);
    QCoro::Task<TokenRefreshResult> refreshToken(wire::Param<QString> refreshToken);
};

} // namespace dorvik
