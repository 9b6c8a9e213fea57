/*
 * Answers the reference-data routes for the calling user: assigned projects with their tasks,
 * tags, the tenant's timesheet settings, and the user's workspace favourites with add and remove.
 * Each handler runs bound-parameter queries on the Store, scoped by the caller's tenant through
 * "IS ?", so a null tenant matches rows whose tenant is null, or by the caller's user id. Results
 * are built as JSON bytes by JsonObjectWriter in a fixed member order. Adding and removing
 * favourites return the literal null body, and bad input is thrown as ApiError.
 */
#include "devserver/ReferenceRoutes.h"

#include "devserver/ApiError.h"
#include "devserver/JsonObjectWriter.h"
#include "devserver/Store.h"
#include "devserver/StoreValues.h"

#include <QSqlQuery>

namespace dorvik::devserver {

ReferenceRoutes::ReferenceRoutes(Store& store)
    : m_store(store)
{
}

QByteArray ReferenceRoutes::assignedProjects(const HttpRequest&, const Caller& caller)
{
    // Only active projects of the tenant, ordered by name then id; subqueries give each project's
    // entry count, summed duration (0 through COALESCE when there are none) and latest start, and
    // the LEFT JOIN keeps projects without a client.
    QSqlQuery q = m_store.exec(
        QStringLiteral("SELECT p.id, p.name, p.code, p.client_id, p.hex_color, p.billable_rate, c.name,"
                       " (SELECT COUNT(*) FROM time_entries e WHERE e.project_id = p.id),"
                       " (SELECT COALESCE(SUM(e.duration), 0) FROM time_entries e WHERE e.project_id = p.id),"
                       " (SELECT MAX(e.started_ms) FROM time_entries e WHERE e.project_id = p.id)"
                       " FROM projects p LEFT JOIN clients c ON c.id = p.client_id"
                       " WHERE p.tenant_id IS ? AND p.is_active = 1 ORDER BY p.name, p.id"),
        { nullable(caller.tenantId) });
    QList<QByteArray> items;
    while (q.next()) {
        const qint64 projectId = q.value(0).toLongLong();
        QList<QByteArray> tasks;
        // One task query per project row, tasks ordered by position then id.
        QSqlQuery t = m_store.exec(QStringLiteral("SELECT name, hex_color, created_ms, billable, id FROM tasks"
                                                  " WHERE project_id = ? ORDER BY position, id"),
            { projectId });
        while (t.next()) {
            tasks.append(JsonObjectWriter()
                             .add("name", t.value(0).toString())
                             .addIfNotNull("hexColor", textOrNull(t.value(1)))
                             .add("creationTime", isoUtc(t.value(2).toLongLong()))
                             .add("billable", t.value(3).toBool())
                             .add("allowTags", true)
                             .add("id", t.value(4).toLongLong())
                             .bytes());
        }
        // A non-null billable_rate is what turns hourly billing on; billableRate carries it then,
        // and null otherwise.
        const bool hourly = !q.value(5).isNull();
        JsonObjectWriter project;
        project.add("type", 0)
            .add("name", q.value(1).toString())
            .add("code", textOrNull(q.value(2)))
            .add("clientId", q.value(3).isNull() ? QJsonValue() : QJsonValue(q.value(3).toLongLong()))
            .add("enableHourlyBilling", hourly)
            .add("billableRate", hourly ? QJsonValue(q.value(5).toDouble()) : QJsonValue())
            .add("costRate", QJsonValue::Null)
            .addIfNotNull("hexColor", textOrNull(q.value(4)))
            .add("isActive", true)
            .add("totalHoursLogged", hours(q.value(8).toLongLong()))
            .add("entryCount", q.value(7).toLongLong());
        // The tasks member is left out when there are none, while hasTasks is always written.
        if (!tasks.isEmpty())
            project.addRaw("tasks", JsonObjectWriter::array(tasks));
        project.add("hasTasks", !tasks.isEmpty())
            .add("allowTags", true)
            .add("allowExpenses", false)
            .addRaw(
                "pricing", JsonObjectWriter().add("enableHourlyBilling", hourly).add("enableRetainers", false).bytes())
            .add("lastActivityDate", isoOrNull(q.value(9)))
            .add("id", projectId);
        // Each project is wrapped with the caller-facing fields, clientName left out when the
        // project has no client.
        items.append(JsonObjectWriter()
                         .addRaw("project", project.bytes())
                         .addIfNotNull("clientName", textOrNull(q.value(6)))
                         .add("currentUserRole", QStringLiteral("Member"))
                         .add("currency", QStringLiteral("EUR"))
                         .bytes());
    }
    return JsonObjectWriter::array(items);
}

// Each tag is wrapped as {"tag":{...}}, ordered by name then id.
QByteArray ReferenceRoutes::myTags(const HttpRequest&, const Caller& caller)
{
    QSqlQuery q
        = m_store.exec(QStringLiteral("SELECT name, hex_color, id FROM tags WHERE tenant_id IS ? ORDER BY name, id"),
            { nullable(caller.tenantId) });
    QList<QByteArray> items;
    while (q.next()) {
        const QByteArray tag = JsonObjectWriter()
                                   .add("name", q.value(0).toString())
                                   .addIfNotNull("hexColor", textOrNull(q.value(1)))
                                   .add("id", q.value(2).toLongLong())
                                   .bytes();
        items.append(JsonObjectWriter().addRaw("tag", tag).bytes());
    }
    return JsonObjectWriter::array(items);
}

QByteArray ReferenceRoutes::timesheetSettings(const HttpRequest&, const Caller& caller)
{
    QSqlQuery q = m_store.exec(QStringLiteral("SELECT project_required, task_required, description_required,"
                                              " tracking_mode FROM tenants WHERE id IS ?"),
        { nullable(caller.tenantId) });
    // A tenant with no settings row answers with the literal null.
    if (!q.next())
        return QByteArrayLiteral("null");
    return JsonObjectWriter()
        .add("isProjectRequiredField", q.value(0).toBool())
        .add("isTaskRequiredField", q.value(1).toBool())
        .add("isDescriptionRequiredField", q.value(2).toBool())
        .add("isTextPromptRequiredField", false)
        .add("enableDescriptionValidation", false)
        .add("timeTrackingMode", q.value(3).toString())
        .add("enableTimeEntryFill", false)
        .bytes();
}

QByteArray ReferenceRoutes::workspaceItems(const HttpRequest&, const Caller& caller)
{
    // entity_type picks the name: 0 a client, 1 a project, any other a task; the parent name is
    // the project's client or the task's project, and null otherwise.
    QSqlQuery q
        = m_store.exec(QStringLiteral("SELECT w.id, w.entity_type, w.entity_id,"
                                      " CASE w.entity_type WHEN 0 THEN c.name WHEN 1 THEN p.name ELSE t.name END,"
                                      " CASE w.entity_type WHEN 1 THEN pc.name WHEN 2 THEN tp.name ELSE NULL END"
                                      " FROM workspace_items w"
                                      " LEFT JOIN clients c ON w.entity_type = 0 AND c.id = w.entity_id"
                                      " LEFT JOIN projects p ON w.entity_type = 1 AND p.id = w.entity_id"
                                      " LEFT JOIN clients pc ON pc.id = p.client_id"
                                      " LEFT JOIN tasks t ON w.entity_type = 2 AND t.id = w.entity_id"
                                      " LEFT JOIN projects tp ON tp.id = t.project_id"
                                      " WHERE w.user_id = ? ORDER BY w.id"),
            { caller.userId });
    QList<QByteArray> items;
    while (q.next()) {
        // A row whose entity no longer exists is left out of the answer without being deleted.
        if (q.value(3).isNull())
            continue; // the favourite's project or task is gone
        items.append(JsonObjectWriter()
                         .add("id", q.value(0).toLongLong())
                         .add("entityType", q.value(1).toInt())
                         .add("entityId", q.value(2).toLongLong())
                         .add("entityName", q.value(3).toString())
                         .add("parentName", textOrNull(q.value(4)))
                         .bytes());
    }
    return JsonObjectWriter::array(items);
}

QByteArray ReferenceRoutes::addToWorkspace(const HttpRequest& request, const Caller& caller)
{
    const QJsonObject body = bodyObject(request);
    const std::optional<qint64> type = optInt(body, "entityType");
    const std::optional<qint64> entityId = optInt(body, "entityId");
    // The type is checked before the id, so a body missing both reports entityType.
    if (!type || *type < 0 || *type > 2)
        throw ApiError::validation(
            QStringLiteral("The entityType field must be 0, 1 or 2."), QStringLiteral("entityType"));
    if (!entityId)
        throw ApiError::validation(QStringLiteral("The EntityId field is required."), QStringLiteral("entityId"));
    // The entity must belong to the caller's tenant; a task's tenant is that of its project, and a
    // miss throws not-found.
    const QVariant tenant = nullable(caller.tenantId);
    QVariant found;
    QString entity;
    if (*type == 0) {
        entity = QStringLiteral("Client");
        found = m_store.scalar(
            QStringLiteral("SELECT id FROM clients WHERE id = ? AND tenant_id IS ?"), { *entityId, tenant });
    } else if (*type == 1) {
        entity = QStringLiteral("Project");
        found = m_store.scalar(
            QStringLiteral("SELECT id FROM projects WHERE id = ? AND tenant_id IS ?"), { *entityId, tenant });
    } else {
        entity = QStringLiteral("ProjectTask");
        found = m_store.scalar(QStringLiteral("SELECT t.id FROM tasks t JOIN projects p ON p.id = t.project_id"
                                              " WHERE t.id = ? AND p.tenant_id IS ?"),
            { *entityId, tenant });
    }
    if (found.isNull())
        throw ApiError::notFound(entity, *entityId);
    // INSERT OR IGNORE skips the row when a table constraint refuses it, so such an add still
    // answers null instead of failing.
    m_store.exec(
        QStringLiteral("INSERT OR IGNORE INTO workspace_items(user_id, entity_type, entity_id) VALUES(?, ?, ?)"),
        { caller.userId, *type, *entityId });
    return QByteArrayLiteral("null");
}

// Removes no matter whether the favourite exists; the delete is scoped to the caller's user id,
// and the answer is null either way.
QByteArray ReferenceRoutes::removeFromWorkspace(const HttpRequest& request, const Caller& caller)
{
    const qint64 type = queryInt(request, QStringLiteral("EntityType"), QStringLiteral("entityType"));
    const qint64 entityId = queryInt(request, QStringLiteral("EntityId"), QStringLiteral("entityId"));
    m_store.exec(QStringLiteral("DELETE FROM workspace_items WHERE user_id = ? AND entity_type = ? AND entity_id = ?"),
        { caller.userId, type, entityId });
    return QByteArrayLiteral("null");
}

} // namespace dorvik::devserver
