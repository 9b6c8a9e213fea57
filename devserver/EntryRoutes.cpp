#include "devserver/EntryRoutes.h"

#include "devserver/ApiError.h"
#include "devserver/JsonObjectWriter.h"
#include "devserver/Store.h"
#include "devserver/StoreValues.h"
#include "lib/clock/Clock.h"

#include <QHash>
#include <QJsonArray>
#include <QSqlQuery>

#include <utility>

namespace dorvik::devserver {

namespace {

// 366 days, that is 31,622,400 seconds: the largest duration CreateOrEdit accepts.
constexpr qint64 maxDurationSeconds = 366LL * 86'400;
// Counted as QString size, in UTF-16 code units.
constexpr qsizetype maxNotesLength = 10'000;

} // namespace

// The members of an entry that CreateOrEdit and CreateAndStartTimeEntry write.
struct EntryRoutes::EntryFields {
    QString notes;
    // Empty when the body omits it; the routes also reset an explicit 0 to empty.
    std::optional<qint64> projectId;
    std::optional<qint64> taskId;
    QList<qint64> tagIds;
};

// Store and Clock are held by reference, so both must outlive the routes.
EntryRoutes::EntryRoutes(Store& store, const Clock& clock)
    : m_store(store)
    , m_clock(clock)
{
}

qint64 EntryRoutes::nowMs() const
{
    return m_clock.nowMs();
}

QList<EntryRoutes::Change> EntryRoutes::takeChanges()
{
    // Returns the queued changes and leaves m_pending empty, so each change is handed out once.
    return std::exchange(m_pending, {});
}

void EntryRoutes::checkQueryUser(const HttpRequest& request, const Caller& caller)
{
    // Query routes must name the user, and any id other than the caller's is refused as forbidden.
    const qint64 userId = queryInt(request, QStringLiteral("UserId"), QStringLiteral("userId"));
    if (userId != caller.userId)
        throw ApiError::forbidden(QStringLiteral("You can only see and change your own time entries."));
}

void EntryRoutes::checkBodyUser(const QJsonObject& body, const Caller& caller)
{
    // Unlike the query check, the body's userId is optional: leaving it out passes, and only a
    // different id is refused.
    const std::optional<qint64> userId = optInt(body, "userId");
    if (userId && *userId != caller.userId)
        throw ApiError::forbidden(QStringLiteral("You can only see and change your own time entries."));
}

QList<QByteArray> EntryRoutes::entryViews(const QString& where, const QVariantList& values)
{
    // The where text is appended after WHERE and may carry its own ORDER BY, as getAllForUser's
    // does. values bind its placeholders in order, and the views come back in row order.
    QSqlQuery q = m_store.exec(
        QStringLiteral("SELECT e.id, e.user_id, e.notes, e.project_id, e.task_id, e.started_ms, e.stopped_ms,"
                       " e.duration, e.is_running, e.started_as_running, e.billable, e.is_locked, e.is_closed,"
                       " e.is_billed, u.full_name, u.email, p.name, p.hex_color, c.name, t.name, p.billable_rate"
                       " FROM time_entries e JOIN users u ON u.id = e.user_id"
                       " LEFT JOIN projects p ON p.id = e.project_id LEFT JOIN clients c ON c.id = p.client_id"
                       " LEFT JOIN tasks t ON t.id = e.task_id WHERE ")
            + where,
        values);
    const qint64 now = nowMs();
    QList<QVariantList> rows;
    // Rows are copied out first because the tag query below needs every entry id before any view
    // is written; 21 is the number of selected columns.
    while (q.next()) {
        QVariantList row;
        for (int i = 0; i < 21; ++i)
            row.append(q.value(i));
        rows.append(row);
    }
    // The tags of all those entries in one query.
    QHash<qint64, QList<QByteArray>> tagsOf;
    QHash<qint64, QJsonArray> tagNamesOf;
    // Skipped when nothing matched, which also keeps the SQL from getting an empty IN ().
    if (!rows.isEmpty()) {
        QStringList ids;
        for (const QVariantList& row : rows)
            ids.append(QString::number(row[0].toLongLong()));
        // The ids are database integers joined straight into IN (...). Ordering by position
        // returns each entry's tags in the order writeTags stored them.
        QSqlQuery t
            = m_store.exec(QStringLiteral("SELECT et.entry_id, g.name, g.hex_color, g.id FROM time_entry_tags et"
                                          " JOIN tags g ON g.id = et.tag_id WHERE et.entry_id IN (")
                + ids.join(QLatin1Char(',')) + QStringLiteral(") ORDER BY et.entry_id, et.position"));
        while (t.next()) {
            const qint64 entryId = t.value(0).toLongLong();
            tagsOf[entryId].append(JsonObjectWriter()
                                       .add("name", t.value(1).toString())
                                       .addIfNotNull("hexColor", textOrNull(t.value(2)))
                                       .add("id", t.value(3).toLongLong())
                                       .bytes());
            tagNamesOf[entryId].append(t.value(1).toString());
        }
    }
    QList<QByteArray> views;
    for (const QVariantList& row : rows) {
        // Wraps the copied row in the same value(i) call a QSqlQuery has, shadowing q, so the
        // column indices below match the SELECT list.
        struct Row {
            const QVariantList& values;
            [[nodiscard]] const QVariant& value(int i) const { return values[i]; }
        } q { row };
        const qint64 id = q.value(0).toLongLong();
        const bool running = q.value(8).toBool();
        const qint64 started = q.value(5).toLongLong();
        const qint64 duration = q.value(7).toLongLong();
        // A running entry's stored duration is stale, so withTimer counts whole seconds since the
        // start, floored at 0 for a start in the future. For example, a start 90,500 ms ago gives
        // 90. A stopped entry uses its stored duration.
        const qint64 withTimer = running ? std::max<qint64>(0, (now - started) / 1000) : duration;
        const bool locked = q.value(11).toBool();
        const QJsonValue rate = q.value(20).isNull() ? QJsonValue() : QJsonValue(q.value(20).toDouble());
        // Null when the project has no rate or the entry isn't billable. Otherwise it is rate ×
        // hours(duration), rounded to two decimals; for example, a rate of 80 over 1.5 hours gives
        // 120. It uses the stored duration, not withTimer.
        const QJsonValue billableAmount = q.value(20).isNull() || !q.value(10).toBool()
            ? QJsonValue()
            : QJsonValue(std::round(q.value(20).toDouble() * hours(duration) * 100) / 100);

        JsonObjectWriter entry;
        entry.add("durationInHours", hours(duration))
            .add("durationWithTimerInHours", hours(withTimer))
            .add("duration", duration)
            .add("durationWithTimer", withTimer)
            .add("notes", q.value(2).toString())
            .add("isLocked", locked)
            .add("isClosed", q.value(12).toBool())
            .add("isBilled", q.value(13).toBool())
            .add("timeStartedAt", isoUtc(started))
            .addIfNotNull("timerStopAt", running ? QJsonValue() : isoOrNull(q.value(6)))
            .add("isRunning", running)
            .add("billable", q.value(10).toBool())
            .add("billableRate", rate)
            .add("billableTimeRateId", QJsonValue::Null)
            .add("startedAsRunning", q.value(9).toBool())
            .add("costRate", QJsonValue::Null)
            .add("costTimeRateId", QJsonValue::Null)
            .add("userId", q.value(1).toLongLong())
            .addIfNotNull("projectId", q.value(3).isNull() ? QJsonValue() : QJsonValue(q.value(3).toLongLong()))
            .addIfNotNull("taskId", q.value(4).isNull() ? QJsonValue() : QJsonValue(q.value(4).toLongLong()))
            .add("billableAmount", billableAmount)
            .add("costAmount", QJsonValue::Null)
            .add("locked", locked)
            .add("textPrompt", QJsonValue::Null)
            .add("userSuppressedDescriptionValidationId", QJsonValue::Null)
            .add("userSuppressedDescriptionValidationEmail", QJsonValue::Null)
            .add("hasDescriptionValidationWarning", false)
            .add("descriptionWarning", QJsonValue::Null)
            .add("suggestedDescription", QJsonValue::Null)
            .add("id", id);

        // An entry without tags gets empty lists from value().
        const QList<QByteArray> tags = tagsOf.value(id);
        const QJsonArray tagNames = tagNamesOf.value(id);

        views.append(JsonObjectWriter()
                         .addRaw("timeEntry", entry.bytes())
                         .add("userFullName", q.value(14).toString())
                         .add("userEmail", q.value(15).toString())
                         .addIfNotNull("projectName", textOrNull(q.value(16)))
                         .addIfNotNull("projectHexColor", textOrNull(q.value(17)))
                         .addIfNotNull("clientName", textOrNull(q.value(18)))
                         .add("currency", QStringLiteral("EUR"))
                         .addIfNotNull("taskName", textOrNull(q.value(19)))
                         .addRaw("tags", JsonObjectWriter::array(tags))
                         .add("tagNames", tagNames)
                         .bytes());
    }
    return views;
}

QByteArray EntryRoutes::entryView(qint64 entryId)
{
    const QList<QByteArray> views = entryViews(QStringLiteral("e.id = ?"), { entryId });
    // Answers the JSON literal null when the id matches no row.
    return views.isEmpty() ? QByteArrayLiteral("null") : views.first();
}

void EntryRoutes::requireOwnedEntry(qint64 entryId, const Caller& caller)
{
    // Another user's entry is reported as missing, so that ids reveal nothing.
    const QVariant owner = m_store.scalar(QStringLiteral("SELECT user_id FROM time_entries WHERE id = ?"), { entryId });
    // A null owner means no such row; a foreign owner is handled the same way.
    if (owner.isNull() || owner.toLongLong() != caller.userId)
        throw ApiError::notFound(QStringLiteral("TimeEntry"), entryId);
}

// Checks run in the order locked, closed, billed, so an entry that is both locked and billed
// reports locked.
void EntryRoutes::refuseIfFrozen(qint64 entryId)
{
    QSqlQuery q = m_store.exec(
        QStringLiteral("SELECT is_locked, is_closed, is_billed FROM time_entries WHERE id = ?"), { entryId });
    if (!q.next())
        throw ApiError::notFound(QStringLiteral("TimeEntry"), entryId);
    if (q.value(0).toBool())
        throw ApiError::refused(QStringLiteral("This time entry is locked and can't be changed."));
    if (q.value(1).toBool())
        throw ApiError::refused(QStringLiteral("This time entry belongs to a closed period and can't be changed."));
    if (q.value(2).toBool())
        throw ApiError::refused(QStringLiteral("This time entry has been billed and can't be changed."));
}

QByteArray EntryRoutes::announce(qint64 userId, int type, qint64 entryId, const QString& connectionId)
{
    // The view is read after the route's writes, so it shows the stored state. The same bytes are
    // queued and returned, so the route's answer and the change match.
    QByteArray view = entryView(entryId);
    m_pending.append(Change { userId, type, view, connectionId });
    return view;
}

// Handles only the first running entry other than exceptId. Its stop time is clamped to its start,
// and the duration truncates to whole seconds: a start of 10,000 and now of 75,999 give 65 s.
void EntryRoutes::stopRunningEntry(qint64 userId, qint64 exceptId, const QString& connectionId)
{
    QSqlQuery q = m_store.exec(
        QStringLiteral("SELECT id, started_ms FROM time_entries WHERE user_id = ? AND is_running = 1 AND id <> ?"),
        { userId, exceptId });
    if (!q.next())
        return;
    const qint64 id = q.value(0).toLongLong();
    const qint64 started = q.value(1).toLongLong();
    const qint64 stopped = std::max(nowMs(), started);
    m_store.exec(QStringLiteral("UPDATE time_entries SET is_running = 0, stopped_ms = ?, duration = ? WHERE id = ?"),
        { stopped, (stopped - started) / 1000, id });
    announce(userId, StopRunningEntry, id, connectionId);
}

void EntryRoutes::writeTags(qint64 entryId, const QList<qint64>& tagIds)
{
    // Replaces the entry's tags wholesale: old rows go, and the list is inserted with positions 0,
    // 1, 2 and so on. An empty list just clears them.
    m_store.exec(QStringLiteral("DELETE FROM time_entry_tags WHERE entry_id = ?"), { entryId });
    for (qsizetype i = 0; i < tagIds.size(); ++i) {
        m_store.exec(QStringLiteral("INSERT INTO time_entry_tags(entry_id, tag_id, position) VALUES(?, ?, ?)"),
            { entryId, tagIds[i], static_cast<qint64>(i) });
    }
}

// The checks run in this order: notes length, project, task, then each tag. The first failure
// throws a validation error naming its field.
void EntryRoutes::validateReferences(const Caller& caller, const EntryFields& fields)
{
    if (fields.notes.size() > maxNotesLength)
        throw ApiError::validation(QStringLiteral("The description is longer than %1 characters.").arg(maxNotesLength),
            QStringLiteral("notes"));
    // The queries below use IS ? so that a caller without a tenant matches rows whose tenant_id is
    // null, which = would never match.
    const QVariant tenant = nullable(caller.tenantId);
    if (fields.projectId) {
        const QVariant found = m_store.scalar(
            QStringLiteral("SELECT id FROM projects WHERE id = ? AND tenant_id IS ?"), { *fields.projectId, tenant });
        if (found.isNull())
            throw ApiError::validation(
                QStringLiteral("There is no project with id %1.").arg(*fields.projectId), QStringLiteral("projectId"));
    }
    if (fields.taskId) {
        // A task id without its project is refused even when the task exists.
        if (!fields.projectId)
            throw ApiError::validation(
                QStringLiteral("A task can only be given with its project."), QStringLiteral("taskId"));
        const QVariant found = m_store.scalar(QStringLiteral("SELECT id FROM tasks WHERE id = ? AND project_id = ?"),
            { *fields.taskId, *fields.projectId });
        if (found.isNull())
            throw ApiError::validation(
                QStringLiteral("The project %1 has no task with id %2.").arg(*fields.projectId).arg(*fields.taskId),
                QStringLiteral("taskId"));
    }
    for (qint64 tagId : fields.tagIds) {
        const QVariant found
            = m_store.scalar(QStringLiteral("SELECT id FROM tags WHERE id = ? AND tenant_id IS ?"), { tagId, tenant });
        if (found.isNull())
            throw ApiError::validation(
                QStringLiteral("There is no tag with id %1.").arg(tagId), QStringLiteral("tagIds"));
    }
}

QByteArray EntryRoutes::getRunningEntry(const HttpRequest& request, const Caller& caller)
{
    checkQueryUser(request, caller);
    const QVariant id = m_store.scalar(
        QStringLiteral("SELECT id FROM time_entries WHERE user_id = ? AND is_running = 1"), { caller.userId });
    // Answers null when the caller has no running entry.
    return id.isNull() ? QByteArrayLiteral("null") : entryView(id.toLongLong());
}

QByteArray EntryRoutes::getAllForUser(const HttpRequest& request, const Caller& caller)
{
    // Dates are parsed before the user check, so a malformed date is reported ahead of a forbidden
    // user.
    const std::optional<qint64> max
        = queryDate(request, QStringLiteral("MaxTimeStartedAtFilter"), QStringLiteral("maxTimeStartedAtFilter"));
    const std::optional<qint64> min
        = queryDate(request, QStringLiteral("MinTimeStartedAtFilter"), QStringLiteral("minTimeStartedAtFilter"));
    checkQueryUser(request, caller);
    bool excludeRunning = false;
    // Absent or empty means false. Otherwise only true or false is accepted, in any letter case.
    if (const std::optional<QString> text = request.queryValue(QStringLiteral("ExcludeRunningEntry"));
        text && !text->isEmpty()) {
        if (text->compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            excludeRunning = true;
        else if (text->compare(QLatin1String("false"), Qt::CaseInsensitive) != 0)
            throw ApiError::validation(
                QStringLiteral("The value '%1' is not valid for ExcludeRunningEntry.").arg(*text),
                QStringLiteral("excludeRunningEntry"));
    }
    QString where = QStringLiteral("e.user_id = ?");
    QVariantList values { caller.userId };
    // Both bounds are inclusive and each one is optional.
    if (min) {
        where += QStringLiteral(" AND e.started_ms >= ?");
        values.append(*min);
    }
    if (max) {
        where += QStringLiteral(" AND e.started_ms <= ?");
        values.append(*max);
    }
    if (excludeRunning)
        where += QStringLiteral(" AND e.is_running = 0");
    where += QStringLiteral(" ORDER BY e.started_ms DESC, e.id DESC");
    return JsonObjectWriter::array(entryViews(where, values));
}

// With an id it edits an owned entry that is not frozen; without one it creates an entry. In both
// cases timerStartedAt is required.
QByteArray EntryRoutes::createOrEdit(const HttpRequest& request, const Caller& caller)
{
    const QJsonObject body = bodyObject(request);
    checkBodyUser(body, caller);
    const std::optional<qint64> id = optInt(body, "id");
    const std::optional<qint64> duration = optInt(body, "duration");
    const std::optional<qint64> startedAt = optDateTime(body, "timerStartedAt");
    const bool running = optBool(body, "isRunning").value_or(false);
    const std::optional<bool> billable = optBool(body, "billable");
    const std::optional<bool> isBilled = optBool(body, "isBilled");
    const std::optional<bool> isClosed = optBool(body, "isClosed");
    const QString connectionId = optString(body, "connectionId").value_or(QString());
    EntryFields fields;
    fields.notes = optString(body, "notes").value_or(QString());
    fields.projectId = optInt(body, "projectId");
    // An engaged optional holding 0 compares equal and is reset to empty; an empty one compares
    // unequal and stays empty.
    if (fields.projectId == 0)
        fields.projectId.reset();
    fields.taskId = optInt(body, "taskId");
    if (fields.taskId == 0)
        fields.taskId.reset();
    fields.tagIds = optIntArray(body, "tagIds");

    // These checks need no database, so they run before the transaction opens.
    if (!startedAt)
        throw ApiError::validation(
            QStringLiteral("The TimerStartedAt field is required."), QStringLiteral("timerStartedAt"));
    if (duration && (*duration < 0 || *duration > maxDurationSeconds))
        throw ApiError::validation(
            QStringLiteral("The duration must be between 0 and %1 seconds.").arg(maxDurationSeconds),
            QStringLiteral("duration"));

    // All the reads and writes below, including stopping another running entry, share this
    // transaction, which is committed only after the change is queued.
    Store::Transaction transaction(m_store);
    if (id) {
        requireOwnedEntry(*id, caller);
        refuseIfFrozen(*id);
    }
    validateReferences(caller, fields);
    // The tenant's required fields apply only to a stopped entry, so a running timer may lack
    // them. A tenant without a row imposes nothing.
    if (!running) {
        QSqlQuery s = m_store.exec(QStringLiteral("SELECT project_required, task_required, description_required"
                                                  " FROM tenants WHERE id IS ?"),
            { nullable(caller.tenantId) });
        if (s.next()) {
            if (s.value(0).toBool() && !fields.projectId)
                throw ApiError::validation(QStringLiteral("Project is required"), QStringLiteral("projectId"));
            if (s.value(1).toBool() && !fields.taskId)
                throw ApiError::validation(QStringLiteral("Task is required"), QStringLiteral("taskId"));
            if (s.value(2).toBool() && fields.notes.trimmed().isEmpty())
                throw ApiError::validation(QStringLiteral("Description is required"), QStringLiteral("notes"));
        }
    }

    // Used only as the default billable flag for a new entry whose body omits billable.
    bool taskBillable = false;
    if (fields.taskId)
        taskBillable
            = m_store.scalar(QStringLiteral("SELECT billable FROM tasks WHERE id = ?"), { *fields.taskId }).toBool();

    qint64 seconds = 0;
    QVariant stopped;
    // An explicit duration wins. An edit without one ends a running entry now, for example from a
    // start of 1,000,000 to a now of 1,125,000 gives 125 s, while a stopped entry keeps its stored
    // duration. A new entry without one gets 0 s, ending at its start.
    if (!running) {
        if (duration) {
            seconds = *duration;
        } else if (id) {
            QSqlQuery old
                = m_store.exec(QStringLiteral("SELECT is_running, duration FROM time_entries WHERE id = ?"), { *id });
            old.next();
            // Ending a running entry without a length ends it now.
            seconds = old.value(0).toBool() ? std::max<qint64>(0, (nowMs() - *startedAt) / 1000)
                                            : old.value(1).toLongLong();
        }
        stopped = *startedAt + seconds * 1000;
    }

    qint64 entryId = 0;
    // Stops the caller's other running entry first. Editing excludes this entry by its id, while a
    // new one passes 0, which matches no row.
    if (running)
        stopRunningEntry(caller.userId, id.value_or(0), connectionId);
    if (id) {
        entryId = *id;
        // billable, is_billed and is_closed keep their stored values when the body omits them,
        // because NULL falls through the COALESCE. Notes, project, task and the tags are always
        // overwritten, so omitting them clears them. started_as_running is not touched on edit.
        m_store.exec(QStringLiteral(
                         "UPDATE time_entries SET notes = COALESCE(?, ''), project_id = ?, task_id = ?, started_ms = ?,"
                         " stopped_ms = ?, duration = ?, is_running = ?, billable = COALESCE(?, billable),"
                         " is_billed = COALESCE(?, is_billed), is_closed = COALESCE(?, is_closed) WHERE id = ?"),
            { fields.notes, nullable(fields.projectId), nullable(fields.taskId), *startedAt, stopped, seconds,
                running ? 1 : 0, billable ? QVariant(*billable ? 1 : 0) : QVariant(),
                isBilled ? QVariant(*isBilled ? 1 : 0) : QVariant(),
                isClosed ? QVariant(*isClosed ? 1 : 0) : QVariant(), entryId });
    } else {
        m_store.exec(QStringLiteral("INSERT INTO time_entries(user_id, notes, project_id, task_id, started_ms,"
                                    " stopped_ms, duration, is_running, started_as_running, billable, is_billed,"
                                    " is_closed) VALUES(?, COALESCE(?, ''), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            { caller.userId, fields.notes, nullable(fields.projectId), nullable(fields.taskId), *startedAt, stopped,
                seconds, running ? 1 : 0, running ? 1 : 0, billable.value_or(taskBillable) ? 1 : 0,
                isBilled.value_or(false) ? 1 : 0, isClosed.value_or(false) ? 1 : 0 });
        // The id of the row just inserted by this connection.
        entryId = m_store.scalar(QStringLiteral("SELECT last_insert_rowid()")).toLongLong();
    }
    writeTags(entryId, fields.tagIds);
    // The change is typed Update for an edit and Create for a new entry.
    QByteArray view = announce(caller.userId, id ? Update : Create, entryId, connectionId);
    transaction.commit();
    return view;
}

QByteArray EntryRoutes::createAndStart(const HttpRequest& request, const Caller& caller)
{
    const QJsonObject body = bodyObject(request);
    checkBodyUser(body, caller);
    // The start defaults to the clock's current time when the body gives none.
    const qint64 startedAt = optDateTime(body, "timerStartedAt").value_or(nowMs());
    const std::optional<bool> billable = optBool(body, "billable");
    optBool(body, "isBilled");
    optInt(body, "feedback");
    const QString connectionId = optString(body, "connectionId").value_or(QString());
    EntryFields fields;
    fields.notes = optString(body, "notes").value_or(QString());
    fields.projectId = optInt(body, "projectId");
    if (fields.projectId == 0)
        fields.projectId.reset();
    fields.taskId = optInt(body, "taskId");
    if (fields.taskId == 0)
        fields.taskId.reset();
    fields.tagIds = optIntArray(body, "tagIds");

    Store::Transaction transaction(m_store);
    validateReferences(caller, fields);
    bool taskBillable = false;
    if (fields.taskId)
        taskBillable
            = m_store.scalar(QStringLiteral("SELECT billable FROM tasks WHERE id = ?"), { *fields.taskId }).toBool();
    // exceptId 0 excludes nothing, so any running entry of the caller is stopped.
    stopRunningEntry(caller.userId, 0, connectionId);
    m_store.exec(
        QStringLiteral("INSERT INTO time_entries(user_id, notes, project_id, task_id, started_ms,"
                       " is_running, started_as_running, billable) VALUES(?, COALESCE(?, ''), ?, ?, ?, 1, 1, ?)"),
        { caller.userId, fields.notes, nullable(fields.projectId), nullable(fields.taskId), startedAt,
            (billable.value_or(false) || taskBillable) ? 1 : 0 });
    const qint64 entryId = m_store.scalar(QStringLiteral("SELECT last_insert_rowid()")).toLongLong();
    writeTags(entryId, fields.tagIds);
    QByteArray view = announce(caller.userId, StartRunningEntry, entryId, connectionId);
    transaction.commit();
    return view;
}

QByteArray EntryRoutes::stopEntry(const HttpRequest& request, const Caller& caller)
{
    const qint64 id = queryInt(request, QStringLiteral("id"), QStringLiteral("id"));
    const QString connectionId = request.queryValue(QStringLiteral("connectionId")).value_or(QString());
    Store::Transaction transaction(m_store);
    requireOwnedEntry(id, caller);
    QSqlQuery q = m_store.exec(QStringLiteral("SELECT is_running, started_ms FROM time_entries WHERE id = ?"), { id });
    // A row surely exists, since requireOwnedEntry has just found it.
    q.next();
    if (!q.value(0).toBool())
        throw ApiError::refused(QStringLiteral("This time entry is not running."));
    const qint64 started = q.value(1).toLongLong();
    // Clamped so a start in the future yields a zero duration rather than a negative one. Stopping
    // does not check whether the entry is frozen.
    const qint64 stopped = std::max(nowMs(), started);
    m_store.exec(QStringLiteral("UPDATE time_entries SET is_running = 0, stopped_ms = ?, duration = ? WHERE id = ?"),
        { stopped, (stopped - started) / 1000, id });
    QByteArray view = announce(caller.userId, StopRunningEntry, id, connectionId);
    transaction.commit();
    return view;
}

QByteArray EntryRoutes::deleteEntry(const HttpRequest& request, const Caller& caller)
{
    const qint64 id = queryInt(request, QStringLiteral("Id"), QStringLiteral("id"));
    const QString connectionId = request.queryValue(QStringLiteral("connectionId")).value_or(QString());
    Store::Transaction transaction(m_store);
    requireOwnedEntry(id, caller);
    refuseIfFrozen(id);
    announce(caller.userId, Delete, id, connectionId); // the view as it was before the deletion
    // Tag rows are removed before their entry row.
    m_store.exec(QStringLiteral("DELETE FROM time_entry_tags WHERE entry_id = ?"), { id });
    m_store.exec(QStringLiteral("DELETE FROM time_entries WHERE id = ?"), { id });
    transaction.commit();
    // Answers the JSON literal null, not the deleted entry's view.
    return QByteArrayLiteral("null");
}

} // namespace dorvik::devserver
