/*
 * Resizes a frameless window from invisible edge and corner grips. Each grip knows which edges it
 * moves and places itself from the window's size. A left press on Wayland asks the compositor to
 * resize. Otherwise, and whenever that request is not taken, the press records the pointer and the
 * window's geometry. Each later move rebuilds the geometry from that start plus the pointer's
 * total travel, within the window's minimum and maximum sizes, until the left button is released.
 */
#include "host/ResizeGrip.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QWindow>

#include <algorithm>

namespace dorvik {

namespace {

// An edge grip is 5 pixels deep along a whole side; a corner grip is a 12×12 square.
constexpr int gripThickness = 5;
constexpr int cornerGripSize = 12;

// Corners get diagonal arrows: top-left and bottom-right share one, top-right and bottom-left the
// other. A single side edge gets the horizontal arrow, and everything else the vertical one.
Qt::CursorShape cursorFor(Qt::Edges edges)
{
    if (edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge))
        return Qt::SizeFDiagCursor;
    if (edges == (Qt::TopEdge | Qt::RightEdge) || edges == (Qt::BottomEdge | Qt::LeftEdge))
        return Qt::SizeBDiagCursor;
    if (edges & (Qt::LeftEdge | Qt::RightEdge))
        return Qt::SizeHorCursor;
    return Qt::SizeVerCursor;
}

bool onWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1StringView("wayland"));
}

} // namespace

ResizeGrip::ResizeGrip(Qt::Edges edges, QWidget* window)
    : QWidget(window)
    , m_edges(edges)
{
    setObjectName(QStringLiteral("resizeGrip"));
    setAccessibleName(QObject::tr("Resize window"));
    setCursor(cursorFor(edges));
    setFocusPolicy(Qt::NoFocus);
}

QRect ResizeGrip::placeIn(const QSize& window) const
{
    const Qt::Edges e = m_edges;
    const int w = window.width();
    const int h = window.height();
    // Example: a bottom-right grip in an 800×600 window is the square at (788, 588); a right-edge
    // grip is the strip at x 795, 5 wide and 600 tall.
    const bool corner = (e & (Qt::LeftEdge | Qt::RightEdge)) && (e & (Qt::TopEdge | Qt::BottomEdge));
    if (corner) {
        QRect r(0, 0, cornerGripSize, cornerGripSize);
        r.moveLeft((e & Qt::LeftEdge) ? 0 : w - cornerGripSize);
        r.moveTop((e & Qt::TopEdge) ? 0 : h - cornerGripSize);
        return r;
    }
    if (e & (Qt::LeftEdge | Qt::RightEdge))
        return QRect((e & Qt::LeftEdge) ? 0 : w - gripThickness, 0, gripThickness, h);
    return QRect(0, (e & Qt::TopEdge) ? 0 : h - gripThickness, w, gripThickness);
}

void ResizeGrip::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    if (onWayland()) {
        // When there is no native window yet or the compositor refuses, this falls through and
        // follows the pointer itself.
        if (QWindow* handle = window()->windowHandle(); handle && handle->startSystemResize(m_edges)) {
            event->accept();
            return;
        }
    }
    // Global coordinates, so the delta stays right while the window moves under the pointer.
    m_pressedAt = event->globalPosition().toPoint();
    m_startGeometry = window()->geometry();
    m_resizing = true;
    event->accept();
}

void ResizeGrip::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_resizing || !event->buttons().testFlag(Qt::LeftButton))
        return QWidget::mouseMoveEvent(event);
    QWidget* w = window();
    // Each move starts again from the press's geometry and the total delta, so clamping at one
    // step never carries into the next. Example: left edge, start width 400, pointer 30 to the
    // left: grown 30, width 430.
    const QPoint delta = event->globalPosition().toPoint() - m_pressedAt;
    QRect r = m_startGeometry;
    if (m_edges & (Qt::LeftEdge | Qt::RightEdge)) {
        const int grown = (m_edges & Qt::LeftEdge) ? -delta.x() : delta.x();
        const int width = std::clamp(m_startGeometry.width() + grown, w->minimumWidth(), w->maximumWidth());
        // QRect::right() is left + width - 1, hence the +1; setting the left keeps the right edge
        // where it was.
        if (m_edges & Qt::LeftEdge)
            r.setLeft(m_startGeometry.right() + 1 - width);
        else
            r.setWidth(width);
    }
    if (m_edges & (Qt::TopEdge | Qt::BottomEdge)) {
        const int grown = (m_edges & Qt::TopEdge) ? -delta.y() : delta.y();
        const int height = std::clamp(m_startGeometry.height() + grown, w->minimumHeight(), w->maximumHeight());
        if (m_edges & Qt::TopEdge)
            r.setTop(m_startGeometry.bottom() + 1 - height);
        else
            r.setHeight(height);
    }
    // Once the size is clamped at a limit, further moves change nothing and no geometry is set.
    if (r != w->geometry())
        w->setGeometry(r);
    event->accept();
}

void ResizeGrip::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_resizing = false;
    QWidget::mouseReleaseEvent(event);
}

} // namespace dorvik
