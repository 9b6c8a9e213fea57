// The typed duration and time-of-day parsers: results stay in range, a start and an end give a
// duration of more than nothing and at most a day, and what the tracker shows reads back as itself.
//
// Input: UTF-8 text; for the span of two times, the text before and after the first line break.

#include "FuzzSupport.h"

#include "ui/tracking/TimeFormats.h"

#include <QLocale>

using namespace dorvik;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::useFixedZone();
    QLocale::setDefault(QLocale::c());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 256)
        return 0; // typed times are short; longer texts only slow the search down
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    if (const std::optional<qint64> seconds = parseDurationText(text)) {
        FUZZ_CHECK(*seconds >= 0 && *seconds <= qint64(1e15));
        // A duration as shown (whole minutes, "1:30") reads back as itself while its hours fit the
        // typed form.
        if (*seconds < 1000 * 3600) {
            const std::optional<qint64> again = parseDurationText(formatShortDuration(double(*seconds)));
            FUZZ_CHECK(again && *again == *seconds / 60 * 60);
        }
    }

    if (const std::optional<TimeOfDay> time = parseTimeOfDayText(text)) {
        FUZZ_CHECK(time->hour >= 0 && time->hour <= 23 && time->minute >= 0 && time->minute <= 59);
        const QDateTime shown(QDate(2026, 12, 14), QTime(time->hour, time->minute));
        FUZZ_CHECK(parseTimeOfDayText(formatTimeOfDay(shown)) == time);
        FUZZ_CHECK(parseTimeOfDayText(formatTimeOfDaySpaced(shown)) == time);
    }

    const qsizetype lineBreak = text.indexOf(QLatin1Char('\n'));
    if (lineBreak >= 0) {
        const QString start = text.left(lineBreak);
        const QString end = text.mid(lineBreak + 1);
        const std::optional<qint64> span = durationBetweenTimes(start, end);
        const std::optional<TimeOfDay> from = parseTimeOfDayText(start);
        const std::optional<TimeOfDay> to = parseTimeOfDayText(end);
        FUZZ_CHECK(span.has_value() == (from && to));
        if (span) {
            FUZZ_CHECK(*span > 0 && *span <= 86400 && *span % 60 == 0);
            const qint64 fromMinutes = from->hour * 60 + from->minute;
            FUZZ_CHECK((fromMinutes + *span / 60) % 1440 == to->hour * 60 + to->minute);
        }
    }
    return 0;
}
