#pragma once

#include "ui/service/ReferenceRecords.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace dorvik {

// What the tenant requires before an entry may be stopped or saved, as the messages to show, in the
// order project, task, description. No settings require nothing.
[[nodiscard]] QStringList requiredFieldMessages(std::optional<qint64> projectId, std::optional<qint64> taskId,
    const QString& description, const std::optional<TimesheetSettings>& settings);

} // namespace dorvik
