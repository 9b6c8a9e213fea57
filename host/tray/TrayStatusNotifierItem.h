#pragma once

#include "host/tray/TrayDBusTypes.h"

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QIcon>
#include <QPoint>

#include <functional>

namespace dorvik {

// The org.kde.StatusNotifierItem interface of the tray icon: an adaptor on the object that the owner
// registers at /StatusNotifierItem. A passive holder of what the host reads; clicks are handed to the
// callbacks. Besides the standard properties it carries XAyatanaLabel, the text AppIndicator-style
// hosts show next to the icon.
class TrayStatusNotifierItem final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ noText)
    Q_PROPERTY(QString IconName READ noText)
    Q_PROPERTY(dorvik::SniPixmapList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ noText)
    Q_PROPERTY(dorvik::SniPixmapList OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ noText)
    Q_PROPERTY(dorvik::SniPixmapList AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ noText)
    Q_PROPERTY(dorvik::SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(QString XAyatanaLabel READ label)
    Q_PROPERTY(QString XAyatanaLabelGuide READ noText)

public:
    // Becomes a child of `exported`. `menuPath` is where the owner exports the item's dbusmenu.
    TrayStatusNotifierItem(QObject* exported, const QIcon& icon, const QDBusObjectPath& menuPath);

    // The host's primary action (a left click) and its request for the menu at a screen position.
    std::function<void()> onActivate;
    std::function<void(QPoint)> onContextMenu;

    void setToolTip(const QString& text);
    void setLabel(const QString& text);

    [[nodiscard]] QString category() const { return QStringLiteral("ApplicationStatus"); }
    [[nodiscard]] QString id() const;
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString status() const { return QStringLiteral("Active"); }
    [[nodiscard]] int windowId() const { return 0; }
    [[nodiscard]] QString noText() const { return {}; }
    [[nodiscard]] SniPixmapList iconPixmap() const { return m_pixmaps; }
    [[nodiscard]] SniPixmapList noPixmaps() const { return {}; }
    [[nodiscard]] SniToolTip toolTip() const;
    [[nodiscard]] bool itemIsMenu() const { return false; }
    [[nodiscard]] QDBusObjectPath menu() const { return m_menuPath; }
    [[nodiscard]] QString label() const { return m_label; }

public Q_SLOTS:
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    void ContextMenu(int x, int y);
    void Scroll(int delta, const QString& orientation);

Q_SIGNALS:
    void NewToolTip();
    void XAyatanaNewLabel(const QString& label, const QString& guide);

private:
    SniPixmapList m_pixmaps;
    QDBusObjectPath m_menuPath;
    QString m_toolTip;
    QString m_label;
};

} // namespace dorvik
