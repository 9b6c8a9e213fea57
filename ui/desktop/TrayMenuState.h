#pragma once

#include "ui/common/HostTypes.h"
#include "ui/service/TimeEntryRecords.h"

#include <QList>
#include <QString>

#include <optional>

namespace dorvik::tray {

inline constexpr int labelLength = 34;
inline constexpr int projectNameLength = 24;
inline constexpr int maxRecentItems = 3;

// A text longer than `length` becomes its first length − 1 characters and "…"; shorter ones stay.
[[nodiscard]] QString shortened(const QString& text, int length);

// The continue items for the recent entries (newest first): running entries skipped, one item per
// project, task and description, at most three.
[[nodiscard]] QList<TrayRecentItem> recentItems(const QList<TimeEntryView>& entries);

// What the tray shows: while running, the elapsed time as title and "Tracking <project> — 1:05" as
// caption (`projectName` when the running entry's project is known); otherwise "No timer running".
[[nodiscard]] TrayState stateFor(
    bool running, qint64 elapsedSeconds, const std::optional<QString>& projectName, QList<TrayRecentItem> recent);

} // namespace dorvik::tray
