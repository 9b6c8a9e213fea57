#pragma once

#include "ui/service/TimeEntryRecords.h"

#include <QList>
#include <QString>

#include <optional>

namespace dorvik {

// What the next timer starts with or, while a timer runs, the running entry's editable values.
struct EntryDraft {
    std::optional<qint64> projectId;
    std::optional<qint64> taskId;
    QString notes;
    QList<qint64> tagIds;

    // The draft of a record: its project, task, description (absent: "") and tag ids in their order.
    [[nodiscard]] static EntryDraft fromEntry(const TimeEntryView& entry);
    bool operator==(const EntryDraft&) const = default;
};

// Any subset of the draft's fields. A field that is present replaces the draft's, also with none
// (the outer optional says "present", the inner one carries the id or none).
struct EntryDraftPatch {
    std::optional<std::optional<qint64>> projectId;
    std::optional<std::optional<qint64>> taskId;
    std::optional<QString> notes;
    std::optional<QList<qint64>> tagIds;
};

} // namespace dorvik
