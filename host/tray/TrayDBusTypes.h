#pragma once

// The D-Bus structures of the StatusNotifierItem and com.canonical.dbusmenu interfaces, with their
// marshalling. registerTrayDBusTypes() must run before any of them crosses the bus.

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusVariant>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

class QImage;

namespace dorvik {

// One image of an icon: ARGB32 pixels in network byte order, row by row. D-Bus type (iiay).
struct SniPixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;
};
using SniPixmapList = QList<SniPixmap>;

// The item's tooltip. D-Bus type (sa(iiay)ss).
struct SniToolTip {
    QString iconName;
    SniPixmapList pixmaps;
    QString title;
    QString text;
};

// One node of a menu layout with its children. D-Bus type (ia{sv}av), each child a variant holding
// another node.
struct DBusMenuLayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;
};

// The properties of one menu item. D-Bus type (ia{sv}).
struct DBusMenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;

// One event of EventGroup. D-Bus type (isvu).
struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

// Registers the types above with QtDBus; idempotent.
void registerTrayDBusTypes();

// The pixels of `image` (any format) as an SNI pixmap.
[[nodiscard]] SniPixmap sniPixmap(const QImage& image);

QDBusArgument& operator<<(QDBusArgument& out, const SniPixmap& v);
const QDBusArgument& operator>>(const QDBusArgument& in, SniPixmap& v);
QDBusArgument& operator<<(QDBusArgument& out, const SniToolTip& v);
const QDBusArgument& operator>>(const QDBusArgument& in, SniToolTip& v);
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuLayoutItem& v);
const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuLayoutItem& v);
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuItemProperties& v);
const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuItemProperties& v);
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuEvent& v);
const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuEvent& v);

} // namespace dorvik

Q_DECLARE_METATYPE(dorvik::SniPixmap)
Q_DECLARE_METATYPE(dorvik::SniToolTip)
Q_DECLARE_METATYPE(dorvik::DBusMenuLayoutItem)
Q_DECLARE_METATYPE(dorvik::DBusMenuItemProperties)
Q_DECLARE_METATYPE(dorvik::DBusMenuEvent)
