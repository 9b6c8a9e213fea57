/*
 * Table-driven checks of the formatters for durations, times of day, day labels and week labels,
 * and of the spoken forms, the parsers for typed durations and times, and LinkedTimeFields.
 * LinkedTimeFields keeps start, end and duration text consistent while one of them is edited. Each
 * _data slot builds rows that its partner slot fetches and checks against one function. A -1 in an
 * integer column means no value. initTestCase pins the default locale to US English, and every
 * clock is a ManualClock set to a fixed local moment. The expected strings therefore depend on
 * neither the machine's locale nor the real time.
 */
#include "lib/clock/Clock.h"
#include "ui/tracking/LinkedTimeFields.h"
#include "ui/tracking/TimeFormats.h"

#include <QLocale>
#include <QTest>
#include <QTimeZone>

using namespace dorvik;

// Runs with TZ pinned to UTC+01:00 without daylight saving (see CMakeLists.txt), so local and UTC
// calendar days differ around midnight.
namespace {

// Builds a time in the process zone, one hour ahead of UTC. utc() builds the same fields in UTC,
// so utc(2026, 3, 2, 8, 5) is 9:05 local.
QDateTime local(int y, int mo, int d, int h, int mi)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi));
}

QDateTime utc(int y, int mo, int d, int h, int mi)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::utc());
}

// -1 stands for "not a duration" in the tables.
qint64 orNone(std::optional<qint64> value)
{
    // Folds an empty result into -1 so one qint64 column can hold both outcomes.
    return value ? *value : -1;
}

} // namespace

