#include "host/tray/TrayStatusNotifierItem.h"

#include "host/AppIdentity.h"

#include <QImage>
#include <QPixmap>

#include <algorithm>

namespace dorvik {

TrayStatusNotifierItem::TrayStatusNotifierItem(QObject* exported, const QIcon& icon, const QDBusObjectPath& menuPath)
    : QDBusAbstractAdaptor(exported)
    , m_menuPath(menuPath)
    , m_toolTip(identity::productName)
{
    registerTrayDBusTypes();
    // Hosts pick the image closest to their panel size; the icon is not scaled up beyond its own sizes.
    for (const int side : { 16, 22, 24, 32, 48, 64 }) {
        const QImage image = icon.pixmap(QSize(side, side)).toImage();
        const bool known = std::any_of(m_pixmaps.cbegin(), m_pixmaps.cend(),
            [&](const SniPixmap& p) { return p.width == image.width() && p.height == image.height(); });
        if (!image.isNull() && !known)
            m_pixmaps.append(sniPixmap(image));
    }
}

QString TrayStatusNotifierItem::id() const
{
    return identity::identifier;
}

QString TrayStatusNotifierItem::title() const
{
    return identity::productName;
}

SniToolTip TrayStatusNotifierItem::toolTip() const
{
    return { {}, {}, m_toolTip, {} };
}

void TrayStatusNotifierItem::setToolTip(const QString& text)
{
    if (text == m_toolTip)
        return;
    m_toolTip = text;
    Q_EMIT NewToolTip();
}

void TrayStatusNotifierItem::setLabel(const QString& text)
{
    if (text == m_label)
        return;
    m_label = text;
    Q_EMIT XAyatanaNewLabel(m_label, QString());
}

void TrayStatusNotifierItem::Activate(int x, int y)
{
    Q_UNUSED(x)
    Q_UNUSED(y)
    if (onActivate)
        onActivate();
}

void TrayStatusNotifierItem::SecondaryActivate(int x, int y)
{
    // The middle button does nothing, as on the icon drawn through XEmbed.
    Q_UNUSED(x)
    Q_UNUSED(y)
}

void TrayStatusNotifierItem::ContextMenu(int x, int y)
{
    // Hosts that do not read the dbusmenu ask the item to show its menu itself.
    if (onContextMenu)
        onContextMenu(QPoint(x, y));
}

void TrayStatusNotifierItem::Scroll(int delta, const QString& orientation)
{
    Q_UNUSED(delta)
    Q_UNUSED(orientation)
}

} // namespace dorvik
