/*
 * Packs a PortalShortcut as a D-Bus (sa{sv}) struct and unpacks it again, registers it and its
 * list with QtDBus, and pulls such a list out of a variant that holds a raw D-Bus argument.
 */
#include "host/platform/linux/PortalShortcutTypes.h"

#include <QDBusMetaType>

namespace dorvik {

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

void registerPortalShortcutTypes()
{
    // The static is initialized once per process, and thread-safely, so later calls register
    // nothing again.
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<PortalShortcutList>();
        return true;
    }();
    Q_UNUSED(registered);
}

PortalShortcutList portalShortcutsFrom(const QVariant& value)
{
    if (!value.canConvert<QDBusArgument>())
        return {};
    const QDBusArgument argument = value.value<QDBusArgument>();
    // Any other signature gives an empty list, so the value is never unpacked as the wrong type.
    if (argument.currentSignature() != QLatin1StringView("a(sa{sv})"))
        return {};
    PortalShortcutList list;
    argument >> list;
    return list;
}

} // namespace dorvik
