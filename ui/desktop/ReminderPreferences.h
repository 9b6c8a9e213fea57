#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

namespace dorvik {

class PreferenceStore;

// The idle threshold in minutes ("dorvik.idleThresholdMinutes", default 10, 0 is off), announced
// with "dorvik:idle-threshold-changed" on every write.
namespace idleThreshold {

inline constexpr double defaultMinutes = 10;
inline constexpr int customMinimum = 1;
inline constexpr int customMaximum = 720;

// The stored number when it is finite and at least 0, else the default.
[[nodiscard]] double read(const PreferenceStore& preferences);
void write(PreferenceStore& preferences, double minutes);
// "Off" for 0, else "After 5 min".
[[nodiscard]] QString label(double minutes);
[[nodiscard]] QList<double> choices();

} // namespace idleThreshold

// The long-timer reminder in hours ("dorvik.longTimerHours", default 4, 0 is off), announced with
// "dorvik:long-timer-changed" on every write.
namespace longTimer {

inline constexpr double defaultHours = 4;

[[nodiscard]] double read(const PreferenceStore& preferences);
void write(PreferenceStore& preferences, double hours);
// "Off" for 0, else "After 4h".
[[nodiscard]] QString label(double hours);
[[nodiscard]] QList<double> choices();
// How many whole multiples of the threshold `seconds` has reached; 0 when either is not above 0.
[[nodiscard]] qint64 crossings(qint64 seconds, double hours);

} // namespace longTimer

} // namespace dorvik
