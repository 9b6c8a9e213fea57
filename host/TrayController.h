#pragma once

#include "host/HostBridge.h"
#include "host/MainWindow.h"

#include <QIcon>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <memory>
#include <optional>

namespace dorvik {

// One entry the user may continue from the tray menu.
struct TrayRecentItem {
    qint64 id = 0;
    QString label;
};

// What the user interface layer last told the tray (the arguments of `tray_set_state`).
struct TrayState {
    bool running = false;
    std::optional<QString> status;
    QList<TrayRecentItem> recent;

    // Reads and checks the arguments; throws ArgumentError with the bridge's texts.
    [[nodiscard]] static TrayState fromArgs(const CommandArgs& args);
};

// The tray icon `main-tray` and its menu. Menu choices become host events (`tray:start-stop`,
// `tray:continue`) or act on the main window and the application directly; a left click toggles the
// window. Every menu action's object name is its item id ("open", "continue-42", …).
class TrayController final : public QObject {
    Q_OBJECT
public:
    // At most this many continue items are shown.
    static constexpr int maxContinueItems = 3;

    // Creates the icon with the start-up menu and registers `tray_set_state` on `bridge` (answering
    // null once the controller is gone). Returns null with the reason in `error` when the icon or its
    // menu cannot be made.
    [[nodiscard]] static std::unique_ptr<TrayController> create(
        HostBridge& bridge, MainWindow* window, const QIcon& icon, QString* error);
    ~TrayController() override;

    [[nodiscard]] QSystemTrayIcon& icon() { return *m_icon; }
    [[nodiscard]] QMenu* menu() const { return m_menu.get(); }

    // Rebuilds the whole menu and sets the tooltip from `state`.
    void setState(const TrayState& state);

    // Acts on the menu item with this id, as if the user had chosen it.
    void handleMenuChoice(const QString& itemId);

    // A signed 64-bit decimal with an optional leading sign; anything else, or overflow, is nullopt.
    [[nodiscard]] static std::optional<qint64> parseContinueId(QStringView text);

private:
    TrayController(HostBridge& bridge, MainWindow* window, const QIcon& icon);

    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void replaceMenu(std::unique_ptr<QMenu> menu);
    QAction* addItem(QMenu& menu, const QString& id, const QString& text);

    QPointer<HostBridge> m_bridge;
    QPointer<MainWindow> m_window;
    std::unique_ptr<QMenu> m_menu;
    // Declared after the menu so that it goes first.
    std::unique_ptr<QSystemTrayIcon> m_icon;
};

} // namespace dorvik
