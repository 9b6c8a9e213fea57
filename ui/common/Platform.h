#pragma once

#include <QString>
#include <QtGlobal>

namespace dorvik {

// Whether the user interface layer runs inside the desktop host: always, in this native program.
[[nodiscard]] constexpr bool isDesktop()
{
    return true;
}

// Whether that host runs on Windows; chooses the Windows header layout.
[[nodiscard]] constexpr bool isWindows()
{
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

// The display form of an accelerator text: "CmdOrCtrl" reads "Ctrl", every other part stays as it
// is, joined by "+" ("CmdOrCtrl+Shift+Space" → "Ctrl+Shift+Space"). Linux and Windows use this form.
[[nodiscard]] QString shortcutDisplayText(const QString& accelerator);

} // namespace dorvik
