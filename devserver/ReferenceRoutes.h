#pragma once

#include "devserver/HttpRequest.h"
#include "devserver/RequestFields.h"

#include <QByteArray>

namespace dorvik::devserver {

class Store;

// The reference routes under /api/services/app/: the caller's projects with their tasks, the tags, the
// timesheet settings of the caller's tenant, and the favourites (workspace items). Each gives the
// `result` of its answer; a refusal is thrown as ApiError.
class ReferenceRoutes {
public:
    // The store must outlive the routes.
    explicit ReferenceRoutes(Store& store);

    QByteArray assignedProjects(const HttpRequest& request, const Caller& caller);
    QByteArray myTags(const HttpRequest& request, const Caller& caller);
    QByteArray timesheetSettings(const HttpRequest& request, const Caller& caller);
    QByteArray workspaceItems(const HttpRequest& request, const Caller& caller);
    QByteArray addToWorkspace(const HttpRequest& request, const Caller& caller);
    QByteArray removeFromWorkspace(const HttpRequest& request, const Caller& caller);

private:
    Store& m_store;
};

} // namespace dorvik::devserver
