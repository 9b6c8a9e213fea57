/*
 * Holds the three texts of an entry form and, on each setter, recomputes one from the others. A
 * start or end edit rewrites the duration from the two times of day. A duration edit rewrites the
 * end as the start plus that duration, on today's local date.
 */
#include "ui/tracking/LinkedTimeFields.h"

#include "ui/tracking/TimeFormats.h"

namespace dorvik {

LinkedTimeFields::LinkedTimeFields(QString start, QString end, QString duration, const Clock& clock)
    : m_clock(&clock)
    , m_start(std::move(start))
    , m_end(std::move(end))
    , m_duration(std::move(duration))
{
}

void LinkedTimeFields::setStart(const QString& start)
{
    m_start = start;
    // With no end yet there is nothing to measure the new start against, so the duration the user
    // typed stays as it is.
    if (m_end.trimmed().isEmpty())
        return;
    if (const auto seconds = durationBetweenTimes(m_start, m_end))
        m_duration = formatShortDuration(static_cast<double>(*seconds));
}

void LinkedTimeFields::setEnd(const QString& end)
{
    m_end = end;
    if (const auto seconds = durationBetweenTimes(m_start, m_end))
        m_duration = formatShortDuration(static_cast<double>(*seconds));
}

void LinkedTimeFields::setDuration(const QString& duration)
{
    m_duration = duration;
    const auto seconds = parseDurationText(m_duration);
    const auto start = parseTimeOfDayText(m_start);
    // Only a positive duration together with a start that parses moves the end; otherwise the
    // typed duration is kept and the end is left untouched.
    if (!seconds || *seconds <= 0 || !start)
        return;
    // Local wall-clock arithmetic on today's date; an end past midnight shows the later time of day.
    const QDateTime begin(m_clock->now().toLocalTime().date(), QTime(start->hour, start->minute));
    m_end = formatTimeOfDay(begin.addSecs(*seconds));
}

void LinkedTimeFields::reset(const QString& start)
{
    m_start = start;
    m_end.clear();
    m_duration.clear();
}

} // namespace dorvik
