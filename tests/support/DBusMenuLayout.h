#pragma once

// Reads a com.canonical.dbusmenu layout as a panel would show it, for the tray tests.

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QList>
#include <QString>
#include <QVariantMap>

namespace dorvik::test {

// One item of the menu as the user sees it: its label, with " (off)" when disabled; "---" for a
// separator.
struct MenuLine {
    int id = 0;
    QString text;
};

// The visible top-level items of a GetLayout reply (signature u(ia{sv}av)), in order; empty when
// the reply is not one.
inline QList<MenuLine> menuLines(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1StringView("u(ia{sv}av)"))
        return {};
    const QDBusArgument root = qvariant_cast<QDBusArgument>(reply.arguments().at(1));
    int rootId = -1;
    QVariantMap rootProperties;
    QList<MenuLine> lines;
    root.beginStructure();
    root >> rootId >> rootProperties;
    root.beginArray();
    while (!root.atEnd()) {
        QDBusVariant child;
        root >> child;
        const QDBusArgument item = qvariant_cast<QDBusArgument>(child.variant());
        MenuLine line;
        QVariantMap properties;
        item.beginStructure();
        item >> line.id >> properties;
        item.endStructure();
        if (!properties.value(QStringLiteral("visible"), true).toBool())
            continue;
        if (properties.value(QStringLiteral("type")).toString() == QLatin1StringView("separator"))
            line.text = QStringLiteral("---");
        else
            line.text = properties.value(QStringLiteral("label")).toString()
                + (properties.value(QStringLiteral("enabled"), true).toBool() ? QString() : QStringLiteral(" (off)"));
        lines << line;
    }
    root.endArray();
    root.endStructure();
    return lines;
}

} // namespace dorvik::test
