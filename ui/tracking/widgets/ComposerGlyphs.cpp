/*
 * Draws the composer's symbols as vector paths and turns them into icons. paint fits each glyph
 * into the largest square centred in the box and scales every coordinate by that square's side, so
 * one set of fractions serves every size. icon renders through paint twice into pixmaps at the
 * screen's device pixel ratio: once in the given colour and once faded for the disabled state.
 * starPath is shared by the two star glyphs.
 */
#include "ui/tracking/widgets/ComposerGlyphs.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <numbers>

namespace dorvik::composer_glyphs {
namespace {

// Alternates outer and inner radius over ten vertices 36 degrees apart, starting straight up,
// which gives five points.
QPainterPath starPath(const QRectF& box)
{
    const QPointF c = box.center();
    const qreal outer = std::min(box.width(), box.height()) / 2.0;
    // The inner radius of 0.45 times the outer sets how deep the notches between the points are.
    const qreal inner = outer * 0.45;
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        const qreal r = i % 2 == 0 ? outer : inner;
        const qreal a = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
        // The top point reaches a full radius above the centre but the lower points only about
        // 0.81 below it, so the 8% shift down brings the star close to the visual middle.
        const QPointF p(c.x() + r * std::cos(a), c.y() + r * std::sin(a) + outer * 0.08);
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    path.closeSubpath();
    return path;
}

} // namespace

void paint(QPainter& p, Glyph glyph, const QRectF& box, const QColor& color)
{
    // save and restore leave the caller's pen, brush, font and render hints as they were.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = std::min(box.width(), box.height());
    // sq is the largest square centred in box: for a 20 by 14 box, s is 14 and sq spans x from 3
    // to 17.
    const QRectF sq(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    // The stroke grows with size but never drops under 1.2 pixels: at s 14 it is about 1.27, at s
    // 11 or less it is 1.2.
    const qreal stroke = std::max(1.2, s / 11.0);
    QPen pen(color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (glyph) {
    case Glyph::Play: {
        QPainterPath path;
        path.moveTo(sq.left() + s * 0.25, sq.top() + s * 0.15);
        path.lineTo(sq.left() + s * 0.85, sq.center().y());
        path.lineTo(sq.left() + s * 0.25, sq.bottom() - s * 0.15);
        path.closeSubpath();
        // A thin outline with round joins softens the corners of the filled triangle.
        p.setPen(QPen(color, stroke * 0.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(color);
        p.drawPath(path);
        break;
    }
    case Glyph::Stop:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // Inset by a fifth on each side, so the square takes the middle 60%.
        p.drawRoundedRect(sq.adjusted(s * 0.2, s * 0.2, -s * 0.2, -s * 0.2), s * 0.08, s * 0.08);
        break;
    case Glyph::Plus:
        p.setPen(QPen(color, stroke * 1.2, Qt::SolidLine, Qt::RoundCap));
        // Each arm stops 18% short of the edges, drawn 1.2 times thicker than the outline stroke.
        p.drawLine(QPointF(sq.center().x(), sq.top() + s * 0.18), QPointF(sq.center().x(), sq.bottom() - s * 0.18));
        p.drawLine(QPointF(sq.left() + s * 0.18, sq.center().y()), QPointF(sq.right() - s * 0.18, sq.center().y()));
        break;
    case Glyph::Cross:
        p.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(sq.topLeft() + QPointF(s * 0.28, s * 0.28), sq.bottomRight() - QPointF(s * 0.28, s * 0.28));
        p.drawLine(
            QPointF(sq.right() - s * 0.28, sq.top() + s * 0.28), QPointF(sq.left() + s * 0.28, sq.bottom() - s * 0.28));
        break;
    case Glyph::Folder: {
        // An open folder: the back with its tab, and the front leaf tilted forward.
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        QPainterPath back;
        // The back is an open path from the bottom-left up over the tab; it ends at the height of
        // the front leaf's top edge, so the front covers its lower part.
        back.moveTo(sq.left() + s * 0.1, sq.bottom() - s * 0.18);
        back.lineTo(sq.left() + s * 0.1, sq.top() + s * 0.2);
        back.lineTo(sq.left() + s * 0.38, sq.top() + s * 0.2);
        back.lineTo(sq.left() + s * 0.48, sq.top() + s * 0.3);
        back.lineTo(sq.right() - s * 0.18, sq.top() + s * 0.3);
        back.lineTo(sq.right() - s * 0.18, sq.top() + s * 0.42);
        p.drawPath(back);
        QPainterPath front;
        // The front leaf shares the back's bottom-left corner; its top edge is shifted right,
        // which makes it look tilted forward.
        front.moveTo(sq.left() + s * 0.1, sq.bottom() - s * 0.18);
        front.lineTo(sq.left() + s * 0.26, sq.top() + s * 0.42);
        front.lineTo(sq.right() - s * 0.04, sq.top() + s * 0.42);
        front.lineTo(sq.right() - s * 0.2, sq.bottom() - s * 0.18);
        front.closeSubpath();
        p.drawPath(front);
        break;
    }
    case Glyph::Tag: {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        QPainterPath path;
        path.moveTo(sq.left() + s * 0.12, sq.top() + s * 0.12);
        path.lineTo(sq.left() + s * 0.52, sq.top() + s * 0.12);
        path.lineTo(sq.right() - s * 0.1, sq.top() + s * 0.54);
        path.lineTo(sq.left() + s * 0.54, sq.bottom() - s * 0.1);
        path.lineTo(sq.left() + s * 0.12, sq.top() + s * 0.52);
        path.closeSubpath();
        p.drawPath(path);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // The tag's hole, a filled dot near its square corner.
        p.drawEllipse(QPointF(sq.left() + s * 0.32, sq.top() + s * 0.32), s * 0.07, s * 0.07);
        break;
    }
    case Glyph::StarFilled:
        p.setPen(QPen(color, stroke * 0.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(color);
        p.drawPath(starPath(sq.adjusted(s * 0.05, s * 0.05, -s * 0.05, -s * 0.05)));
        break;
    case Glyph::StarOutline:
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // The outline star is inset more than the filled one, whose pen is only 0.6 times the
        // stroke.
        p.drawPath(starPath(sq.adjusted(s * 0.08, s * 0.08, -s * 0.08, -s * 0.08)));
        break;
    case Glyph::Billable: {
        // A dollar sign in a circle.
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Inset by half the stroke plus 4% so the whole circle stroke stays inside the square.
        p.drawEllipse(
            sq.adjusted(stroke / 2 + s * 0.04, stroke / 2 + s * 0.04, -stroke / 2 - s * 0.04, -stroke / 2 - s * 0.04));
        QFont font = QGuiApplication::font();
        // The dollar sign is 62% of the square, never under 6 pixels: at s 14 it is 9.
        font.setPixelSize(std::max(6, int(std::lround(s * 0.62))));
        font.setBold(true);
        p.setFont(font);
        // drawText uses the pen's colour, so the pen is reset from the circle's stroke to a plain
        // one in the same colour.
        p.setPen(color);
        p.drawText(sq, Qt::AlignCenter, QStringLiteral("$"));
        break;
    }
    case Glyph::ChevronRight:
    case Glyph::ChevronDown: {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const QPointF c = sq.center();
        // At s 14, h is 2.8, so the chevron spans 5.6 pixels along its long side and 2.8 across
        // it.
        const qreal h = s * 0.2;
        QPainterPath path;
        if (glyph == Glyph::ChevronRight) {
            path.moveTo(c.x() - h / 2, c.y() - h);
            path.lineTo(c.x() + h / 2, c.y());
            path.lineTo(c.x() - h / 2, c.y() + h);
        } else {
            path.moveTo(c.x() - h, c.y() - h / 2);
            path.lineTo(c.x(), c.y() + h / 2);
            path.lineTo(c.x() + h, c.y() - h / 2);
        }
        p.drawPath(path);
        break;
    }
    }
    p.restore();
}

QIcon icon(Glyph glyph, const QColor& color, int size)
{
    // Renders at the device pixel ratio, at least 1 and 1 without an application object: a
    // 14-pixel icon at ratio 2 is a 28 by 28 pixmap drawn in 14 logical units.
    const qreal ratio = std::max<qreal>(1.0, qApp ? qApp->devicePixelRatio() : 1.0);
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    {
        QPainter p(&pixmap);
        paint(p, glyph, QRectF(0, 0, size, size), color);
    }
    QIcon result;
    // Normal and Active share one pixmap, so hovering leaves the icon unchanged.
    result.addPixmap(pixmap, QIcon::Normal);
    result.addPixmap(pixmap, QIcon::Active);
    QColor faded = color;
    // The disabled state is redrawn at 45% opacity of the colour rather than left to the style's
    // own disabled effect.
    faded.setAlphaF(0.45f);
    QPixmap disabled(pixmap.size());
    disabled.setDevicePixelRatio(ratio);
    disabled.fill(Qt::transparent);
    {
        QPainter p(&disabled);
        paint(p, glyph, QRectF(0, 0, size, size), faded);
    }
    result.addPixmap(disabled, QIcon::Disabled);
    return result;
}

} // namespace dorvik::composer_glyphs
