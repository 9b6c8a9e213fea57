/*
 * Declares the reference records read from the service. Each field is optional, so an absent or
 * mistyped member stays distinct from a real value. Each record compares member by member through
 * a defaulted ==.
 */
#pragma once

#include "ui/service/TimeEntryRecords.h"

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace dorvik {

struct ProjectTask {
    std::optional<QString> name;
    std::optional<bool> billable;
    std::optional<qint64> id;

    static ProjectTask fromJson(const QJsonValue& json);
    bool operator==(const ProjectTask&) const = default;
};

struct Project {
    std::optional<QString> name;
    std::optional<QString> hexColor;
    std::optional<QList<ProjectTask>> tasks; // absent: the project has no tasks
    std::optional<qint64> id;

    static Project fromJson(const QJsonValue& json);
    bool operator==(const Project&) const = default;
};

// An item of the project list.
struct AssignedProject {
    std::optional<Project> project;
    std::optional<QString> clientName;

    static AssignedProject fromJson(const QJsonValue& json);
    // nullopt when the value is not an array; an empty array gives an empty list.
    static std::optional<QList<AssignedProject>> listFromJson(const QJsonValue& json);
    bool operator==(const AssignedProject&) const = default;
};

struct TimesheetSettings {
    std::optional<bool> isProjectRequiredField;
    std::optional<bool> isTaskRequiredField;
    std::optional<bool> isDescriptionRequiredField;
    std::optional<QString> timeTrackingMode;

    static TimesheetSettings fromJson(const QJsonValue& json);
    // Compares the exact text: a missing mode, or any other spelling or case, is not duration
    // only.
    [[nodiscard]] bool isDurationOnly() const { return timeTrackingMode == QStringLiteral("duration_only"); }
    bool operator==(const TimesheetSettings&) const = default;
};

// Read and written as these integers; WorkspaceItem::fromJson maps no other value.
enum class WorkspaceEntityType { Client = 0, Project = 1, Task = 2 };

// An item of the favourites list.
struct WorkspaceItem {
    std::optional<qint64> id;
    std::optional<WorkspaceEntityType> entityType;
    std::optional<qint64> entityId;

    static WorkspaceItem fromJson(const QJsonValue& json);
    static std::optional<QList<WorkspaceItem>> listFromJson(const QJsonValue& json);
    bool operator==(const WorkspaceItem&) const = default;
};

// Body of UserWorkspace/AddToWorkspace.
struct WorkspaceItemInput {
    // Plain fields, not optionals, so toJson always writes both members.
    WorkspaceEntityType entityType = WorkspaceEntityType::Project;
    qint64 entityId = 0;

    [[nodiscard]] QByteArray toJson() const;
};

// The tag list answer: the `tag` of every item, in the service's order.
[[nodiscard]] std::optional<QList<TagRef>> tagListFromJson(const QJsonValue& json);

} // namespace dorvik
