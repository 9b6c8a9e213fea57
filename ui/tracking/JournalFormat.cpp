/*
 * Reads and writes the journal file: a JSON object holding a format number, the next free
 * operation id, the list of operations and the list of set-aside ones. Reading walks the tree
 * through small readers that throw Unreadable at the first bad value, and readJournal turns that
 * into the returned text, so a file yields all of its contents or none. Each operation read is
 * also run through checkOperation, the same checks offered for operations built in memory. Writing
 * uses the member names and the time form that the readers accept for each kind.
 */
#include "ui/tracking/JournalFormat.h"

#include "ui/common/JsonNumbers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <initializer_list>

namespace dorvik::journal {

namespace {

// A reading failure carries its text up to readJournal. The text goes to the log, so it names what is
// wrong but never repeats what the file holds.
struct Unreadable {
    QString text;
};

// Never returns, so code after a failed test in every reader only sees values that passed.
[[noreturn]] void fail(const QString& text)
{
    throw Unreadable { text };
}

// Ids run from 1 to maxId inclusive; 0 and negatives are refused.
bool isServiceId(qint64 id)
{
    return id >= 1 && id <= maxId;
}

bool inRange(const QDateTime& time)
{
    // An invalid time is refused before it is converted to milliseconds.
    if (!time.isValid())
        return false;
    const qint64 ms = time.toMSecsSinceEpoch();
    // Half-open window: earliestMs itself is in range, latestMs is not.
    return ms >= earliestMs && ms < latestMs;
}

// Reports the first out-of-range id by its kind only, never by its value, or none when all pass.
std::optional<QString> checkIds(const QList<qint64>& ids, const char* what)
{
    for (const qint64 id : ids) {
        if (!isServiceId(id))
            return QStringLiteral("%1 id out of range").arg(QLatin1String(what));
    }
    return std::nullopt;
}

std::optional<QString> checkEntryFields(
    const QString& notes, std::optional<qint64> projectId, std::optional<qint64> taskId, const QList<qint64>& tagIds)
{
    // size counts UTF-16 units, the unit maxNotesLength is given in.
    if (notes.size() > maxNotesLength)
        return QStringLiteral("description longer than %1 characters").arg(maxNotesLength);
    // Absent project or task ids pass; only present ones must be service ids.
    if ((projectId && !isServiceId(*projectId)) || (taskId && !isServiceId(*taskId)))
        return QStringLiteral("project or task id out of range");
    if (tagIds.size() > maxTags)
        return QStringLiteral("more than %1 tags").arg(maxTags);
    return checkIds(tagIds, "tag");
}

std::optional<QString> checkRef(const JournalEntryRef& ref)
{
    // A reference must name exactly one of the service entry id and the start operation id; both
    // present or both absent is refused.
    if (ref.serviceId.has_value() == ref.startOperationId.has_value())
        return QStringLiteral("names no entry, or two");
    if (ref.serviceId && !isServiceId(*ref.serviceId))
        return QStringLiteral("entry id out of range");
    // Start ids are operation ids, which reading keeps below nextId, itself at most maxId, so
    // unlike a service id a start id equal to maxId is refused.
    if (ref.startOperationId && (*ref.startOperationId < 1 || *ref.startOperationId >= maxId))
        return QStringLiteral("start id out of range");
    return std::nullopt;
}

std::optional<QString> checkTime(const QDateTime& time)
{
    if (!inRange(time))
        return QStringLiteral("time invalid or out of range");
    return std::nullopt;
}

template <class... Checks> std::optional<QString> firstProblem(Checks&&... checks)
{
    std::optional<QString> problem;
    ((problem ? void() : void(problem = checks())), ...);
    return problem;
}

// --- reading

void onlyMembers(const QJsonObject& object, std::initializer_list<QLatin1StringView> allowed)
{
    // Every member must be in the allowed list; an unknown one refuses the file instead of being
    // dropped, and its name is not repeated in the text.
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool known = false;
        for (const QLatin1StringView name : allowed)
            known = known || it.key() == name;
        if (!known)
            fail(QStringLiteral("unknown member"));
    }
}

QJsonObject objectOf(const QJsonValue& value, const char* what)
{
    if (!value.isObject())
        fail(QStringLiteral("%1 is not an object").arg(QLatin1String(what)));
    return value.toObject();
}

qint64 idOf(const QJsonValue& value, const char* what)
{
    const std::optional<qint64> id = wholeNumber(value);
    // Anything wholeNumber gives no value for, and any value outside 1 to maxId, refuses the file.
    if (!id || *id < 1 || *id > maxId)
        fail(QStringLiteral("%1 is not an id").arg(QLatin1String(what)));
    return *id;
}

std::optional<qint64> optionalIdOf(const QJsonObject& object, QLatin1StringView name)
{
    // Only absence gives none; a present member must pass idOf.
    if (!object.contains(name))
        return std::nullopt;
    return idOf(object.value(name), name.data());
}

QString stringOf(const QJsonValue& value, const char* what)
{
    // Each reader refuses a value of the wrong JSON type, which includes an absent member, since
    // it reads as undefined.
    if (!value.isString())
        fail(QStringLiteral("%1 is not a text").arg(QLatin1String(what)));
    return value.toString();
}

bool boolOf(const QJsonValue& value, const char* what)
{
    if (!value.isBool())
        fail(QStringLiteral("%1 is not true or false").arg(QLatin1String(what)));
    return value.toBool();
}

// Exactly the form timeText writes, so that nothing but a UTC instant in range is read.
QDateTime timeOf(const QJsonValue& value, const char* what)
{
    // A non-string becomes an empty text, which does not parse, so it fails with the same message.
    const QString text = value.isString() ? value.toString() : QString();
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    // The round trip through timeText refuses every other spelling of the same instant; e.g. a
    // text without the milliseconds part writes back with them and is refused.
    if (!time.isValid() || time.timeSpec() != Qt::UTC || !inRange(time) || timeText(time) != text)
        fail(QStringLiteral("%1 is not a time").arg(QLatin1String(what)));
    return time;
}

QList<qint64> idsOf(const QJsonValue& value)
{
    if (!value.isArray())
        fail(QStringLiteral("tagIds is not a list"));
    const QJsonArray array = value.toArray();
    // The length is checked before any element is read, so an oversized list fails without its ids
    // being parsed.
    if (array.size() > maxTags)
        fail(QStringLiteral("tagIds too long"));
    QList<qint64> ids;
    for (const QJsonValue& id : array)
        ids.append(idOf(id, "tag id"));
    return ids;
}

JournalEntryRef refOf(const QJsonObject& object)
{
    // Both members are read independently; whether exactly one is present is left to checkRef
    // through checkOperation.
    return { optionalIdOf(object, QLatin1StringView("entryId")), optionalIdOf(object, QLatin1StringView("startId")) };
}

// Absent: unchanged; null: cleared; a number: that id.
std::optional<std::optional<qint64>> changedIdOf(const QJsonObject& object, QLatin1StringView name)
{
    if (!object.contains(name))
        return std::nullopt;
    const QJsonValue value = object.value(name);
    // An outer value holding an empty inner one marks the id as cleared.
    if (value.isNull())
        return std::optional<qint64>();
    return std::optional<qint64>(idOf(value, name.data()));
}

JournalAction actionOf(const QJsonObject& object)
{
    // kind is read first since it decides which members are allowed.
    const QString kind = stringOf(object.value(QLatin1StringView("kind")), "kind");
    using L = QLatin1StringView;
    // A manual entry has every field of a start plus endedAt, so both are read into a JournalStart
    // and the manual entry is built from it.
    if (kind == L("start") || kind == L("manual")) {
        const bool manual = kind == L("manual");
        if (manual) {
            // The allowed lists include id, recordedAt and state because the action's members sit
            // in the same object as the operation's own, which operationOf reads.
            onlyMembers(object,
                { L("id"), L("recordedAt"), L("state"), L("kind"), L("notes"), L("projectId"), L("taskId"), L("tagIds"),
                    L("billable"), L("startedAt"), L("endedAt") });
        } else {
            onlyMembers(object,
                { L("id"), L("recordedAt"), L("state"), L("kind"), L("notes"), L("projectId"), L("taskId"), L("tagIds"),
                    L("billable"), L("startedAt") });
        }
        JournalStart start;
        // notes, tagIds, billable and startedAt are required; only projectId and taskId may be
        // absent.
        start.notes = stringOf(object.value(L("notes")), "notes");
        start.projectId = optionalIdOf(object, L("projectId"));
        start.taskId = optionalIdOf(object, L("taskId"));
        start.tagIds = idsOf(object.value(L("tagIds")));
        start.billable = boolOf(object.value(L("billable")), "billable");
        start.startedAt = timeOf(object.value(L("startedAt")), "startedAt");
        if (!manual)
            return start;
        return JournalManualEntry { start.notes, start.projectId, start.taskId, start.tagIds, start.billable,
            start.startedAt, timeOf(object.value(L("endedAt")), "endedAt") };
    }
    if (kind == L("stop")) {
        onlyMembers(
            object, { L("id"), L("recordedAt"), L("state"), L("kind"), L("entryId"), L("startId"), L("endedAt") });
        // Which of entryId and startId is present is checked afterwards by checkRef.
        return JournalStop { refOf(object), timeOf(object.value(L("endedAt")), "endedAt") };
    }
    if (kind == L("edit")) {
        onlyMembers(object,
            { L("id"), L("recordedAt"), L("state"), L("kind"), L("entryId"), L("startId"), L("notes"), L("projectId"),
                L("taskId"), L("tagIds"), L("startedAt") });
        JournalEdit edit;
        edit.entry = refOf(object);
        // Every edit field is optional and absence means unchanged; checkAction refuses an edit
        // with none present.
        if (object.contains(L("notes")))
            edit.notes = stringOf(object.value(L("notes")), "notes");
        edit.projectId = changedIdOf(object, L("projectId"));
        edit.taskId = changedIdOf(object, L("taskId"));
        if (object.contains(L("tagIds")))
            edit.tagIds = idsOf(object.value(L("tagIds")));
        if (object.contains(L("startedAt")))
            edit.startedAt = timeOf(object.value(L("startedAt")), "startedAt");
        return edit;
    }
    // fail throws, so nothing is returned on this path.
    fail(QStringLiteral("unknown kind"));
}

JournalOperation operationOf(const QJsonValue& value)
{
    const QJsonObject object = objectOf(value, "operation");
    JournalOperation operation;
    // The operation's own members are read before its action, so a bad id, time or state fails
    // before the kind is looked at.
    operation.id = idOf(object.value(QLatin1StringView("id")), "id");
    operation.recordedAt = timeOf(object.value(QLatin1StringView("recordedAt")), "recordedAt");
    const QString state = stringOf(object.value(QLatin1StringView("state")), "state");
    // Only the texts waiting and sent are known; any other refuses the file.
    if (state == QLatin1StringView("waiting"))
        operation.state = JournalState::Waiting;
    else if (state == QLatin1StringView("sent"))
        operation.state = JournalState::Sent;
    else
        fail(QStringLiteral("unknown state"));
    operation.action = actionOf(object);
    // The checks that guard operations built in memory run on each one read, so a file cannot hold
    // an operation the program would refuse to record.
    if (const std::optional<QString> problem = checkOperation(operation))
        fail(*problem);
    return operation;
}

JournalContents contentsOf(const QByteArray& data)
{
    // The size limit is tested on the raw bytes before parsing, so an oversized file is never
    // parsed.
    if (data.size() > maxFileBytes)
        fail(QStringLiteral("larger than %1 bytes").arg(maxFileBytes));
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        fail(QStringLiteral("not JSON: %1").arg(error.errorString()));
    if (!document.isObject())
        fail(QStringLiteral("not a JSON object"));
    const QJsonObject root = document.object();
    using L = QLatin1StringView;
    onlyMembers(root, { L("format"), L("nextId"), L("operations"), L("setAside") });
    // format must be a whole number equal to formatVersion; an absent member gives no value, which
    // compares unequal, and fails as well.
    if (wholeNumber(root.value(L("format"))) != formatVersion)
        fail(QStringLiteral("not format %1").arg(formatVersion));

    JournalContents contents;
    // nextId goes through idOf, so it lies in 1 to maxId, and every stored operation id must be
    // below it.
    contents.nextId = idOf(root.value(L("nextId")), "nextId");
    const QJsonValue operations = root.value(L("operations"));
    const QJsonValue setAside = root.value(L("setAside"));
    if (!operations.isArray() || !setAside.isArray())
        fail(QStringLiteral("operations or setAside is not a list"));
    // Both lists share one budget of maxOperations.
    if (operations.toArray().size() + setAside.toArray().size() > maxOperations)
        fail(QStringLiteral("more than %1 operations").arg(maxOperations));

    QSet<qint64> ids;
    // Within each list ids must rise strictly and stay below nextId, and the shared set refuses
    // any id seen in either list; e.g. operations 3, 5 with set aside 4 pass, while set aside 5
    // fails as a duplicate.
    const auto take = [&](qint64 id, qint64 previous) {
        if (id <= previous || id >= contents.nextId || ids.contains(id))
            fail(QStringLiteral("ids out of order"));
        ids.insert(id);
    };
    for (const QJsonValue& value : operations.toArray()) {
        contents.operations.append(operationOf(value));
        // The previous id is the operation appended before this one, or 0 for the first; a failure
        // in take discards the whole result anyway.
        take(contents.operations.last().id,
            contents.operations.size() > 1 ? contents.operations.at(contents.operations.size() - 2).id : 0);
    }
    for (const QJsonValue& value : setAside.toArray()) {
        const QJsonObject object = objectOf(value, "set-aside operation");
        onlyMembers(object, { L("operation"), L("reason"), L("setAsideAt") });
        SetAsideOperation aside { operationOf(object.value(L("operation"))),
            stringOf(object.value(L("reason")), "reason"), timeOf(object.value(L("setAsideAt")), "setAsideAt") };
        // The reason is bounded by maxReasonLength as QString::size counts it.
        if (aside.reason.size() > maxReasonLength)
            fail(QStringLiteral("reason too long"));
        // The previous id is taken before appending, since aside is not in the list yet.
        const qint64 previous = contents.setAside.isEmpty() ? 0 : contents.setAside.last().operation.id;
        take(aside.operation.id, previous);
        contents.setAside.append(std::move(aside));
    }
    return contents;
}

// --- writing

QJsonArray idsJson(const QList<qint64>& ids)
{
    QJsonArray array;
    for (const qint64 id : ids)
        array.append(id);
    return array;
}

void putRef(QJsonObject& object, const JournalEntryRef& ref)
{
    // Only present parts are written; a reference with both or neither would be refused on reading
    // by checkRef.
    if (ref.serviceId)
        object.insert(QLatin1StringView("entryId"), *ref.serviceId);
    if (ref.startOperationId)
        object.insert(QLatin1StringView("startId"), *ref.startOperationId);
}

void putEntry(QJsonObject& object, const QString& notes, std::optional<qint64> projectId, std::optional<qint64> taskId,
    const QList<qint64>& tagIds, bool billable, const QDateTime& startedAt)
{
    object.insert(QLatin1StringView("notes"), notes);
    // Absent project or task ids are left out, which reading turns back into none; the required
    // members are always written.
    if (projectId)
        object.insert(QLatin1StringView("projectId"), *projectId);
    if (taskId)
        object.insert(QLatin1StringView("taskId"), *taskId);
    object.insert(QLatin1StringView("tagIds"), idsJson(tagIds));
    object.insert(QLatin1StringView("billable"), billable);
    object.insert(QLatin1StringView("startedAt"), timeText(startedAt));
}

QJsonValue changedIdJson(const std::optional<qint64>& id)
{
    // A cleared id is written as JSON null, which changedIdOf reads back as cleared.
    return id ? QJsonValue(*id) : QJsonValue();
}

QJsonObject operationJson(const JournalOperation& operation)
{
    QJsonObject object;
    object.insert(QLatin1StringView("id"), operation.id);
    object.insert(QLatin1StringView("recordedAt"), timeText(operation.recordedAt));
    // Sent writes sent; every other state writes waiting.
    object.insert(QLatin1StringView("state"),
        operation.state == JournalState::Sent ? QStringLiteral("sent") : QStringLiteral("waiting"));
    // The kind text and the members written for each alternative match the allowed list that
    // actionOf accepts for that kind.
    if (const auto* start = std::get_if<JournalStart>(&operation.action)) {
        object.insert(QLatin1StringView("kind"), QStringLiteral("start"));
        putEntry(
            object, start->notes, start->projectId, start->taskId, start->tagIds, start->billable, start->startedAt);
    } else if (const auto* manual = std::get_if<JournalManualEntry>(&operation.action)) {
        object.insert(QLatin1StringView("kind"), QStringLiteral("manual"));
        putEntry(object, manual->notes, manual->projectId, manual->taskId, manual->tagIds, manual->billable,
            manual->startedAt);
        object.insert(QLatin1StringView("endedAt"), timeText(manual->endedAt));
    } else if (const auto* stop = std::get_if<JournalStop>(&operation.action)) {
        object.insert(QLatin1StringView("kind"), QStringLiteral("stop"));
        putRef(object, stop->entry);
        object.insert(QLatin1StringView("endedAt"), timeText(stop->endedAt));
    } else if (const auto* edit = std::get_if<JournalEdit>(&operation.action)) {
        object.insert(QLatin1StringView("kind"), QStringLiteral("edit"));
        putRef(object, edit->entry);
        // Only the fields the edit changes are written, so an absent member reads back as
        // unchanged.
        if (edit->notes)
            object.insert(QLatin1StringView("notes"), *edit->notes);
        if (edit->projectId)
            object.insert(QLatin1StringView("projectId"), changedIdJson(*edit->projectId));
        if (edit->taskId)
            object.insert(QLatin1StringView("taskId"), changedIdJson(*edit->taskId));
        if (edit->tagIds)
            object.insert(QLatin1StringView("tagIds"), idsJson(*edit->tagIds));
        if (edit->startedAt)
            object.insert(QLatin1StringView("startedAt"), timeText(*edit->startedAt));
    }
    return object;
}

} // namespace

