/*
 * Paints a flat button whose glyph is drawn from line strokes, not from text. paintEvent works out
 * its whole look on each repaint from hover, press, enabled and focus state. The hover colours are
 * optional: when unset, the fill is a translucent wash of the palette's window text colour; when
 * set, the given fill and glyph colours are used.
 */
#include "ui/common/widgets/GlyphButton.h"

#include "ui/common/widgets/ThemePalette.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace dorvik {

GlyphButton::GlyphButton(Glyph glyph, QWidget* parent)
    : QAbstractButton(parent)
    , m_glyph(glyph)
{
    setCursor(Qt::ArrowCursor);
    // Reached with Tab, not taken by a click: a click on Close or Minimize leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    // Asks Qt to repaint when the pointer enters or leaves, which paintEvent needs because it
    // reads underMouse().
    setAttribute(Qt::WA_Hover);
}

void GlyphButton::setHoverColors(QColor background, QColor glyph)
{
    m_hoverBackground = background;
    m_hoverGlyph = glyph;
    update();
}

void GlyphButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    update();
}

void GlyphButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    update();
}

void GlyphButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    const QColor text = palette().color(QPalette::WindowText);
    const bool hovered = underMouse() && isEnabled();
    const bool pressed = isDown();
    QColor glyph = text;
    if (hovered || pressed) {
        QColor fill;
        if (m_hoverBackground) {
            // Pressed with a given fill: that fill lightened by 25 percent (lighter(125)). The
            // glyph takes the given glyph colour or, if none was given, the text colour.
            fill = pressed ? m_hoverBackground->lighter(125) : *m_hoverBackground;
            glyph = m_hoverGlyph.value_or(text);
        } else {
            fill = text;
            // Without given colours, the fill is the text colour at 16 percent opacity while
            // pressed and 8 percent on hover.
            fill.setAlphaF(pressed ? 0.16f : 0.08f);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }
    // Dimming comes after the hover choice, so a disabled glyph is 40 percent opaque in whichever
    // colour was chosen.
    if (!isEnabled())
        glyph.setAlphaF(0.4f);
    // The ring shows only once the window has seen focus move by keyboard, so it stays hidden when
    // focus arrives some other way.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        p.setPen(QPen(ThemePalette::matching(palette()).accent, 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), m_radius, m_radius);
    }

    // Centre on a half pixel so a one-pixel stroke lands on whole pixels.
    const QPointF c(width() / 2.0, height() / 2.0);
    const qreal h = m_glyphSize / 2.0;
    p.setPen(QPen(glyph, 1.0, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    if (m_glyph == Glyph::Minus) {
        // Example: a height of 24 gives c.y() 12 and y 12.5, so the one-pixel line fills pixel row
        // 12 exactly.
        const qreal y = std::floor(c.y()) + 0.5;
        p.drawLine(QPointF(c.x() - h, y), QPointF(c.x() + h, y));
    } else {
        // Two diagonals through the centre, each spanning m_glyphSize. With the default 10, each
        // runs from 5 pixels left and above the centre to 5 pixels right and below.
        p.drawLine(QPointF(c.x() - h, c.y() - h), QPointF(c.x() + h, c.y() + h));
        p.drawLine(QPointF(c.x() - h, c.y() + h), QPointF(c.x() + h, c.y() - h));
    }
}

} // namespace dorvik
