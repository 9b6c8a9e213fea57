#pragma once

#include <QPointer>
#include <QWidget>

#include <array>
#include <chrono>
#include <functional>

namespace dorvik {

class ResizeGrip;

// The one window of the program (label and object name "main"): frameless, with the user interface
// root as its only content. A close request hides it (or, without any tray host to bring it back,
// minimises it); only quitting the application ends the program. Without a native frame, thin grips
// along its edges and corners resize it within its size limits.
class MainWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize initialSize { 400, 600 };
    static constexpr QSize minimumInnerSize { 360, 480 };
    static constexpr int maximumInnerWidth = 520;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Puts `content` in the window, filling it; the window takes ownership and deletes earlier content.
    void setContent(QWidget* content);
    [[nodiscard]] QWidget* content() const { return m_content; }

    // Native frame on or off; takes effect at the next show (or at once, re-showing, if visible).
    void setDecorated(bool decorated);
    [[nodiscard]] bool isDecorated() const;

    // Moves the window to the centre of the screen it is on (the primary screen before it is shown).
    void centreOnScreen();

    // Shows the window, restores it from minimised and asks the window manager for the focus. On
    // Wayland, a window still without the focus after `activationGrace` is marked urgent.
    void showAndFocus();
    static constexpr std::chrono::milliseconds activationGrace { 1500 };
    // Brings the window to the front and asks the window manager for the focus.
    void raiseAndActivate();
    // Restores a minimised window; a hidden window stays hidden.
    void unminimize();
    // Visible, not minimised, and the active window.
    [[nodiscard]] bool isVisibleAndFocused() const;

    // Moves the window with the pointer while the left button, pressed in the window, stays down.
    // False when the button is not held or the window is hidden.
    [[nodiscard]] bool startDrag();

    // Whether a tray host shows an icon of ours that can bring a hidden window back; by default,
    // whether any tray host runs. Call trayShownChanged() whenever its answer changes.
    void setTrayShown(std::function<bool()> trayShown);
    // The tray's icon came or went: the taskbar entry follows (see setTaskbarVisible()).
    void trayShownChanged();

    // The user's choice for the taskbar entry (the dock flag), applied now and on every later show.
    // Hiding takes effect only while a tray shows our icon: without one the entry stays, so that the
    // window can always be reached.
    void setTaskbarVisible(bool visible);
    [[nodiscard]] bool taskbarVisibleChoice() const { return m_taskbarVisible; }
    // Whether the window has a taskbar entry (while mapped).
    [[nodiscard]] bool isTaskbarVisible() const { return m_taskbarVisible || !isTrayShown(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    [[nodiscard]] bool isTrayShown() const;
    void applyTaskbarHint(bool windowMapped);
    void placeGrips();

    void stopDrag();

    QPointer<QWidget> m_content;
    std::array<ResizeGrip*, 8> m_grips {};
    std::function<bool()> m_trayShown;
    bool m_taskbarVisible = true; // the user's choice
    bool m_dragging = false;
    QPoint m_dragOffset; // pointer position minus window position at the start of a drag
};

} // namespace dorvik
