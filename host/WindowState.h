#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>

#include <optional>

class QWidget;

namespace dorvik {

// Keeps the geometry and look of one window across runs in a JSON file shared by all windows, one
// object per window label:
//   {"main": {"x": 0, "y": 0, "width": 400, "height": 600, "maximized": false, "visible": true,
//             "decorations": false, "fullscreen": false}}
// The rectangle is the window's inner one in its normal (not maximised, not full screen) state.
// A missing, unreadable or malformed file (or entry) means "nothing saved".
// A Wayland client cannot learn or choose where its window is: a run there restores and saves the
// size and the maximised state only, and keeps whatever position an X11 run saved before.
class WindowState final : public QObject {
    Q_OBJECT
public:
    struct Entry {
        QSize size;
        std::optional<QPoint> position; // absent when only Wayland runs saved this entry
        bool maximized = false;
        bool visible = true;
        bool decorations = true;
        bool fullscreen = false;
    };

    // Saves `window` when the application is about to quit.
    WindowState(QWidget& window, QString filePath, QString label, QObject* parent = nullptr);

    // The default file: .window-state.json in the configuration folder.
    [[nodiscard]] static QString defaultFilePath();

    // Whether the window system lets a program place its windows (X11 does, Wayland does not).
    [[nodiscard]] static bool platformPlacesWindows();

    // Whether positions are restored and saved; platformPlacesWindows() unless set.
    void setPositionKept(bool kept) { m_positionKept = kept; }
    [[nodiscard]] bool isPositionKept() const { return m_positionKept; }

    [[nodiscard]] std::optional<Entry> load() const;

    // Applies the saved entry, if any, to the window before it is first shown. Size, position,
    // maximised, full screen and frame are restored; the window is always shown at start, so a saved
    // "visible" never hides it. A position off every screen, or none saved, falls back to the centre
    // of the screen; without positions kept, the window system places the window.
    // Returns whether an entry was found.
    bool restore();

    // Writes the window's current entry, keeping the entries of other labels (and, without positions
    // kept, the position saved before). A failure is one line on standard error.
    void save();

    [[nodiscard]] const QString& filePath() const { return m_filePath; }

private:
    QPointer<QWidget> m_window;
    QString m_filePath;
    QString m_label;
    bool m_positionKept = platformPlacesWindows();
};

} // namespace dorvik
