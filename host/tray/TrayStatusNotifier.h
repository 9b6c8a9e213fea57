#pragma once

#include <QDBusConnection>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QDBusServiceWatcher;
class QMenu;

namespace dorvik {

class TrayStatusNotifierItem;

// The tray icon as a StatusNotifierItem with a com.canonical.dbusmenu menu, on a bus connection of
// its own. It registers with org.kde.StatusNotifierWatcher at once if one runs, and again whenever a
// watcher appears or changes owner, so a panel that starts (or restarts) after the program still
// shows the icon. The item goes off the bus with this object.
//
// Qt's own D-Bus tray icon cannot do this: Qt chooses between D-Bus and XEmbed once per process, at
// the first tray icon, and never looks again.
class TrayStatusNotifier final : public QObject {
    Q_OBJECT
public:
    static constexpr QLatin1StringView watcherService { "org.kde.StatusNotifierWatcher" };
    static constexpr QLatin1StringView itemPath { "/StatusNotifierItem" };
    static constexpr QLatin1StringView menuPath { "/MenuBar" };

    // `menu` must outlive the notifier; its actions are shown as they change.
    TrayStatusNotifier(QMenu& menu, const QIcon& icon, QObject* parent = nullptr);
    ~TrayStatusNotifier() override;

    void setToolTip(const QString& text);
    // The text shown next to the icon by hosts that support labels; empty for none.
    void setLabel(const QString& text);

    // Registered with a watcher that reports a StatusNotifier host, so a panel shows the item.
    [[nodiscard]] bool isShown() const { return m_shown; }
    // A watcher is on the bus and has not yet answered whether it shows the item.
    [[nodiscard]] bool isPending() const { return m_pending; }
    // The item's bus name, as given to the watcher.
    [[nodiscard]] QString serviceName() const { return m_service; }

Q_SIGNALS:
    // isShown() or isPending() changed.
    void stateChanged();
    // The host's primary action on the item (a left click).
    void activated();

private Q_SLOTS:
    void askWhetherAHostRuns();

private:
    void onWatcherOwnerChanged(const QString& newOwner);
    void registerWithWatcher();
    void setState(bool pending, bool shown);

    QString m_connectionName;
    QDBusConnection m_bus;
    QString m_service;
    QPointer<QMenu> m_menu;
    QObject m_itemObject; // exported at itemPath, carries the item adaptor
    QObject m_menuObject; // exported at menuPath, carries the dbusmenu adaptor
    TrayStatusNotifierItem* m_item = nullptr;
    QDBusServiceWatcher* m_watcher = nullptr;
    // Some watchers take their bus name before they export their object, so a refusal is tried again
    // a few times, at growing intervals, before the item counts as not shown.
    QTimer m_retry;
    int m_refusals = 0;
    // Answers to calls of an earlier registration round are dropped.
    quint64 m_round = 0;
    bool m_registered = false;
    bool m_pending = false;
    bool m_shown = false;
};

} // namespace dorvik
