/*
 * Turns service JSON into the reference records and writes the favourite-adding body. Fields go
 * through the wire helpers, so a missing or mistyped member becomes an absent optional, not an
 * error. Only whole lists tell absent apart from empty.
 */
#include "ui/service/ReferenceRecords.h"

#include "ui/service/WireFormat.h"

#include <QJsonArray>
#include <QJsonObject>

namespace dorvik {

using namespace wire;

namespace {

// A non-array gives nullopt. Each element goes to T::fromJson whatever its type, so a non-object
// item becomes a record of absent fields rather than being skipped.
template <class T> std::optional<QList<T>> listOf(const QJsonValue& json)
{
    if (!json.isArray())
        return std::nullopt;
    QList<T> list;
    for (const QJsonValue& item : json.toArray())
        list.append(T::fromJson(item));
    return list;
}

// A non-object json reads as an empty object, so every key gives an undefined value.
QJsonValue member(const QJsonValue& json, const char* key)
{
    return json.toObject().value(QLatin1StringView(key));
}

} // namespace

ProjectTask ProjectTask::fromJson(const QJsonValue& json)
{
    return { readString(member(json, "name")), readBool(member(json, "billable")), readInt(member(json, "id")) };
}

Project Project::fromJson(const QJsonValue& json)
{
    return { readString(member(json, "name")), readString(member(json, "hexColor")),
        listOf<ProjectTask>(member(json, "tasks")), readInt(member(json, "id")) };
}

AssignedProject AssignedProject::fromJson(const QJsonValue& json)
{
    AssignedProject p;
    // Checked first because Project::fromJson of a non-object would give a present project whose
    // fields are all absent.
    if (member(json, "project").isObject())
        p.project = Project::fromJson(member(json, "project"));
    p.clientName = readString(member(json, "clientName"));
    return p;
}

std::optional<QList<AssignedProject>> AssignedProject::listFromJson(const QJsonValue& json)
{
    return listOf<AssignedProject>(json);
}

TimesheetSettings TimesheetSettings::fromJson(const QJsonValue& json)
{
    return { readBool(member(json, "isProjectRequiredField")), readBool(member(json, "isTaskRequiredField")),
        readBool(member(json, "isDescriptionRequiredField")), readString(member(json, "timeTrackingMode")) };
}

WorkspaceItem WorkspaceItem::fromJson(const QJsonValue& json)
{
    WorkspaceItem item;
    item.id = readInt(member(json, "id"));
    // Only 0, 1 and 2 map to the enum; 5, or a missing type, leaves entityType absent instead of
    // casting an unknown value.
    if (const auto type = readInt(member(json, "entityType")); type && *type >= 0 && *type <= 2)
        item.entityType = static_cast<WorkspaceEntityType>(*type);
    item.entityId = readInt(member(json, "entityId"));
    return item;
}

std::optional<QList<WorkspaceItem>> WorkspaceItem::listFromJson(const QJsonValue& json)
{
    return listOf<WorkspaceItem>(json);
}

QByteArray WorkspaceItemInput::toJson() const
{
    // Members are written in this fixed order, the type as its integer: Task with id 7 gives
    // entityType 2, entityId 7.
    return OrderedObject()
        .add(QStringLiteral("entityType"), static_cast<int>(entityType))
        .add(QStringLiteral("entityId"), entityId)
        .toJson();
}

std::optional<QList<TagRef>> tagListFromJson(const QJsonValue& json)
{
    if (!json.isArray())
        return std::nullopt;
    QList<TagRef> tags;
    for (const QJsonValue& item : json.toArray())
        tags.append(TagRef::fromJson(item.toObject().value(QLatin1StringView("tag"))));
    return tags;
}

} // namespace dorvik
