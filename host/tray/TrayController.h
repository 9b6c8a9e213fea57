#pragma once

#include "host/HostBridge.h"
#include "host/MainWindow.h"
#include "host/tray/TrayStatusNotifier.h"

#include <QIcon>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <array>
#include <memory>
#include <optional>

namespace dorvik {

// One entry the user may continue from the tray menu.
struct TrayContinueItem {
    qint64 id = 0;
    QString label;
};

// What the user interface layer last told the tray (the arguments of `tray_set_state`).
struct TrayMenuState {
    bool running = false;
    std::optional<QString> status;
    QList<TrayContinueItem> recent;
    // Shown next to the icon by StatusNotifier hosts that support labels; absent clears the label.
    std::optional<QString> title;

    // Reads and checks the arguments; throws ArgumentError with the bridge's texts.
    [[nodiscard]] static TrayMenuState fromArgs(const CommandArgs& args);
};

// The tray icon `main-tray` and its menu. Menu choices become host events (`tray:start-stop`,
// `tray:continue`) or act on the main window and the application directly; a left click toggles the
// window. Every menu action's object name is its item id ("open", "continue-42", …).
//
// The icon reaches the desktop in one of two ways, never both at once: as a StatusNotifierItem over
// D-Bus while a StatusNotifier host (a panel) shows it, otherwise as Qt's icon in an XEmbed tray. The
// one menu lives as long as the controller and is changed in place, because a StatusNotifier host
// keeps showing the menu object it was first given.
class TrayController final : public QObject {
    Q_OBJECT
public:
    // At most this many continue items are shown.
    static constexpr int maxContinueItems = 3;

    // Creates the icon with the start-up menu and registers `tray_set_state`, `tray_set_signed_out`
    // (answering null once the controller is gone) and `tray_is_shown` (false once it is gone) on
    // `bridge`, where it also raises `tray:shown-changed`. Returns null with the reason in `error`
    // when the icon or its menu cannot be made.
    [[nodiscard]] static std::unique_ptr<TrayController> create(
        HostBridge& bridge, MainWindow* window, const QIcon& icon, QString* error);
    ~TrayController() override;

    // Qt's icon, for an XEmbed tray: visible only while no StatusNotifier host shows the item. It
    // always carries the tooltip; it carries the menu unless Qt chose D-Bus for the process itself.
    [[nodiscard]] QSystemTrayIcon& icon() { return *m_icon; }
    // The one menu, for the icon's life. Hidden actions are not part of what the user sees.
    [[nodiscard]] QMenu* menu() const { return m_menu.get(); }
    [[nodiscard]] TrayStatusNotifier& statusNotifier() { return *m_statusNotifier; }

    // Whether a tray host shows our icon now (a StatusNotifier panel, or an XEmbed tray holding Qt's
    // icon), that is whether the icon can bring a hidden window back.
    [[nodiscard]] bool isShown() const;

    // Sets the menu and the tooltip from `state`.
    void setState(const TrayMenuState& state);
    // Nobody is signed in: the menu keeps "Open Dorvik" and "Quit Dorvik" only, the tooltip is the
    // plain one and the label goes, until the next setState().
    void setSignedOut();

    // Acts on the menu item with this id, as if the user had chosen it.
    void handleMenuChoice(const QString& itemId);

    // A signed 64-bit decimal with an optional leading sign; anything else, or overflow, is nullopt.
    [[nodiscard]] static std::optional<qint64> parseContinueId(QStringView text);

Q_SIGNALS:
    // isShown() changed; also raised as the host event `tray:shown-changed` with the new value.
    void shownChanged(bool shown);

private Q_SLOTS:
    void updateShown();

private:
    TrayController(HostBridge& bridge, MainWindow* window, const QIcon& icon);

    void toggleWindow();
    void showQtIconWhenNeeded();
    // Adds the caption, the separators and the continue slots that the start-up menu lacks.
    void completeMenu();
    // Shows these items (at most maxContinueItems) in the continue slots and hides the rest.
    void showContinueItems(const QList<TrayContinueItem>& items);
    QAction* newItem(const QString& id, const QString& text, QAction* before);
    QAction* newSeparator(QAction* before);

    QPointer<HostBridge> m_bridge;
    QPointer<MainWindow> m_window;
    std::unique_ptr<QMenu> m_menu;
    QAction* m_open = nullptr;
    QAction* m_startStop = nullptr;
    QAction* m_quit = nullptr;
    // Null until the first setState() or setSignedOut().
    QAction* m_caption = nullptr;
    QAction* m_captionSeparator = nullptr;
    QAction* m_continueSeparator = nullptr;
    QAction* m_quitSeparator = nullptr;
    std::array<QAction*, maxContinueItems> m_continue {};
    // False when Qt chose its own D-Bus item for this process: its icon is then never shown.
    bool m_qtIconUsable = true;
    bool m_shown = false; // isShown() when last looked at
    // Declared after the menu so that they go first.
    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::unique_ptr<TrayStatusNotifier> m_statusNotifier;
};

} // namespace dorvik
