/*
 * Constants naming the program, its packaging, its main window and its tray icon, shared across
 * the host. Only the version is defined elsewhere, in AppIdentity.cpp.
 */
#pragma once

#include <QLatin1StringView>

namespace dorvik::identity {

inline constexpr QLatin1StringView productName { "Dorvik" };
// The project's version, set when the program is built (AppIdentity.cpp).
extern const QLatin1StringView version;
inline constexpr QLatin1StringView identifier { "com.karvelin.dorvik.desktop" };
inline constexpr QLatin1StringView publisher { "Karvelin" };
inline constexpr QLatin1StringView packageName { "dorvik-desktop" };
// A plain char array rather than a view, so it can be used where a C string is needed.
inline constexpr char description[] = "Dorvik Desktop — focused time tracking";

inline constexpr QLatin1StringView mainWindowLabel { "main" };
inline constexpr QLatin1StringView trayId { "main-tray" };

} // namespace dorvik::identity
