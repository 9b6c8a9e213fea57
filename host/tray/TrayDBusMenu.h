#pragma once

#include "host/tray/TrayDBusTypes.h"

#include <QDBusAbstractAdaptor>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QTimer>

class QAction;
class QMenu;

namespace dorvik {

// Shows one QMenu to a StatusNotifier host as com.canonical.dbusmenu, version 3: an adaptor on the
// object that the owner registers at the menu's path. The items are the menu's visible actions, in
// order (no submenus). Every change of the actions (text, enabled, visible, object name, added,
// removed) raises the layout revision and is announced with one LayoutUpdated per turn of the event
// loop, so a host always refetches the menu it shows.
//
// An action keeps its item id while its object name stays the same; renaming it (a continue item
// that now stands for another entry) gives it a new id, so a click from a host's outdated copy of the
// menu can never reach the entry that took its place.
class TrayDBusMenu final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    // Becomes a child of `exported`; `menu` must outlive it.
    TrayDBusMenu(QObject* exported, QMenu* menu);
    ~TrayDBusMenu() override;

    [[nodiscard]] uint version() const { return 3; }
    [[nodiscard]] QString textDirection() const;
    [[nodiscard]] QString status() const { return QStringLiteral("normal"); }
    [[nodiscard]] QStringList iconThemePath() const { return {}; }

    [[nodiscard]] uint revision() const { return m_revision; }

    // A QAction text as a dbusmenu label: "&&" is a literal "&", "&x" marks x as the mnemonic (written
    // "_x"), and a literal "_" is doubled.
    [[nodiscard]] static QString label(const QString& actionText);

public Q_SLOTS:
    // QtDBus looks up parameter types by the names written here, so they are spelled in full.
    uint GetLayout(
        int parentId, int recursionDepth, const QStringList& propertyNames, dorvik::DBusMenuLayoutItem& layout);
    QList<dorvik::DBusMenuItemProperties> GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames);
    QDBusVariant GetProperty(int id, const QString& name);
    void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
    QList<int> EventGroup(const QList<dorvik::DBusMenuEvent>& events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

Q_SIGNALS:
    void LayoutUpdated(uint revision, int parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Item {
        int id = 0;
        QString name; // the action's object name when the id was given
    };

    int idOf(QAction* action);
    // The action behind an id of the current layout; null for the root, unknown or outdated ids.
    [[nodiscard]] QAction* actionOf(int id) const;
    [[nodiscard]] QVariantMap propertiesOf(const QAction* action, const QStringList& names) const;
    void watch(QAction* action);
    void changed();
    // Handles one event; false when the id is unknown.
    bool handleEvent(int id, const QString& eventId);

    QPointer<QMenu> m_menu;
    QHash<QAction*, Item> m_items;
    QHash<int, QAction*> m_actions;
    int m_nextId = 1;
    uint m_revision = 1;
    QTimer m_announce;
};

} // namespace dorvik
