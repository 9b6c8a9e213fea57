#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace dorvik {

// The entry a stop or an edit of the running timer is about: the service's id when the timer was
// started online, else the local id of the journalled start. Exactly one is set.
struct JournalEntryRef {
    std::optional<qint64> serviceId;
    std::optional<qint64> startOperationId;

    bool operator==(const JournalEntryRef&) const = default;
};

// A timer started. No project is none (the service's 0 is not stored).
struct JournalStart {
    QString notes;
    std::optional<qint64> projectId;
    std::optional<qint64> taskId;
    QList<qint64> tagIds;
    bool billable = false;
    QDateTime startedAt;

    bool operator==(const JournalStart&) const = default;
};

// The running timer stopped at `endedAt`.
struct JournalStop {
    JournalEntryRef entry;
    QDateTime endedAt;

    bool operator==(const JournalStop&) const = default;
};

// The running timer changed: only the fields that changed are present; a present project or task
// of none clears it.
struct JournalEdit {
    JournalEntryRef entry;
    std::optional<QString> notes;
    std::optional<std::optional<qint64>> projectId;
    std::optional<std::optional<qint64>> taskId;
    std::optional<QList<qint64>> tagIds;
    std::optional<QDateTime> startedAt;

    bool operator==(const JournalEdit&) const = default;
};

// A finished entry added by hand.
struct JournalManualEntry {
    QString notes;
    std::optional<qint64> projectId;
    std::optional<qint64> taskId;
    QList<qint64> tagIds;
    bool billable = false;
    QDateTime startedAt;
    QDateTime endedAt;

    bool operator==(const JournalManualEntry&) const = default;
};

using JournalAction = std::variant<JournalStart, JournalStop, JournalEdit, JournalManualEntry>;

enum class JournalState {
    Waiting, // never sent
    Sent, // sent, answer unknown: it may have reached the service, so look for it there before sending again
};

struct JournalOperation {
    qint64 id = 0; // increasing, never reused
    QDateTime recordedAt;
    JournalState state = JournalState::Waiting;
    JournalAction action;

    bool operator==(const JournalOperation&) const = default;
};

// An operation the service refused, kept with the service's text until the user fixes or discards it.
struct SetAsideOperation {
    JournalOperation operation;
    QString reason;
    QDateTime setAsideAt;

    bool operator==(const SetAsideOperation&) const = default;
};

// Everything the journal file holds.
struct JournalContents {
    qint64 nextId = 1;
    QList<JournalOperation> operations; // oldest first, ids increasing
    QList<SetAsideOperation> setAside; // ids increasing

    bool operator==(const JournalContents&) const = default;
    [[nodiscard]] qsizetype size() const { return operations.size() + setAside.size(); }
};

} // namespace dorvik
