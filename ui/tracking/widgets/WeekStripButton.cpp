/*
 * Paints the strip's own buttons, since QAbstractButton draws nothing itself. Each paint lays a
 * hover or pressed fill, then a focus ring shown only after keyboard focus moves, then either the
 * week label text or a chevron whose direction depends on the kind. Enter and leave events track
 * the hover state that the fill reads.
 */
#include "ui/tracking/widgets/WeekStripButton.h"

#include "ui/common/widgets/ThemePalette.h"

#include <QPainter>
#include <QPainterPath>

namespace dorvik {

WeekStripButton::WeekStripButton(Kind kind, QWidget* parent)
    : QAbstractButton(parent)
    , m_kind(kind)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    if (kind == Kind::Label) {
        QFont f = font();
        f.setWeight(QFont::DemiBold);
        setFont(f);
    }
}

QSize WeekStripButton::sizeHint() const
{
    // Arrows are a fixed 30×30. The label's width follows its text plus 24 px, which is why
    // WeekStrip calls updateGeometry after changing the text.
    if (m_kind != Kind::Label)
        return { 30, 30 };
    return { fontMetrics().horizontalAdvance(text()) + 24, 30 };
}

void WeekStripButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void WeekStripButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void WeekStripButton::paintEvent(QPaintEvent*)
{
    const ThemePalette& palette = ThemePalette::matching(this->palette());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts antialiased one-pixel edges on pixel centres.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Disabled buttons get no hover or pressed fill.
    if (isEnabled() && (m_hovered || isDown())) {
        p.setPen(Qt::NoPen);
        p.setBrush(isDown() ? palette.border : palette.hover);
        p.drawRoundedRect(r, 7, 7);
    }
    // The ring appears only once the window has seen keyboard focus movement, not after a mouse
    // click.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        p.setPen(QPen(palette.accent, 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    }

    if (m_kind == Kind::Label) {
        p.setFont(font());
        p.setPen(isEnabled() ? palette.text : palette.mutedText);
        p.drawText(rect(), Qt::AlignCenter, text());
        return;
    }
    QColor color = palette.text;
    if (!isEnabled())
        color.setAlphaF(0.3);
    QPen pen(color, 1.8);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QPointF c = r.center();
    // d mirrors the x offsets: for Previous the point sits on the left ("<"), for Next on the
    // right (">").
    const qreal d = m_kind == Kind::Previous ? 1.0 : -1.0;
    QPainterPath chevron;
    chevron.moveTo(c.x() + 2.5 * d, c.y() - 5);
    chevron.lineTo(c.x() - 2.5 * d, c.y());
    chevron.lineTo(c.x() + 2.5 * d, c.y() + 5);
    p.drawPath(chevron);
}

} // namespace dorvik
