/*
 * Reads, writes and labels the two reminder preferences, the idle threshold in minutes and the
 * long-timer threshold in hours, and counts long-timer crossings. Both preferences are stored as
 * text through readNumber and writeNumber, and each write is followed by its change event so
 * listeners re-read.
 */
#include "ui/desktop/ReminderPreferences.h"

#include "ui/common/PreferenceKeys.h"
#include "ui/common/PreferenceStore.h"

#include <cmath>

namespace dorvik {

namespace {

double readNumber(const PreferenceStore& preferences, QLatin1StringView key, double fallback)
{
    const std::optional<QString> stored = preferences.get(key);
    if (!stored)
        return fallback;
    bool ok = false;
    // Surrounding whitespace is ignored. Text that does not parse, NaN, infinities and negatives
    // all give the fallback, so " 15 " reads 15 and "-3" reads the default.
    const double value = stored->trimmed().toDouble(&ok);
    return ok && std::isfinite(value) && value >= 0 ? value : fallback;
}

void writeNumber(PreferenceStore& preferences, QLatin1StringView key, double value, QLatin1StringView event)
{
    // The value is stored before the event goes out, so a listener that re-reads on the event sees
    // the new number.
    preferences.set(key, QString::number(value));
    preferences.announce(event);
}

} // namespace

namespace idleThreshold {

double read(const PreferenceStore& preferences)
{
    return readNumber(preferences, prefs::idleThresholdMinutes, defaultMinutes);
}

void write(PreferenceStore& preferences, double minutes)
{
    writeNumber(preferences, prefs::idleThresholdMinutes, minutes, prefs::events::idleThresholdChanged);
}

QString label(double minutes)
{
    // QString::number drops trailing zeros: 5 gives "After 5 min" and 7.5 gives "After 7.5 min".
    return minutes == 0 ? QStringLiteral("Off") : QStringLiteral("After %1 min").arg(QString::number(minutes));
}

QList<double> choices()
{
    return { 0, 5, 10, 15, 30 };
}

} // namespace idleThreshold

namespace longTimer {

double read(const PreferenceStore& preferences)
{
    return readNumber(preferences, prefs::longTimerHours, defaultHours);
}

void write(PreferenceStore& preferences, double hours)
{
    writeNumber(preferences, prefs::longTimerHours, hours, prefs::events::longTimerChanged);
}

QString label(double hours)
{
    return hours == 0 ? QStringLiteral("Off") : QStringLiteral("After %1h").arg(QString::number(hours));
}

QList<double> choices()
{
    return { 0, 2, 4, 6, 8 };
}

qint64 crossings(qint64 seconds, double hours)
{
    if (hours <= 0 || seconds <= 0)
        return 0;
    // Floor of elapsed over threshold: 4 h and 30000 s give 30000 / 14400 = 2.08, so 2. With 0.5
    // h, 5400 s gives 3.
    return static_cast<qint64>(std::floor(static_cast<double>(seconds) / (hours * 3600)));
}

} // namespace longTimer

} // namespace dorvik
