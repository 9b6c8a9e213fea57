#include "ui/service/TimeEntryRecords.h"

#include "ui/service/WireFormat.h"

#include <QJsonArray>
#include <QJsonObject>

namespace dorvik {

using namespace wire;

TagRef TagRef::fromJson(const QJsonValue& json)
{
    const QJsonObject o = json.toObject();
    return {readString(o.value(QLatin1StringView("name"))), readString(o.value(QLatin1StringView("hexColor"))),
        readInt(o.value(QLatin1StringView("id")))};
}

TimeEntry TimeEntry::fromJson(const QJsonValue& json)
{
    const QJsonObject o = json.toObject();
    auto v = [&o](const char* key) { return o.value(QLatin1StringView(key)); };
    TimeEntry e;
    e.duration = readInt(v("duration"));
    e.notes = readString(v("notes"));
    e.isLocked = readBool(v("isLocked"));
    e.isClosed = readBool(v("isClosed"));
    e.isBilled = readBool(v("isBilled"));
    e.timeStartedAt = readDateTime(v("timeStartedAt"));
    e.timerStopAt = readDateTime(v("timerStopAt"));
    e.isRunning = readBool(v("isRunning"));
    e.billable = readBool(v("billable"));
    e.projectId = readInt(v("projectId"));
    e.taskId = readInt(v("taskId"));
    e.id = readInt(v("id"));
    return e;
}

std::optional<QDateTime> TimeEntry::end() const
{
    if (timerStopAt)
        return timerStopAt;
    if (!timeStartedAt)
        return std::nullopt;
    return timeStartedAt->addSecs(duration.value_or(0));
}

TimeEntryView TimeEntryView::fromJson(const QJsonValue& json)
{
    TimeEntryView view;
    if (!json.isObject())
        return view;
    const QJsonObject o = json.toObject();
    if (o.value(QLatin1StringView("timeEntry")).isObject())
        view.timeEntry = TimeEntry::fromJson(o.value(QLatin1StringView("timeEntry")));
    view.projectName = readString(o.value(QLatin1StringView("projectName")));
    view.projectHexColor = readString(o.value(QLatin1StringView("projectHexColor")));
    view.taskName = readString(o.value(QLatin1StringView("taskName")));
    const QJsonValue tags = o.value(QLatin1StringView("tags"));
    if (tags.isArray()) {
        QList<TagRef> list;
        for (const QJsonValue& t : tags.toArray())
            list.append(TagRef::fromJson(t));
        view.tags = list;
    }
    return view;
}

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
    if (feedback)
        o.add(QStringLiteral("feedback"), static_cast<int>(*feedback));
    o.addIf(QStringLiteral("connectionId"), connectionId);
    return o.toJson();
}

} // namespace dorvik
