/*
 * Turns Qt JSON values into tag and time entry records, and entry inputs back into JSON request
 * bodies. Reading goes through QtMembers, which wraps one JSON object and answers the member
 * queries of the shared readers in TimeEntryMembers.h, so single records and hub events follow the
 * same rules as the long-list reader. Writing builds an OrderedObject member by member with addIf,
 * and StartTimeEntryInput adds its feedback by hand.
 */
#include "ui/service/TimeEntryRecords.h"

#include "lib/clock/LocalTime.h"
#include "ui/service/TimeEntryMembers.h"
#include "ui/service/WireFormat.h"

#include <QJsonArray>
#include <QJsonObject>

namespace dorvik {

using namespace wire;
using namespace entryreading;

namespace {

// Qt's JSON tree as the record readers of TimeEntryMembers.h ask for it: single records and hub
// events are read this way; the long lists go through EntryListReader.

class QtMembers {
public:
    // A value that is not an object gives an empty QJsonObject, so every member of it then reads
    // as absent rather than failing.
    explicit QtMembers(const QJsonValue& value)
        : m_object(value.toObject())
    {
    }

    std::optional<qint64> integer(const char* key) const { return readInt(at(key)); }
    std::optional<bool> boolean(const char* key) const { return readBool(at(key)); }
    std::optional<QString> string(const char* key) const { return readString(at(key)); }
    std::optional<QDateTime> dateTime(const char* key) const { return readDateTime(at(key)); }
    // Only a member that is itself an object gives nested members; otherwise readView leaves
    // timeEntry unset.
    std::optional<QtMembers> object(const char* key) const
    {
        const QJsonValue value = at(key);
        return value.isObject() ? std::optional(QtMembers(value)) : std::nullopt;
    }
    // Calls `each` with every element of an array member; false when the member is no array.
    template <class Each> bool forEach(const char* key, Each&& each) const
    {
        // An empty array still returns true, so readView then sets tags to an empty list instead
        // of leaving them unset.
        const QJsonValue value = at(key);
        if (!value.isArray())
            return false;
        for (const QJsonValue& element : value.toArray())
            each(QtMembers(element));
        return true;
    }

private:
    // A missing key gives an undefined QJsonValue, which the read helpers and the isObject/isArray
    // checks see like any other non-matching value.
    QJsonValue at(const char* key) const { return m_object.value(QLatin1StringView(key)); }

    QJsonObject m_object;
};

} // namespace

TagRef TagRef::fromJson(const QJsonValue& json)
{
    return readTag(QtMembers(json));
}

TimeEntry TimeEntry::fromJson(const QJsonValue& json)
{
    return readTimeEntry(QtMembers(json));
}

// A stop time always wins. Without one, a start of 10:00 with duration 5400 gives 11:30, and a
// missing duration adds 0 s. A missing or invalid start is returned as it is.
std::optional<QDateTime> TimeEntry::end() const
{
    if (timerStopAt)
        return timerStopAt;
    if (!timeStartedAt || !timeStartedAt->isValid())
        return timeStartedAt;
    // From the instant: a sum across a change of the local offset reads in the offset of its end.
    return localDateTime(timeStartedAt->toMSecsSinceEpoch() + duration.value_or(0) * 1000);
}

TimeEntryView TimeEntryView::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return {};
    return readView(QtMembers(json));
}

// Anything but an array gives nothing, unlike an empty array, which gives an empty list. Each
// element goes through fromJson, so a null element becomes an empty record and keeps its place in
// the list.
std::optional<QList<TimeEntryView>> TimeEntryView::listFromJson(const QJsonValue& json)
{
    if (!json.isArray())
        return std::nullopt;
    QList<TimeEntryView> list;
    const QJsonArray array = json.toArray();
    list.reserve(array.size());
    for (const QJsonValue& item : array)
        list.append(fromJson(item));
    return list;
}

QByteArray TimeEntryInput::toJson() const
{
    OrderedObject o;
    o.addIf(QStringLiteral("duration"), duration)
        .addIf(QStringLiteral("notes"), notes)
        .addIf(QStringLiteral("isClosed"), isClosed)
        .addIf(QStringLiteral("isBilled"), isBilled)
        .addIf(QStringLiteral("isRunning"), isRunning)
        .addIf(QStringLiteral("timerStartedAt"), timerStartedAt)
        .addIf(QStringLiteral("billable"), billable)
        .addIf(QStringLiteral("userId"), userId)
        .addIf(QStringLiteral("projectId"), projectId)
        .addIf(QStringLiteral("taskId"), taskId)
        .addIf(QStringLiteral("tagIds"), tagIds)
        .addIf(QStringLiteral("connectionId"), connectionId)
        .addIf(QStringLiteral("id"), id);
    return o.toJson();
}

QByteArray StartTimeEntryInput::toJson() const
{
    OrderedObject o;
    o.addIf(QStringLiteral("notes"), notes)
        .addIf(QStringLiteral("isBilled"), isBilled)
        .addIf(QStringLiteral("timerStartedAt"), timerStartedAt)
        .addIf(QStringLiteral("billable"), billable)
        .addIf(QStringLiteral("userId"), userId)
        .addIf(QStringLiteral("projectId"), projectId)
        .addIf(QStringLiteral("taskId"), taskId)
        .addIf(QStringLiteral("tagIds"), tagIds);
    // The feedback is sent as its enum number (Success 0, Failure 1), placed between tagIds and
    // connectionId.
    if (feedback)
        o.add(QStringLiteral("feedback"), static_cast<int>(*feedback));
    o.addIf(QStringLiteral("connectionId"), connectionId);
    return o.toJson();
}

} // namespace dorvik