QString timeText(const QDateTime& time)
{
    // Converting to UTC first writes a local or offset time as the same instant in the UTC form
    // that timeOf demands.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

std::optional<QString> checkAction(const JournalAction& action)
{
    if (const auto* start = std::get_if<JournalStart>(&action)) {
        return firstProblem(
            [&] { return checkEntryFields(start->notes, start->projectId, start->taskId, start->tagIds); },
            [&] { return checkTime(start->startedAt); });
    }
    if (const auto* manual = std::get_if<JournalManualEntry>(&action)) {
        return firstProblem(
            [&] { return checkEntryFields(manual->notes, manual->projectId, manual->taskId, manual->tagIds); },
            [&] { return checkTime(manual->startedAt); }, [&] { return checkTime(manual->endedAt); },
            [&]() -> std::optional<QString> {
                // An end equal to the start is refused too, so a manual entry lasts at least a
                // millisecond.
                if (manual->endedAt <= manual->startedAt)
                    return QStringLiteral("the end is not after the start");
                return std::nullopt;
            });
    }
    if (const auto* stop = std::get_if<JournalStop>(&action))
        return firstProblem([&] { return checkRef(stop->entry); }, [&] { return checkTime(stop->endedAt); });
    // With start, manual and stop ruled out, the action is read as an edit.
    const auto& edit = std::get<JournalEdit>(action);
    return firstProblem([&] { return checkRef(edit.entry); },
        [&]() -> std::optional<QString> {
            if (!edit.notes && !edit.projectId && !edit.taskId && !edit.tagIds && !edit.startedAt)
                return QStringLiteral("an edit that changes nothing");
            return std::nullopt;
        },
        [&] {
            // Unchanged fields are checked as an empty description, no project or task and no
            // tags, which all pass, so only changed fields can fail.
            return checkEntryFields(edit.notes.value_or(QString()), edit.projectId.value_or(std::nullopt),
                edit.taskId.value_or(std::nullopt), edit.tagIds.value_or(QList<qint64>()));
        },
        [&] { return edit.startedAt ? checkTime(*edit.startedAt) : std::nullopt; });
}

std::optional<QString> checkOperation(const JournalOperation& operation)
{
    if (std::optional<QString> problem = checkAction(operation.action))
        return problem;
    const JournalEntryRef* ref = nullptr;
    if (const auto* stop = std::get_if<JournalStop>(&operation.action))
        ref = &stop->entry;
    else if (const auto* edit = std::get_if<JournalEdit>(&operation.action))
        ref = &edit->entry;
    // An absent startOperationId compares less than any id, so references by service id pass; a
    // start id equal to or above the operation's own is refused, e.g. operation 7 naming start 7
    // or 9 fails while start 6 passes.
    if (ref && ref->startOperationId >= operation.id)
        return QStringLiteral("it names a start recorded after it");
    return std::nullopt;
}

std::variant<JournalContents, QString> readJournal(const QByteArray& data)
{
    // Unreadable may be thrown from any depth of reading; catching it here makes the first failure
    // the result, so no partial contents are returned.
    try {
        return contentsOf(data);
    } catch (const Unreadable& unreadable) {
        return unreadable.text;
    }
}

QByteArray journalJson(const JournalContents& contents)
{
    QJsonArray operations;
    for (const JournalOperation& operation : contents.operations)
        operations.append(operationJson(operation));
    QJsonArray setAside;
    for (const SetAsideOperation& aside : contents.setAside) {
        // Each set-aside entry wraps its operation with the reason and its time, the three members
        // contentsOf allows.
        setAside.append(QJsonObject { { QLatin1StringView("operation"), operationJson(aside.operation) },
            { QLatin1StringView("reason"), aside.reason },
            { QLatin1StringView("setAsideAt"), timeText(aside.setAsideAt) } });
    }
    // nextId is written as stored, so reading refuses the file unless every id in both lists is
    // below it.
    const QJsonObject root { { QLatin1StringView("format"), formatVersion },
        { QLatin1StringView("nextId"), contents.nextId }, { QLatin1StringView("operations"), operations },
        { QLatin1StringView("setAside"), setAside } };
    // Compact form keeps the file small against maxFileBytes, which reading enforces on the raw
    // bytes.
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

} // namespace dorvik::journal
