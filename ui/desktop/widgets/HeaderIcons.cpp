/*
 * Draws the header's symbols in code. Each public function hands a drawing routine to drawn, which
 * paints it on a transparent 36 × 36 pixmap in the given colour and wraps the pixmap in a QIcon.
 * drawn sets one round-capped pen with no brush and moves the origin to the centre, so every
 * routine works in coordinates from about -14 to 14.
 */
#include "ui/desktop/widgets/HeaderIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace dorvik::header {

namespace {

// Draws on a 36 × 36 canvas (shown at 18 px, sharp on scaled screens), origin in the centre.
QIcon drawn(const QColor& color, const std::function<void(QPainter&)>& draw)
{
    QPixmap pixmap(QSize(36, 36));
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // A 2.6 px stroke on the doubled canvas comes to about 1.3 px at the 18 px display size.
    p.setPen(QPen(color, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.translate(18, 18);
    draw(p);
    return QIcon(pixmap);
}

} // namespace

QIcon gear(const QColor& color)
{
    return drawn(color, [](QPainter& p) {
        // Eight strokes, with a 45° turn after each, stand out from the rim at radius 9.5 to form
        // the teeth.
        for (int i = 0; i < 8; ++i) {
            p.drawLine(QPointF(0, -9.5), QPointF(0, -13));
            p.rotate(45);
        }
        p.drawEllipse(QPointF(0, 0), 9.5, 9.5);
        p.drawEllipse(QPointF(0, 0), 3.5, 3.5);
    });
}

QIcon sun(const QColor& color)
{
    return drawn(color, [](QPainter& p) {
        p.drawEllipse(QPointF(0, 0), 6, 6);
        for (int i = 0; i < 8; ++i) {
            p.drawLine(QPointF(0, -10), QPointF(0, -13.5));
            p.rotate(45);
        }
    });
}

QIcon moon(const QColor& color)
{
    return drawn(color, [](QPainter& p) {
        QPainterPath disc;
        disc.addEllipse(QPointF(0, 0), 11, 11);
        QPainterPath bite;
        bite.addEllipse(QPointF(6.5, -5.5), 9.5, 9.5);
        // The crescent is the disc minus a circle shifted up and to the right.
        p.drawPath(disc.subtracted(bite));
    });
}

QIcon cloudOff(const QColor& color)
{
    return drawn(color, [](QPainter& p) {
        QPainterPath cloud;
        cloud.moveTo(-9, 8);
        // The arcs run clockwise and trace the humps from left to right; closeSubpath then draws
        // the flat base back to the start.
        cloud.arcTo(QRectF(-15, -2, 10, 10), 270, -180);
        cloud.arcTo(QRectF(-9, -11, 15, 15), 180, -150);
        cloud.arcTo(QRectF(0, -5, 13, 13), 90, -180);
        cloud.closeSubpath();
        p.drawPath(cloud);
        // The slash from top left to bottom right crosses the whole cloud.
        p.drawLine(QPointF(-14, -13), QPointF(14, 14));
    });
}

QIcon signOut(const QColor& color)
{
    return drawn(color, [](QPainter& p) {
        p.drawPolyline(QPolygonF({ QPointF(-2, -12), QPointF(-12, -12), QPointF(-12, 12), QPointF(-2, 12) }));
        p.drawLine(QPointF(-4, 0), QPointF(12, 0));
        p.drawPolyline(QPolygonF({ QPointF(6, -6), QPointF(12, 0), QPointF(6, 6) }));
    });
}

} // namespace dorvik::header
