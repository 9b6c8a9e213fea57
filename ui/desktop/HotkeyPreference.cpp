/*
 * Turns a key press into the accelerator text the host registers, and keeps that text in the
 * preference store, falling back to the default when none is stored. Writes and resets announce
 * hotkeyChanged after changing the store.
 */
#include "ui/desktop/HotkeyPreference.h"

#include "ui/common/PreferenceKeys.h"
#include "ui/common/PreferenceStore.h"

#include <QStringList>

namespace dorvik::hotkey {

namespace {

std::optional<QString> keyName(int key)
{
    // Qt's codes for A to Z and 0 to 9 equal their upper-case characters, so Key_A gives "A" and
    // Key_7 gives "7".
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return QString(QChar(key));
    // Example: Key_F5 is four past Key_F1 and gives "F5".
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    switch (key) {
    case Qt::Key_Space:
        return QStringLiteral("Space");
    // Return and Enter both record as Enter.
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QStringLiteral("Enter");
    case Qt::Key_Tab:
    case Qt::Key_Backtab: // Shift+Tab produces a back tab
        return QStringLiteral("Tab");
    case Qt::Key_Backspace:
        return QStringLiteral("Backspace");
    case Qt::Key_Delete:
        return QStringLiteral("Delete");
    case Qt::Key_Escape:
        return QStringLiteral("Escape");
    case Qt::Key_Up:
        return QStringLiteral("Up");
    case Qt::Key_Down:
        return QStringLiteral("Down");
    case Qt::Key_Left:
        return QStringLiteral("Left");
    case Qt::Key_Right:
        return QStringLiteral("Right");
    case Qt::Key_Home:
        return QStringLiteral("Home");
    case Qt::Key_End:
        return QStringLiteral("End");
    case Qt::Key_PageUp:
        return QStringLiteral("PageUp");
    case Qt::Key_PageDown:
        return QStringLiteral("PageDown");
    default:
        return std::nullopt;
    }
}

bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
        return true;
    default:
        return false;
    }
}

} // namespace

QString read(const PreferenceStore& preferences)
{
    const QString stored = preferences.value(prefs::globalHotkey);
    // An empty stored text counts as none, so it reads as the default.
    return stored.isEmpty() ? QString(defaultAccelerator) : stored;
}

void write(PreferenceStore& preferences, const QString& accelerator)
{
    preferences.set(prefs::globalHotkey, accelerator);
    // The announcement follows the write, so listeners that read the store on hearing it see the
    // new text.
    preferences.announce(prefs::events::hotkeyChanged);
}

void reset(PreferenceStore& preferences)
{
    preferences.remove(prefs::globalHotkey);
    preferences.announce(prefs::events::hotkeyChanged);
}

std::optional<QString> record(int key, Qt::KeyboardModifiers modifiers)
{
    if (isModifierKey(key))
        return std::nullopt;
    QStringList parts;
    if (modifiers & Qt::MetaModifier)
        parts.append(QStringLiteral("Cmd"));
    if (modifiers & Qt::ControlModifier)
        parts.append(QStringLiteral("Ctrl"));
    if (modifiers & Qt::AltModifier)
        parts.append(QStringLiteral("Alt"));
    if (modifiers & Qt::ShiftModifier)
        parts.append(QStringLiteral("Shift"));
    if (parts.isEmpty())
        return std::nullopt;
    const std::optional<QString> name = keyName(key);
    if (!name)
        return std::nullopt;
    parts.append(*name);
    // Example: Ctrl and Shift held with Space give "Ctrl+Shift+Space"; holding Meta as well puts
    // "Cmd" in front.
    return parts.join(QLatin1Char('+'));
}

} // namespace dorvik::hotkey
