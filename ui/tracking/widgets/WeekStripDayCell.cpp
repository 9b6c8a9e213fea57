/*
 * Draws one day of the week strip from the State the strip gives it, and presents it to assistive
 * technology as a selectable list item. Its name, description and selected flag are read from that
 * State whenever a reader asks. setState compares the whole State, reports a name change only when
 * told to announce, and always reports a selection change. Painting layers the selection or hover
 * fill, the keyboard focus ring, the weekday label in the top half, the total in the bottom half
 * and an underline for today.
 */
#include "ui/tracking/widgets/WeekStripDayCell.h"

#include "ui/common/widgets/AccessibleSemantics.h"
#include "ui/common/widgets/ThemePalette.h"

#include <QPainter>

#include <utility>

namespace dorvik {

WeekStripDayCell::WeekStripDayCell(QWidget* parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The callbacks read m_state when queried, so readers always get the current values; setState
    // only has to send notifications.
    accessible::setSemantics(this,
        { QAccessible::ListItem, [this] { return m_state.spokenName; },
            [this] { return m_state.isToday ? tr("Today") : QString(); },
            [this](QAccessible::State& st) {
                st.selectable = true;
                st.selected = m_state.isSelected;
            } });
}

void WeekStripDayCell::setState(const State& state, bool announce)
{
    // An equal State causes no notification and no repaint.
    if (state == m_state)
        return;
    const State old = std::exchange(m_state, state);
    // Ticks pass announce false and stay silent, but a selection change is reported either way.
    if (announce && old.spokenName != state.spokenName)
        accessible::notify(this, QAccessible::NameChanged);
    if (old.isSelected != state.isSelected)
        accessible::notify(this, state.isSelected ? QAccessible::SelectionAdd : QAccessible::SelectionRemove);
    update();
}

void WeekStripDayCell::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void WeekStripDayCell::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void WeekStripDayCell::paintEvent(QPaintEvent*)
{
    const ThemePalette& palette = ThemePalette::matching(this->palette());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // With zero spacing between cells, the 2.5 px side inset keeps neighbouring fills apart.
    const QRectF box = QRectF(rect()).adjusted(2.5, 1.5, -2.5, -1.5);
    if (m_state.isSelected) {
        p.setPen(Qt::NoPen);
        p.setBrush(palette.selection);
        p.drawRoundedRect(box, 8, 8);
    } else if (m_hovered || isDown()) {
        p.setPen(Qt::NoPen);
        p.setBrush(isDown() ? palette.border : palette.hover);
        p.drawRoundedRect(box, 8, 8);
    }
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        p.setPen(QPen(palette.accent, 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, 8, 8);
    }
    // Future days dim to 45% unless selected. The opacity affects only what is drawn after this,
    // so the fills and focus ring above stay at full strength.
    if (m_state.isFuture && !m_state.isSelected)
        p.setOpacity(0.45);

    // At a height of 40 the label area runs from y 5 to 20 and the total area from 20 to 35.
    const QRect top = rect().adjusted(0, 5, 0, -(height() / 2));
    const QRect bottom = rect().adjusted(0, height() / 2, 0, -5);

    QFont labelFont = font();
    labelFont.setPointSizeF(font().pointSizeF() * 0.78);
    labelFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    labelFont.setWeight(m_state.isToday ? QFont::Bold : QFont::DemiBold);
    p.setFont(labelFont);
    QColor labelColor = m_state.isToday ? palette.accent : palette.mutedText;
    // Selection text colour overrides today's accent.
    if (m_state.isSelected)
        labelColor = palette.selectionText;
    p.setPen(labelColor);
    p.drawText(top, Qt::AlignHCenter | Qt::AlignBottom, m_state.label);

    QFont totalFont = font();
    totalFont.setPointSizeF(font().pointSizeF() * 0.92);
    totalFont.setWeight(m_state.hasTotal ? QFont::DemiBold : QFont::Normal);
    p.setFont(totalFont);
    QColor totalColor = m_state.hasTotal ? palette.text : palette.subtleText;
    if (m_state.isSelected)
        totalColor = palette.selectionText;
    p.setPen(totalColor);
    p.drawText(bottom, Qt::AlignHCenter | Qt::AlignVCenter, m_state.total);

    if (m_state.isToday && !m_state.isSelected) {
        // A short accent underline marks today even where colour is hard to tell apart.
        p.setOpacity(1.0);
        p.setPen(Qt::NoPen);
        p.setBrush(palette.accent);
        // The underline is 14 px wide and centred, running from 4.5 px to 2 px above the bottom
        // edge.
        p.drawRoundedRect(QRectF(width() / 2.0 - 7, height() - 4.5, 14, 2.5), 1.25, 1.25);
    }
}

} // namespace dorvik
