/*
 * Paints a toast's badge: a filled circle in the kind's icon colour from the theme that matches
 * the palette, with a glyph on top in the theme's onSignal colour.
 */
#include "ui/common/widgets/ToastIcon.h"

#include "ui/common/widgets/ThemePalette.h"

#include <QPainter>
#include <QPainterPath>

namespace dorvik {

ToastIcon::ToastIcon(ToastKind kind, QWidget* parent)
    : QWidget(parent)
    , m_kind(kind)
{
    setObjectName(QStringLiteral("toastIcon"));
    setFixedSize(sizeHint());
}

void ToastIcon::paintEvent(QPaintEvent*)
{
    const ThemePalette& theme = ThemePalette::matching(palette());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawing uses an 18 by 18 grid scaled to the widget; with the fixed 18 px size set in the
    // constructor the scale is 1.
    p.scale(width() / 18.0, height() / 18.0);

    p.setPen(Qt::NoPen);
    p.setBrush(theme.toast(m_kind).icon);
    p.drawEllipse(QRectF(0, 0, 18, 18));

    QPen pen(theme.onSignal, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (m_kind) {
    case ToastKind::Success: {
        QPainterPath check;
        check.moveTo(5.2, 9.4);
        check.lineTo(7.9, 12.0);
        check.lineTo(12.9, 6.6);
        p.drawPath(check);
        break;
    }
    // Info is a stem with its dot above, and Error the same shapes with the dot below; Plain keeps
    // only the circle.
    case ToastKind::Info:
        p.drawLine(QPointF(9, 8.4), QPointF(9, 12.8));
        p.setPen(Qt::NoPen);
        p.setBrush(theme.onSignal);
        p.drawEllipse(QPointF(9, 5.6), 1.15, 1.15);
        break;
    case ToastKind::Error:
        p.drawLine(QPointF(9, 5.0), QPointF(9, 9.6));
        p.setPen(Qt::NoPen);
        p.setBrush(theme.onSignal);
        p.drawEllipse(QPointF(9, 12.6), 1.15, 1.15);
        break;
    case ToastKind::Plain:
        break;
    }
}

} // namespace dorvik
