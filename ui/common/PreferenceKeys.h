#pragma once

#include <QLatin1StringView>

// Every key of the preference store, and the in-window events that announce a change of a preference
// that other parts read live.
namespace dorvik::prefs {

inline constexpr QLatin1StringView apiBaseUrl { "dorvik.apiBaseUrl" };
inline constexpr QLatin1StringView theme { "dorvik.theme" };
inline constexpr QLatin1StringView firstRunHintShown { "dorvik.firstRunHintShown" };
inline constexpr QLatin1StringView globalHotkey { "dorvik.globalHotkey" };
inline constexpr QLatin1StringView idleThresholdMinutes { "dorvik.idleThresholdMinutes" };
inline constexpr QLatin1StringView longTimerHours { "dorvik.longTimerHours" };
inline constexpr QLatin1StringView dockHidden { "dorvik.dockHidden" };
inline constexpr QLatin1StringView stopAtShutdown { "dorvik.stopAtShutdown" };

namespace events {
inline constexpr QLatin1StringView hotkeyChanged { "dorvik:hotkey-changed" };
inline constexpr QLatin1StringView idleThresholdChanged { "dorvik:idle-threshold-changed" };
inline constexpr QLatin1StringView longTimerChanged { "dorvik:long-timer-changed" };
inline constexpr QLatin1StringView stopAtShutdownChanged { "dorvik:stop-at-shutdown-changed" };
} // namespace events

} // namespace dorvik::prefs
