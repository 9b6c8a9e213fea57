#pragma once

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace dorvik {

// One element of the desktop portal's shortcut lists, D-Bus type (sa{sv}): the program's id of the
// shortcut and its properties ("description", "preferred_trigger" going out; "description",
// "trigger_description" coming back).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
using PortalShortcutList = QList<PortalShortcut>;

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut);
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut);

// Makes the types known to QtDBus; safe to call more than once.
void registerPortalShortcutTypes();

// A list as it arrives inside a variant map or a signal (a QDBusArgument); empty for anything else.
[[nodiscard]] PortalShortcutList portalShortcutsFrom(const QVariant& value);

} // namespace dorvik

Q_DECLARE_METATYPE(dorvik::PortalShortcut)
Q_DECLARE_METATYPE(dorvik::PortalShortcutList)
