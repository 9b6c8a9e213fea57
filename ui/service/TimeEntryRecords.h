#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace dorvik {

// A tag as given on an entry and in the tag list.
struct TagRef {
    std::optional<QString> name;
    std::optional<QString> hexColor;
    std::optional<qint64> id;

    static TagRef fromJson(const QJsonValue& json);
    bool operator==(const TagRef&) const = default;
};

// The time entry inside a TimeEntryView. Only the members the client uses are kept.
struct TimeEntry {
    std::optional<qint64> duration; // seconds; absent counts as 0
    std::optional<QString> notes;
    std::optional<bool> isLocked;
    std::optional<bool> isClosed;
    std::optional<bool> isBilled;
    std::optional<QDateTime> timeStartedAt;
    std::optional<QDateTime> timerStopAt;
    std::optional<bool> isRunning;
    std::optional<bool> billable;
    std::optional<qint64> projectId;
    std::optional<qint64> taskId;
    std::optional<qint64> id;

    static TimeEntry fromJson(const QJsonValue& json);
    bool operator==(const TimeEntry&) const = default;

    // The end: the stop time, else start plus duration.
    [[nodiscard]] std::optional<QDateTime> end() const;
    // Editable only while neither locked, closed nor billed.
    [[nodiscard]] bool isEditable() const
    {
        return !isLocked.value_or(false) && !isClosed.value_or(false) && !isBilled.value_or(false);
    }
};

// The time entry record of every answer and hub event about an entry.
struct TimeEntryView {
    std::optional<TimeEntry> timeEntry;
    std::optional<QString> projectName;
    std::optional<QString> projectHexColor;
    std::optional<QString> taskName;
    std::optional<QList<TagRef>> tags;

    // A JSON null or anything but an object gives a record with no member set.
    static TimeEntryView fromJson(const QJsonValue& json);
    static std::optional<QList<TimeEntryView>> listFromJson(const QJsonValue& json);
    bool operator==(const TimeEntryView&) const = default;
};

enum class EntryFeedback { Success = 0, Failure = 1 };

// Body of TimeEntries/CreateOrEdit; unset members are left out.
struct TimeEntryInput {
    std::optional<qint64> duration;
    std::optional<QString> notes;
    std::optional<bool> isClosed;
    std::optional<bool> isBilled;
    std::optional<bool> isRunning;
    std::optional<QDateTime> timerStartedAt;
    std::optional<bool> billable;
    std::optional<qint64> userId;
    std::optional<qint64> projectId;
    std::optional<qint64> taskId;
    std::optional<QList<qint64>> tagIds;
    std::optional<QString> connectionId;
    std::optional<qint64> id;

    [[nodiscard]] QByteArray toJson() const;
};

// Body of TimeEntries/CreateAndStartTimeEntry.
struct StartTimeEntryInput {
    std::optional<QString> notes;
    std::optional<bool> isBilled;
    std::optional<QDateTime> timerStartedAt;
    std::optional<bool> billable;
    std::optional<qint64> userId;
    std::optional<qint64> projectId;
    std::optional<qint64> taskId;
    std::optional<QList<qint64>> tagIds;
    std::optional<EntryFeedback> feedback;
    std::optional<QString> connectionId;

    [[nodiscard]] QByteArray toJson() const;
};

} // namespace dorvik
