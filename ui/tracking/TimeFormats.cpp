/*
 * Turns seconds, date-times and dates into the tracker's display and spoken strings, and typed
 * text back into seconds or a time of day. Each duration formatter first reduces its input with
 * wholeSeconds, so negative, NaN and huge values stay in range. The time-of-day formatters share
 * twelveHour's conversion. The parsers try their accepted forms in a fixed order and return
 * nothing for text that fits none, and durationBetweenTimes builds on parseTimeOfDayText.
 */
#include "ui/tracking/TimeFormats.h"

#include "lib/clock/LocalTime.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace dorvik {
namespace {

constexpr qint64 secondsPerHour = 3600;
constexpr qint64 secondsPerDay = 86400;
// Far beyond any real duration and still exact in a double, so nothing below can overflow.
constexpr double largestSeconds = 1e15;

qint64 wholeSeconds(double seconds)
{
    // Example: 59.9 becomes 59, -5 and NaN become 0, and anything above largestSeconds is cut to
    // it.
    if (!(seconds > 0)) // also NaN
        return 0;
    return static_cast<qint64>(std::floor(std::min(seconds, largestSeconds)));
}

QString twoDigits(qint64 value)
{
    // Pads to at least two digits: 5 gives "05", while 123 stays "123".
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// A local time of day on the 12-hour clock (12 for noon and midnight) with the locale's marker.
struct TwelveHour {
    int hour = 12;
    int minute = 0;
    QString marker;
};

TwelveHour twelveHour(const QDateTime& time)
{
    const QTime local = toLocal(time).time();
    const QLocale locale;
    TwelveHour result;
    // Hour 0 gives 12 am, 12 gives 12 pm and 13 gives 1 pm.
    result.hour = local.hour() % 12 == 0 ? 12 : local.hour() % 12;
    result.minute = local.minute();
    result.marker = local.hour() < 12 ? locale.amText() : locale.pmText();
    return result;
}

// Accepts whole seconds no larger than largestSeconds; anything bigger is not a duration here.
std::optional<qint64> roundedSeconds(double seconds)
{
    // Rejects negative and NaN input too. Unlike wholeSeconds this rounds to the nearest second:
    // 0.01 hours gives 36.
    if (!(seconds >= 0) || seconds > largestSeconds)
        return std::nullopt;
    return static_cast<qint64>(std::llround(seconds));
}

} // namespace

QString formatCompactDuration(double seconds)
{
    const qint64 s = wholeSeconds(seconds);
    const qint64 h = s / secondsPerHour;
    const qint64 m = (s % secondsPerHour) / 60;
    // Example: 2700 s gives h 0 and m 45, so "45m"; leftover seconds are dropped.
    if (h == 0)
        return QString::number(m) + QLatin1Char('m');
    return QString::number(h) + QLatin1String("h ") + twoDigits(m) + QLatin1Char('m');
}

QString formatClockDuration(double seconds)
{
    const qint64 s = wholeSeconds(seconds);
    return QString::number(s / secondsPerHour) + QLatin1Char(':') + twoDigits((s % secondsPerHour) / 60)
        + QLatin1Char(':') + twoDigits(s % 60);
}

QString formatShortDuration(double seconds)
{
    const qint64 s = wholeSeconds(seconds);
    // Drops the seconds without rounding: 5399 gives "1:29".
    return QString::number(s / secondsPerHour) + QLatin1Char(':') + twoDigits((s % secondsPerHour) / 60);
}

QString formatTimeOfDay(const QDateTime& time)
{
    const TwelveHour t = twelveHour(time);
    return QString::number(t.hour) + QLatin1Char(':') + twoDigits(t.minute) + t.marker.toLower();
}

QString formatTimeOfDaySpaced(const QDateTime& time)
{
    const TwelveHour t = twelveHour(time);
    return QString::number(t.hour) + QLatin1Char(':') + twoDigits(t.minute) + QLatin1Char(' ') + t.marker;
}

QString formatDayLabel(const QDateTime& time, const Clock& clock)
{
    const QDate day = toLocal(time).date();
    // Both days are compared as local calendar days, so "Today" moves on at local midnight.
    const QDate today = clock.now().toLocalTime().date();
    if (day == today)
        return QStringLiteral("Today");
    if (day == today.addDays(-1))
        return QStringLiteral("Yesterday");
    const QLocale locale;
    return locale.dayName(day.dayOfWeek(), QLocale::LongFormat) + QLatin1String(", ")
        + locale.monthName(day.month(), QLocale::ShortFormat) + QLatin1Char(' ') + QString::number(day.day());
}

QString formatWeekLabel(const QDate& weekStart, int weekOffset)
{
    if (weekOffset == 0)
        return QStringLiteral("This week");
    if (weekOffset == -1)
        return QStringLiteral("Last week");
    const QLocale locale;
    const QDate end = weekStart.addDays(6);
    const QString from = locale.monthName(weekStart.month(), QLocale::ShortFormat) + QLatin1Char(' ')
        + QString::number(weekStart.day());
    // The end's month is repeated only when the week crosses into another month; otherwise the end
    // shows just its day.
    QString to = QString::number(end.day());
    if (end.month() != weekStart.month())
        to = locale.monthName(end.month(), QLocale::ShortFormat) + QLatin1Char(' ') + to;
    return from + QStringLiteral(" \u2013 ") + to;
}

QString formatSpokenDuration(double seconds)
{
    const qint64 s = wholeSeconds(seconds);
    const qint64 hours = s / secondsPerHour;
    const qint64 minutes = (s % secondsPerHour) / 60;
    // Example: 30 s gives "less than a minute", 0 gives "0 minutes" and 3660 gives "1 hour 1
    // minute"; leftover seconds are dropped.
    if (hours == 0 && minutes == 0)
        return s > 0 ? QStringLiteral("less than a minute") : QStringLiteral("0 minutes");
    QStringList parts;
    if (hours > 0)
        parts << (hours == 1 ? QStringLiteral("1 hour") : QStringLiteral("%1 hours").arg(hours));
    if (minutes > 0)
        parts << (minutes == 1 ? QStringLiteral("1 minute") : QStringLiteral("%1 minutes").arg(minutes));
    return parts.join(QLatin1Char(' '));
}

QString formatSpokenDate(const QDate& date)
{
    const QLocale locale;
    return locale.dayName(date.dayOfWeek(), QLocale::LongFormat) + QLatin1Char(' ') + QString::number(date.day())
        + QLatin1Char(' ') + locale.monthName(date.month(), QLocale::LongFormat);
}

QString formatSpokenWeek(const QDate& weekStart, int weekOffset, const QDate& today)
{
    const QLocale locale;
    const QDate end = weekStart.addDays(6);
    const auto month = [&locale](const QDate& d) { return locale.monthName(d.month(), QLocale::LongFormat); };
    QString from = QString::number(weekStart.day());
    QString to = QString::number(end.day()) + QLatin1Char(' ') + month(end);
    // A week crossing New Year names both months and both years. Otherwise the start's month
    // appears only when it differs from the end's, and the year only when it is not today's.
    if (weekStart.year() != end.year()) {
        from += QLatin1Char(' ') + month(weekStart) + QLatin1Char(' ') + QString::number(weekStart.year());
        to += QLatin1Char(' ') + QString::number(end.year());
    } else {
        if (weekStart.month() != end.month())
            from += QLatin1Char(' ') + month(weekStart);
        if (end.year() != today.year())
            to += QLatin1Char(' ') + QString::number(end.year());
    }
    const QString span = from + QStringLiteral(" to ") + to;
    if (weekOffset == 0)
        return QStringLiteral("This week, ") + span;
    if (weekOffset == -1)
        return QStringLiteral("Last week, ") + span;
    return span;
}

std::optional<qint64> parseDurationText(const QString& text)
{
    QString t = text.trimmed().toLower();
    // Only the first comma becomes a dot, so "1,5" reads as "1.5" while "1,5,5" fails every form
    // below.
    const qsizetype comma = t.indexOf(QLatin1Char(','));
    if (comma >= 0)
        t[comma] = QLatin1Char('.');
    if (t.isEmpty())
        return std::nullopt;

    // Hours take one to three digits, and minutes one digit or 00 to 59. So "1:5" is 3900 seconds,
    // and "1:75" matches no form.
    static const QRegularExpression colonForm(QStringLiteral("^([0-9]{1,3}):([0-9]|[0-5][0-9])$"));
    if (const auto match = colonForm.match(t); match.hasMatch())
        return match.captured(1).toLongLong() * secondsPerHour + match.captured(2).toLongLong() * 60;

    // Hours may be fractional, but minutes are whole with no upper bound. "1.5h" and "90m" both
    // give 5400, and "2h 90m" gives 12600.
    static const QRegularExpression unitForm(QStringLiteral("^(?:([0-9]+(?:\\.[0-9]+)?) *h)? *(?:([0-9]+) *m)?$"));
    if (const auto match = unitForm.match(t); match.hasMatch()) {
        const QString hours = match.captured(1);
        const QString minutes = match.captured(2);
        if (hours.isEmpty() && minutes.isEmpty())
            return std::nullopt;
        const double h = hours.isEmpty() ? 0.0 : hours.toDouble();
        const double m = minutes.isEmpty() ? 0.0 : minutes.toDouble();
        return roundedSeconds(h * secondsPerHour + m * 60);
    }

    static const QRegularExpression plainNumber(QStringLiteral("^[0-9]+(?:\\.[0-9]+)?$"));
    // A plain number is hours; too large a number yields nothing through roundedSeconds.
    if (plainNumber.match(t).hasMatch())
        return roundedSeconds(t.toDouble() * secondsPerHour);

    return std::nullopt;
}

std::optional<TimeOfDay> parseTimeOfDayText(const QString& text)
{
    // Backtracking splits digits typed without a colon. "930" cannot keep 93 as the hour with only
    // one digit left for the minutes, so it reads as 9:30, while "1430" reads as 14:30.
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,2}):?([0-5][0-9])? *(am|pm)?$"));
    const auto match = form.match(text.trimmed().toLower());
    if (!match.hasMatch())
        return std::nullopt;
    int hour = match.captured(1).toInt();
    const int minute = match.captured(2).isEmpty() ? 0 : match.captured(2).toInt();
    const QString marker = match.captured(3);
    // The marker only shifts hours on the 12-hour clock: "2:30 pm" becomes 14:30, "12am" becomes
    // 0, and "13pm" stays 13.
    if (marker == QLatin1String("pm") && hour < 12)
        hour += 12;
    else if (marker == QLatin1String("am") && hour == 12)
        hour = 0;
    // Catches hours such as 25 or 99 that the two-digit pattern lets through.
    if (hour > 23)
        return std::nullopt;
    return TimeOfDay { hour, minute };
}

std::optional<qint64> durationBetweenTimes(const QString& start, const QString& end)
{
    const auto from = parseTimeOfDayText(start);
    const auto to = parseTimeOfDayText(end);
    if (!from || !to)
        return std::nullopt;
    // Example: 22:00 to 6:00 gives -57600, and adding a day makes it 28800 seconds.
    qint64 d = (to->hour - from->hour) * secondsPerHour + (to->minute - from->minute) * 60;
    if (d <= 0)
        d += secondsPerDay;
    return d;
}

} // namespace dorvik
