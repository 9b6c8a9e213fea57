#pragma once

#include "ui/service/TimeEntryRecords.h"

#include <QList>

#include <optional>

namespace dorvik::entryreading {

// How each entry record is read from a JSON object, written once for both readers: Qt's (single
// records and hub events, TimeEntryRecords.cpp) and the fast reader of long lists (EntryListReader.cpp).
// `Members` stands for one object and answers integer(), boolean(), string(), dateTime(), object() and
// forEach() for its members with the same rules in both: absent, or of another type, gives nothing.

template <class Members> TagRef readTag(const Members& m)
{
    return { m.string("name"), m.string("hexColor"), m.integer("id") };
}

template <class Members> TimeEntry readTimeEntry(const Members& m)
{
    TimeEntry e;
    e.duration = m.integer("duration");
    e.notes = m.string("notes");
    e.isLocked = m.boolean("isLocked");
    e.isClosed = m.boolean("isClosed");
    e.isBilled = m.boolean("isBilled");
    e.timeStartedAt = m.dateTime("timeStartedAt");
    e.timerStopAt = m.dateTime("timerStopAt");
    e.isRunning = m.boolean("isRunning");
    e.billable = m.boolean("billable");
    e.projectId = m.integer("projectId");
    e.taskId = m.integer("taskId");
    e.id = m.integer("id");
    return e;
}

template <class Members> TimeEntryView readView(const Members& m)
{
    TimeEntryView view;
    if (const std::optional<Members> timeEntry = m.object("timeEntry"))
        view.timeEntry = readTimeEntry(*timeEntry);
    view.projectName = m.string("projectName");
    view.projectHexColor = m.string("projectHexColor");
    view.taskName = m.string("taskName");
    QList<TagRef> tags;
    if (m.forEach("tags", [&tags](const Members& tag) { tags.append(readTag(tag)); }))
        view.tags = std::move(tags);
    return view;
}

} // namespace dorvik::entryreading
