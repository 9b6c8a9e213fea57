/*
 * Converts the tray's StatusNotifierItem and dbusmenu structures to and from QDBusArgument
 * streams, and turns a QImage into the pixel layout of an SNI pixmap. Each operator pair writes
 * and reads the same fields in the same order inside one structure. The pair must therefore change
 * together, or the D-Bus signature and the decoded fields drift apart. registerTrayDBusTypes()
 * makes the types known to QtDBus through these operators. The list types need no operators of
 * their own, because QDBusArgument marshals a QList of a registered element type.
 */
#include "host/tray/TrayDBusTypes.h"

#include <QDBusMetaType>
#include <QImage>
#include <QtEndian>

namespace dorvik {

void registerTrayDBusTypes()
{
    // The function-local static runs the lambda exactly once, even when the first calls come from
    // several threads, so later calls repeat no registration.
    static const bool once = [] {
        qDBusRegisterMetaType<SniPixmap>();
        qDBusRegisterMetaType<SniPixmapList>();
        qDBusRegisterMetaType<SniToolTip>();
        qDBusRegisterMetaType<DBusMenuLayoutItem>();
        qDBusRegisterMetaType<DBusMenuItemProperties>();
        qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<DBusMenuEventList>();
        return true;
    }();
    (void)once;
}

SniPixmap sniPixmap(const QImage& image)
{
    // After conversion every pixel is one non-premultiplied quint32 0xAARRGGBB in host byte order,
    // whatever the input format was.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    SniPixmap pixmap { argb.width(), argb.height(), {} };
    // Four bytes per pixel. The product is computed in qsizetype so it cannot overflow int; a
    // 22x22 image gives 1936 bytes.
    pixmap.argb.resize(qsizetype(argb.width()) * argb.height() * 4);
    auto* out = reinterpret_cast<uchar*>(pixmap.argb.data());
    for (int y = 0; y < argb.height(); ++y) {
        // Writing each quint32 big-endian gives the bytes A, R, G, B in that order on any host;
        // opaque red 0xFFFF0000 becomes FF FF 00 00.
        const auto* row = reinterpret_cast<const quint32*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x, out += 4)
            qToBigEndian(row[x], out);
    }
    return pixmap;
}

QDBusArgument& operator<<(QDBusArgument& out, const SniPixmap& v)
{
    out.beginStructure();
    out << v.width << v.height << v.argb;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, SniPixmap& v)
{
    in.beginStructure();
    in >> v.width >> v.height >> v.argb;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const SniToolTip& v)
{
    out.beginStructure();
    out << v.iconName << v.pixmaps << v.title << v.text;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, SniToolTip& v)
{
    in.beginStructure();
    in >> v.iconName >> v.pixmaps >> v.title >> v.text;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuLayoutItem& v)
{
    out.beginStructure();
    out << v.id << v.properties;
    // The element type is given explicitly so that an item without children still writes a valid
    // empty av. Each child is wrapped in a variant and marshalled through this same operator, one
    // level per depth of the menu.
    out.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const DBusMenuLayoutItem& child : v.children)
        out << QDBusVariant(QVariant::fromValue(child));
    out.endArray();
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuLayoutItem& v)
{
    in.beginStructure();
    in >> v.id >> v.properties;
    // Clearing first keeps a reused item from keeping the children it had before.
    v.children.clear();
    in.beginArray();
    while (!in.atEnd()) {
        QDBusVariant child;
        in >> child;
        // The variant holds the nested structure still encoded; qdbus_cast decodes it through this
        // operator, recursing for each level.
        v.children.append(qdbus_cast<DBusMenuLayoutItem>(child.variant()));
    }
    in.endArray();
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuItemProperties& v)
{
    out.beginStructure();
    out << v.id << v.properties;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuItemProperties& v)
{
    in.beginStructure();
    in >> v.id >> v.properties;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuEvent& v)
{
    out.beginStructure();
    out << v.id << v.eventId << v.data << v.timestamp;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuEvent& v)
{
    in.beginStructure();
    in >> v.id >> v.eventId >> v.data >> v.timestamp;
    in.endStructure();
    return in;
}

} // namespace dorvik
