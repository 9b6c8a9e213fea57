#pragma once

#include "lib/clock/Clock.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace dorvik {

// An hour (0–23) and a minute (0–59).
struct TimeOfDay {
    int hour = 0;
    int minute = 0;

    friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};

// The time tracker's display formats and typed-input rules. Durations are seconds; fractional seconds
// are rounded down and negative ones count as 0. Weekday, month and am/pm names come from QLocale(),
// which is the system locale unless the program sets a default one; the typed-input rules are the
// same in every locale. Date-times are shown in the local time zone.

// "45m" under one hour, else "2h 05m".
[[nodiscard]] QString formatCompactDuration(double seconds);
// "1:05:09"; hours have no upper bound ("100:00:00").
[[nodiscard]] QString formatClockDuration(double seconds);
// "1:30"; hours have no upper bound.
[[nodiscard]] QString formatShortDuration(double seconds);
// 12-hour clock with the lower-case marker attached: "9:05am", "12:00am" at midnight.
[[nodiscard]] QString formatTimeOfDay(const QDateTime& time);
// The same with a space and the marker as the locale writes it: "9:05 AM".
[[nodiscard]] QString formatTimeOfDaySpaced(const QDateTime& time);
// "Today", "Yesterday", or "Monday, Dec 14" for any other local calendar day, future ones included.
[[nodiscard]] QString formatDayLabel(const QDateTime& time, const Clock& clock = Clock::system());
// "This week" (offset 0), "Last week" (offset -1), else the span: "Nov 3 – 9", "Oct 27 – Nov 2".
[[nodiscard]] QString formatWeekLabel(const QDate& weekStart, int weekOffset);

// Spoken forms, for assistive technology, where "2:00" would be read as a time of day.
// "2 hours", "1 hour 30 minutes", "45 minutes", "less than a minute", "0 minutes".
[[nodiscard]] QString formatSpokenDuration(double seconds);
// "Monday 14 December".
[[nodiscard]] QString formatSpokenDate(const QDate& date);
// Which week it is, with its dates: "This week, 14 to 20 December", "Last week, 30 November to 6
// December", "3 to 9 November"; with the year when the week is not all in today's year.
[[nodiscard]] QString formatSpokenWeek(const QDate& weekStart, int weekOffset, const QDate& today);

// Seconds of a typed duration: "1:30", "1.5", "1,5", "1.5h", "90m", "1h 30m" (all 5400); a plain
// number counts as hours ("90" is ninety hours). Nothing when the text is not a duration. 0 is a
// valid result; callers decide whether to accept it.
[[nodiscard]] std::optional<qint64> parseDurationText(const QString& text);
// A typed time of day: "9", "930", "14:30", "2:30 pm", "12am". Nothing when it is not one.
[[nodiscard]] std::optional<TimeOfDay> parseTimeOfDayText(const QString& text);
// Seconds from a typed start to a typed end; an end not after the start lies on the next day, so
// equal times give a full day (86400), never 0. Nothing when either text is not a time of day.
[[nodiscard]] std::optional<qint64> durationBetweenTimes(const QString& start, const QString& end);

} // namespace dorvik
