#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace dorvik {

// A finished entry typed in by hand.
struct ManualEntryInput {
    std::optional<qint64> projectId;
    std::optional<qint64> taskId;
    QString notes;
    QList<qint64> tagIds;
    QDateTime startedAt;
    qint64 durationSeconds = 0; // > 0
};

// An edited entry: the manual fields plus its id and the billing flags of the entry as it was.
struct EntryEditInput {
    qint64 id = 0;
    std::optional<qint64> projectId;
    std::optional<qint64> taskId;
    QString notes;
    QList<qint64> tagIds;
    QDateTime startedAt;
    qint64 durationSeconds = 0;
    std::optional<bool> billable;
    std::optional<bool> isBilled;
    std::optional<bool> isClosed;
};

} // namespace dorvik