class TestTimeFormats : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The formatters read the default locale for AM/PM text, weekday names and month names, so
        // every English expectation rests on this.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Local midnight on 1 January 2026 must be 3600 s ahead of UTC. If the environment lacks
        // the pinned zone, the suite stops here instead of failing the day-boundary rows one by
        // one.
        QCOMPARE(QDateTime(QDate(2026, 1, 1), QTime(0, 0)).offsetFromUtc(), 3600);
    }

    // Seconds are always truncated. Compact shows only minutes below an hour (3599.9 → 59m) and
    // "Hh MMm" from an hour on (7500 = 2 h 5 m → 2h 05m). Clock shows H:MM:SS (3909 = 1 h 5 m 9
    // s), with hours uncapped and negatives shown as zero. Short shows H:MM, so 59.5 s is still
    // 0:00 and 36300 = 10 h 5 m gives 10:05.
    void durations_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("expected");

        QTest::newRow("compact 0") << "compact" << 0.0 << "0m";
        QTest::newRow("compact 59 drops seconds") << "compact" << 59.0 << "0m";
        QTest::newRow("compact 2700") << "compact" << 2700.0 << "45m";
        QTest::newRow("compact 3599.9") << "compact" << 3599.9 << "59m";
        QTest::newRow("compact 3600") << "compact" << 3600.0 << "1h 00m";
        QTest::newRow("compact 7500") << "compact" << 7500.0 << "2h 05m";
        QTest::newRow("compact 45000") << "compact" << 45000.0 << "12h 30m";
        QTest::newRow("compact 86400") << "compact" << 86400.0 << "24h 00m";

        QTest::newRow("clock 0") << "clock" << 0.0 << "0:00:00";
        QTest::newRow("clock 3909") << "clock" << 3909.0 << "1:05:09";
        QTest::newRow("clock rounds down") << "clock" << 3909.99 << "1:05:09";
        QTest::newRow("clock 97200") << "clock" << 97200.0 << "27:00:00";
        QTest::newRow("clock 99:59:59") << "clock" << 359999.0 << "99:59:59";
        QTest::newRow("clock 100 h not capped") << "clock" << 360000.0 << "100:00:00";
        QTest::newRow("clock negative") << "clock" << -5.0 << "0:00:00";

        QTest::newRow("short 0") << "short" << 0.0 << "0:00";
        QTest::newRow("short 5400") << "short" << 5400.0 << "1:30";
        QTest::newRow("short 36300") << "short" << 36300.0 << "10:05";
        QTest::newRow("short 59.5") << "short" << 59.5 << "0:00";
        QTest::newRow("short 100 h") << "short" << 360000.0 << "100:00";
        QTest::newRow("short negative") << "short" << -0.5 << "0:00";
    }

    void durations()
    {
        QFETCH(QString, format);
        QFETCH(double, seconds);
        QFETCH(QString, expected);
        // The format column picks which of the three formatters a row exercises.
        if (format == QLatin1String("compact"))
            QCOMPARE(formatCompactDuration(seconds), expected);
        else if (format == QLatin1String("clock"))
            QCOMPARE(formatClockDuration(seconds), expected);
        else
            QCOMPARE(formatShortDuration(seconds), expected);
    }

    // Twelve-hour form: hour 0 shows as 12am and 12:30 as 12:30pm, and seconds never show. The
    // attached form uses a lower-case marker with no space; the spaced form uses the locale's
    // upper-case AM/PM text.
    void timeOfDay_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("attached");
        QTest::addColumn<QString>("spaced");

        QTest::newRow("morning") << local(2026, 3, 2, 9, 5) << "9:05am"
                                 << "9:05 AM";
        QTest::newRow("midnight") << local(2026, 3, 2, 0, 0) << "12:00am"
                                  << "12:00 AM";
        QTest::newRow("noon half past") << local(2026, 3, 2, 12, 30) << "12:30pm"
                                        << "12:30 PM";
        QTest::newRow("afternoon") << local(2026, 3, 2, 14, 30) << "2:30pm"
                                   << "2:30 PM";
        QTest::newRow("last minute") << local(2026, 3, 2, 23, 59) << "11:59pm"
                                     << "11:59 PM";
        QTest::newRow("seconds ignored") << local(2026, 3, 2, 9, 5).addSecs(59) << "9:05am"
                                         << "9:05 AM";
        QTest::newRow("UTC shown locally") << utc(2026, 3, 2, 8, 5) << "9:05am"
                                           << "9:05 AM";
    }

    void timeOfDay()
    {
        QFETCH(QDateTime, time);
        QFETCH(QString, attached);
        QFETCH(QString, spaced);
        QCOMPARE(formatTimeOfDay(time), attached);
        QCOMPARE(formatTimeOfDaySpaced(time), spaced);
    }

    // Labels depend on the clock's local calendar day. Anything on the 16th, from 0:00 to 23:59,
    // is Today, and the 15th is Yesterday. Every other day, including tomorrow and the same date a
    // year earlier, gets weekday, short month and unpadded day.
    void dayLabel_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("expected");

        // Today is Wednesday 16 December 2026, 10:00 local time.
        QTest::newRow("today, first minute") << local(2026, 12, 16, 0, 0) << "Today";
        QTest::newRow("today, last minute") << local(2026, 12, 16, 23, 59) << "Today";
        QTest::newRow("yesterday") << local(2026, 12, 15, 23, 59) << "Yesterday";
        QTest::newRow("two days ago") << local(2026, 12, 14, 12, 0) << "Monday, Dec 14";
        QTest::newRow("tomorrow is not today") << local(2026, 12, 17, 8, 0) << "Thursday, Dec 17";
        QTest::newRow("same date a year ago") << local(2025, 12, 16, 10, 0) << "Tuesday, Dec 16";
        QTest::newRow("day without padding") << local(2026, 12, 1, 10, 0) << "Tuesday, Dec 1";
        // 23:30 UTC on the 15th is 00:30 on the 16th here.
        QTest::newRow("local day, not UTC day") << utc(2026, 12, 15, 23, 30) << "Today";
        // 23:30 UTC on the 14th is 00:30 on the 15th locally, one day before the clock's day.
        QTest::newRow("UTC today, local yesterday") << utc(2026, 12, 14, 23, 30) << "Yesterday";
    }

    void dayLabel()
    {
        QFETCH(QDateTime, time);
        QFETCH(QString, expected);
        // The clock reads 10:00 local on Wednesday 16 December 2026, the "today" that the rows
        // above are measured against.
        const ManualClock clock(local(2026, 12, 16, 10, 0).toMSecsSinceEpoch());
        QCOMPARE(formatDayLabel(time, clock), expected);
    }

    // Offsets 0 and -1 give the words; any other offset gives the range from weekStart to
    // weekStart plus six days. The month name is repeated only when the end falls in another
    // month: Oct 27 + 6 = Nov 2, while Nov 3 + 6 = 9. No year is shown even across a year end (Dec
    // 29 – Jan 4).
    void weekLabel_data()
    {
        QTest::addColumn<QDate>("weekStart");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("expected");

        QTest::newRow("this week") << QDate(2025, 11, 3) << 0 << "This week";
        QTest::newRow("last week") << QDate(2025, 11, 3) << -1 << "Last week";
        QTest::newRow("one month") << QDate(2025, 11, 3) << -2 << QStringLiteral("Nov 3 \u2013 9");
        QTest::newRow("two months") << QDate(2025, 10, 27) << -2 << QStringLiteral("Oct 27 \u2013 Nov 2");
        QTest::newRow("two years") << QDate(2025, 12, 29) << -7 << QStringLiteral("Dec 29 \u2013 Jan 4");
    }

    void weekLabel()
    {
        QFETCH(QDate, weekStart);
        QFETCH(int, offset);
        QFETCH(QString, expected);
        QCOMPARE(formatWeekLabel(weekStart, offset), expected);
    }

    // What a screen reader says: durations in words, dates in full, the week with its dates.
    void spokenForms_data()
    {
        QTest::addColumn<QString>("spoken");
        QTest::addColumn<QString>("expected");

        // Spoken durations keep whole minutes only: 7259 s = 2 h 0 m 59 s gives "2 hours", and
        // 90300 s = 25 h 5 m. A nonzero value under a minute says "less than a minute", while zero
        // and negatives say "0 minutes". A count of one takes the singular.
        QTest::newRow("nothing") << formatSpokenDuration(0) << "0 minutes";
        QTest::newRow("seconds only") << formatSpokenDuration(59) << "less than a minute";
        QTest::newRow("one minute") << formatSpokenDuration(60) << "1 minute";
        QTest::newRow("minutes") << formatSpokenDuration(2700) << "45 minutes";
        QTest::newRow("one hour") << formatSpokenDuration(3600) << "1 hour";
        QTest::newRow("hours, seconds dropped") << formatSpokenDuration(7259) << "2 hours";
        QTest::newRow("hour and minutes") << formatSpokenDuration(5400) << "1 hour 30 minutes";
        QTest::newRow("hour and a minute") << formatSpokenDuration(3660) << "1 hour 1 minute";
        QTest::newRow("past a day") << formatSpokenDuration(90300) << "25 hours 5 minutes";
        QTest::newRow("negative") << formatSpokenDuration(-60) << "0 minutes";

        QTest::newRow("date") << formatSpokenDate(QDate(2026, 12, 14)) << "Monday 14 December";
        QTest::newRow("date, first of the month") << formatSpokenDate(QDate(2026, 12, 1)) << "Tuesday 1 December";

        // Spoken weeks name both month ends when they differ (30 Nov + 6 = 6 Dec). They add the
        // year when the week lies in a year other than today's, both years when it spans two, and
        // prefix "This week" or "Last week" for offsets 0 and -1.
        const QDate today(2026, 12, 16);
        QTest::newRow("this week") << formatSpokenWeek(QDate(2026, 12, 14), 0, today) << "This week, 14 to 20 December";
        QTest::newRow("last week across months")
            << formatSpokenWeek(QDate(2026, 11, 30), -1, today) << "Last week, 30 November to 6 December";
        QTest::newRow("earlier week") << formatSpokenWeek(QDate(2026, 11, 2), -6, today) << "2 to 8 November";
        QTest::newRow("another year") << formatSpokenWeek(QDate(2025, 11, 3), -58, today) << "3 to 9 November 2025";
        QTest::newRow("across years") << formatSpokenWeek(QDate(2025, 12, 29), -50, today)
                                      << "29 December 2025 to 4 January 2026";
    }

    void spokenForms()
    {
        // The spoken strings are produced while the rows are built, so this slot only compares
        // them.
        QFETCH(QString, spoken);
        QFETCH(QString, expected);
        QCOMPARE(spoken, expected);
    }

    // Names follow the locale; the words "Today" and "Yesterday" and the typed-input rules do not.
    void localeNames()
    {
        // All calls run under German, and the English default is restored before any comparison. A
        // failing QCOMPARE returns from the slot, so comparing first could leave German in place
        // for the slots that follow.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const QLocale german;
        const ManualClock clock(local(2026, 12, 16, 10, 0).toMSecsSinceEpoch());
        const QString day = formatDayLabel(local(2026, 12, 14, 12, 0), clock);
        const QString week = formatWeekLabel(QDate(2025, 10, 27), -2);
        const QString time = formatTimeOfDaySpaced(local(2026, 3, 2, 14, 30));
        const auto typed = parseDurationText(QStringLiteral("1,5"));
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

        // Expectations are built from QLocale's own German names rather than literal text, apart
        // from the Montag check on the weekday.
        QCOMPARE(day, german.dayName(1) + QLatin1String(", ") + german.monthName(12, QLocale::ShortFormat) + " 14");
        QVERIFY(day.startsWith(QLatin1String("Montag, ")));
        QCOMPARE(week,
            german.monthName(10, QLocale::ShortFormat) + QStringLiteral(" 27 \u2013 ")
                + german.monthName(11, QLocale::ShortFormat) + QStringLiteral(" 2"));
        // The spaced time keeps its 12-hour digits and swaps in German PM text.
        QCOMPARE(time, QStringLiteral("2:30 ") + german.pmText());
        // The comma is read as a decimal separator here: "1,5" is 1.5 h = 5400 s. The same rule
        // holds under English.
        QCOMPARE(typed, std::optional<qint64>(5400));
    }

    // Accepted forms: H:MM, where "1:5" is 1 h 5 m = 3900; a decimal with a point or one comma; a
    // plain number, read as hours; and h/m units in either case with optional spaces. Minutes
    // under units may exceed 59 (1h 90m = 9000), but fractional minutes and a number after hours
    // without a unit are rejected. 0.0002 h = 0.72 s rounds to 1. Signs, a leading point and
    // values too large to hold give none.
    void parseDuration_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("seconds");

        QTest::newRow("colon") << "1:30" << qint64(5400);
        QTest::newRow("colon, one minute digit") << "1:5" << qint64(3900);
        QTest::newRow("colon, three hour digits") << "100:00" << qint64(360000);
        QTest::newRow("colon, zero") << "0:00" << qint64(0);
        QTest::newRow("colon, minute 60") << "1:60" << qint64(-1);
        QTest::newRow("colon, four hour digits") << "1000:00" << qint64(-1);
        QTest::newRow("colon, spaces around") << "1 : 30" << qint64(-1);
        QTest::newRow("decimal point") << "1.5" << qint64(5400);
        QTest::newRow("decimal comma") << "1,5" << qint64(5400);
        QTest::newRow("only the first comma") << "1,5,5" << qint64(-1);
        QTest::newRow("trimmed") << "  1,5\t" << qint64(5400);
        QTest::newRow("plain number is hours") << "90" << qint64(90 * 3600);
        QTest::newRow("whole hours") << "2" << qint64(7200);
        QTest::newRow("rounded to a second") << "0.0002" << qint64(1);
        QTest::newRow("hours unit") << "1.5h" << qint64(5400);
        QTest::newRow("hours unit, space") << "1.5 h" << qint64(5400);
        QTest::newRow("minutes unit") << "90m" << qint64(5400);
        QTest::newRow("zero minutes") << "0m" << qint64(0);
        QTest::newRow("both units") << "1h 30m" << qint64(5400);
        QTest::newRow("both units, no space") << "1h30m" << qint64(5400);
        QTest::newRow("both units, upper case") << "1H30M" << qint64(5400);
        QTest::newRow("both units, spaced") << "1 h 30 m" << qint64(5400);
        QTest::newRow("minutes over an hour") << "1h 90m" << qint64(9000);
        QTest::newRow("two hours") << "2h" << qint64(7200);
        QTest::newRow("bare minutes after hours") << "1h30" << qint64(-1);
        QTest::newRow("fractional minutes") << "1.5m" << qint64(-1);
        QTest::newRow("leading point") << ".5" << qint64(-1);
        QTest::newRow("minus sign") << "-1" << qint64(-1);
        QTest::newRow("plus sign") << "+1" << qint64(-1);
        QTest::newRow("letters") << "abc" << qint64(-1);
        QTest::newRow("empty") << "" << qint64(-1);
        QTest::newRow("only spaces") << "   " << qint64(-1);
        QTest::newRow("units alone") << "h m" << qint64(-1);
        QTest::newRow("too large to hold") << "99999999999999999999" << qint64(-1);
    }

    void parseDuration()
    {
        QFETCH(QString, text);
        QFETCH(qint64, seconds);
        QCOMPARE(orNone(parseDurationText(text)), seconds);
    }

    // One or two digits are an hour. Three or four digits are hour and minutes (930, 0930). A
    // colon form needs two minute digits and a minute under 60. With a marker, 12am becomes 0 and
    // 12pm stays 12, while 13pm stays 13. Hour 24, a point separator and unknown markers are
    // rejected.
    void parseTimeOfDay_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");

        QTest::newRow("hour only") << "9" << true << 9 << 0;
        QTest::newRow("three digits") << "930" << true << 9 << 30;
        QTest::newRow("four digits") << "0930" << true << 9 << 30;
        QTest::newRow("afternoon digits") << "1430" << true << 14 << 30;
        QTest::newRow("colon") << "14:30" << true << 14 << 30;
        QTest::newRow("pm attached") << "2:30pm" << true << 14 << 30;
        QTest::newRow("PM spaced and padded") << "  2:30 PM " << true << 14 << 30;
        QTest::newRow("am spaced") << "9 am" << true << 9 << 0;
        QTest::newRow("12am is midnight") << "12am" << true << 0 << 0;
        QTest::newRow("12pm is noon") << "12pm" << true << 12 << 0;
        QTest::newRow("13pm stays 13") << "13pm" << true << 13 << 0;
        QTest::newRow("last minute") << "23:59" << true << 23 << 59;
        QTest::newRow("hour 24") << "24:00" << false << 0 << 0;
        QTest::newRow("minute 60") << "9:60" << false << 0 << 0;
        QTest::newRow("one minute digit") << "9:5" << false << 0 << 0;
        QTest::newRow("point") << "9.30" << false << 0 << 0;
        QTest::newRow("three hour digits") << "999" << false << 0 << 0;
        QTest::newRow("other marker") << "9 xm" << false << 0 << 0;
        QTest::newRow("empty") << "" << false << 0 << 0;
    }

    void parseTimeOfDay()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, hour);
        QFETCH(int, minute);
        const auto parsed = parseTimeOfDayText(text);
        QCOMPARE(parsed.has_value(), valid);
        // Rejected rows carry 0, 0 only to fill their columns; those values are never read.
        if (valid)
            QCOMPARE(*parsed, (TimeOfDay { hour, minute }));
    }

    // A wrap past midnight counts forward: 22:00 to 1:00 is 3 h = 10800. Equal times give a full
    // day, 86400, never zero. 10:00 to 9:59 gives 86400 − 60. Either side failing to parse gives
    // none.
    void durationBetween_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<qint64>("seconds");

        QTest::newRow("same day") << "9:00"
                                  << "10:30" << qint64(5400);
        QTest::newRow("markers") << "9am"
                                 << "5pm" << qint64(8 * 3600);
        QTest::newRow("over midnight") << "22:00"
                                       << "1:00" << qint64(10800);
        QTest::newRow("equal is a full day") << "9:00"
                                             << "9:00" << qint64(86400);
        QTest::newRow("end before start") << "10:00"
                                          << "9:59" << qint64(86400 - 60);
        QTest::newRow("bad start") << "9:5"
                                   << "10:00" << qint64(-1);
        QTest::newRow("empty end") << "9:00"
                                   << "" << qint64(-1);
    }

    void durationBetween()
    {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(qint64, seconds);
        QCOMPARE(orNone(durationBetweenTimes(start, end)), seconds);
    }

    // Typing an end with a valid start sets the duration as H:MM, so equal times show 24:00.
    // Typing a duration sets the end in the attached form, wrapping past midnight (23:00 + 2h →
    // 1:00am). Typing a start with an end recomputes the duration (8 to 10:30 → 2:30). Invalid
    // input, a zero duration, a blank end or an unparsable start leaves the other fields as they
    // were. reset sets the start and empties the other two.
    void linkedFields_data()
    {
        QTest::addColumn<QStringList>("initial"); // start, end, duration
        QTest::addColumn<QString>("field"); // the field the user types in
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("shown"); // start, end, duration afterwards

        const QStringList nineOnly { "9:00", "", "" };
        const QStringList filled { "9:00", "10:30", "1:30" };
        QTest::newRow("end equal to start") << nineOnly << "end"
                                            << "9:00" << QStringList { "9:00", "9:00", "24:00" };
        QTest::newRow("duration gives the end") << nineOnly << "duration"
                                                << "1.5" << QStringList { "9:00", "10:30am", "1.5" };
        QTest::newRow("end past midnight") << QStringList { "23:00", "", "" } << "duration"
                                           << "2h" << QStringList { "23:00", "1:00am", "2h" };
        QTest::newRow("end gives the duration") << filled << "end"
                                                << "5:15 pm" << QStringList { "9:00", "5:15 pm", "8:15" };
        QTest::newRow("start gives the duration") << filled << "start"
                                                  << "8" << QStringList { "8", "10:30", "2:30" };
        QTest::newRow("start without an end") << QStringList { "9:00", " ", "1:00" } << "start"
                                              << "8:00" << QStringList { "8:00", " ", "1:00" };
        QTest::newRow("bad start keeps the rest") << filled << "start"
                                                  << "9:7" << QStringList { "9:7", "10:30", "1:30" };
        QTest::newRow("bad end keeps the rest") << filled << "end"
                                                << "10:3" << QStringList { "9:00", "10:3", "1:30" };
        QTest::newRow("bad duration keeps the rest") << filled << "duration"
                                                     << "1h30" << QStringList { "9:00", "10:30", "1h30" };
        QTest::newRow("zero duration keeps the end") << filled << "duration"
                                                     << "0:00" << QStringList { "9:00", "10:30", "0:00" };
        QTest::newRow("duration without a start time") << QStringList { "soon", "", "" } << "duration"
                                                       << "1" << QStringList { "soon", "", "1" };
        QTest::newRow("reset") << filled << "reset"
                               << "13:00" << QStringList { "13:00", "", "" };
    }

    void linkedFields()
    {
        QFETCH(QStringList, initial);
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QStringList, shown);

        const ManualClock clock(local(2026, 12, 16, 10, 0).toMSecsSinceEpoch());
        LinkedTimeFields fields(initial[0], initial[1], initial[2], clock);
        if (field == QLatin1String("start"))
            fields.setStart(typed);
        else if (field == QLatin1String("end"))
            fields.setEnd(typed);
        else if (field == QLatin1String("duration"))
            fields.setDuration(typed);
        else
            fields.reset(typed);
        // The typed text itself is kept as entered ("1.5", "5:15 pm"); only the computed field is
        // formatted.
        QCOMPARE((QStringList { fields.start(), fields.end(), fields.duration() }), shown);
    }
};

QTEST_GUILESS_MAIN(TestTimeFormats)
#include "TestTimeFormats.moc"
