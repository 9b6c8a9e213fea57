/*
 * Turns the tenant's required-field settings into the messages to show, checking project, task and
 * description in that order.
 */
#include "ui/tracking/RequiredFields.h"

namespace dorvik {

QStringList requiredFieldMessages(std::optional<qint64> projectId, std::optional<qint64> taskId,
    const QString& description, const std::optional<TimesheetSettings>& settings)
{
    QStringList messages;
    if (!settings)
        return messages;
    // 0 is how the service spells "no project" or "no task".
    const auto missing = [](std::optional<qint64> id) { return !id || *id == 0; };
    // An unset flag counts as not required, so a project id of 0 with the flag true yields
    // "Project is required".
    if (settings->isProjectRequiredField.value_or(false) && missing(projectId))
        messages << QStringLiteral("Project is required");
    if (settings->isTaskRequiredField.value_or(false) && missing(taskId))
        messages << QStringLiteral("Task is required");
    // Trimming makes a description of only spaces count as empty.
    if (settings->isDescriptionRequiredField.value_or(false) && description.trimmed().isEmpty())
        messages << QStringLiteral("Description is required");
    return messages;
}

} // namespace dorvik
