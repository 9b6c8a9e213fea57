#pragma once

#include <QLatin1StringView>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace dorvik {

class PreferenceStore;

// The global hotkey as an accelerator text ("CmdOrCtrl+Shift+Space"): stored under
// "dorvik.globalHotkey"; every write and reset is announced with "dorvik:hotkey-changed".
namespace hotkey {

inline constexpr QLatin1StringView defaultAccelerator { "CmdOrCtrl+Shift+Space" };

// Announced through the preference store by the Global shortcut dialog when it starts and stops
// recording: meanwhile the registered hotkey is set aside, so that its own keys reach the dialog
// instead of toggling the timer.
inline constexpr QLatin1StringView recordingStarted { "dorvik:hotkey-recording-started" };
inline constexpr QLatin1StringView recordingEnded { "dorvik:hotkey-recording-ended" };

// The stored text, or the default when there is none or it is empty.
[[nodiscard]] QString read(const PreferenceStore& preferences);
void write(PreferenceStore& preferences, const QString& accelerator);
// Forgets the stored text, so the default (whatever it is then) applies.
void reset(PreferenceStore& preferences);

// The accelerator text for one key press: the modifiers held ("Cmd", "Ctrl", "Alt", "Shift", in that
// order) and the key by the value it produces; nothing for a modifier alone, a key without any
// modifier, or a key outside the accelerator's names (punctuation, accented letters).
[[nodiscard]] std::optional<QString> record(int key, Qt::KeyboardModifiers modifiers);

} // namespace hotkey

} // namespace dorvik
