#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

namespace dorvik {

// An invisible strip along an edge (or a square at a corner) of a frameless window, above its content.
// A drag that starts on it moves that edge with the pointer. On X11 the window follows the pointer
// itself rather than through the window manager's resize: that needs the press's pointer grab, which
// Qt cannot hand over (see MainWindow::startDrag()). A Wayland client cannot place its window, so it
// could not keep the opposite edge still when the left or top edge moves: there the compositor resizes.
class ResizeGrip final : public QWidget {
public:
    ResizeGrip(Qt::Edges edges, QWidget* window);

    [[nodiscard]] Qt::Edges edges() const { return m_edges; }
    // Where the grip lies in a window of that size.
    [[nodiscard]] QRect placeIn(const QSize& window) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Qt::Edges m_edges;
    QPoint m_pressedAt;
    QRect m_startGeometry;
    bool m_resizing = false;
};

} // namespace dorvik
