/*
 * A date edit with a drawn chevron in place of the style's arrow: the style sheet keeps an empty
 * drop-down area at the right, and paintEvent paints the chevron over that area after the base
 * paint. The calendar popup is given its settings once, at the first mouse press.
 */
#include "ui/tracking/widgets/DateField.h"

#include "ui/common/widgets/ThemePalette.h"
#include "ui/tracking/widgets/ComposerGlyphs.h"

#include <QCalendarWidget>
#include <QEvent>
#include <QPainter>

namespace dorvik {
namespace {
// Used both for the drop-down width in the style sheet and for the chevron position in paintEvent,
// so the two stay aligned.
constexpr int arrowWidth = 18;
} // namespace

DateField::DateField(const QString& displayFormat, QWidget* parent)
    : QDateEdit(parent)
{
    setDisplayFormat(displayFormat);
    setCalendarPopup(true);
    setAccessibleName(tr("Date"));
    setToolTip(tr("Date"));
    applyTheme();
}

void DateField::mousePressEvent(QMouseEvent* event)
{
    // Runs before the base handler, which opens the popup, so the calendar has its settings the
    // first time it shows.
    prepareCalendar();
    QDateEdit::mousePressEvent(event);
}

void DateField::prepareCalendar()
{
    if (m_calendarReady)
        return;
    m_calendarReady = true;
    if (QCalendarWidget* calendar = calendarWidget()) {
        calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
        calendar->setFirstDayOfWeek(Qt::Monday);
    }
}

void DateField::changeEvent(QEvent* event)
{
    QDateEdit::changeEvent(event);
    // The chevron colour comes from the window palette, so a palette change needs a repaint.
    if (event->type() == QEvent::PaletteChange)
        update();
}

void DateField::applyTheme()
{
    // The drop-down keeps its place (clicking it opens the calendar) but draws nothing itself.
    setStyleSheet(
        QStringLiteral("QDateEdit { padding: 6px 4px 6px 8px; }"
                       "QDateEdit::drop-down { border: none; width: %1px; subcontrol-position: center right; }"
                       "QDateEdit::down-arrow { image: none; width: 0; height: 0; }")
            .arg(arrowWidth));
}

void DateField::paintEvent(QPaintEvent* event)
{
    QDateEdit::paintEvent(event);
    const ThemePalette& theme = ThemePalette::matching(window()->palette());
    QPainter p(this);
    // A 14-pixel square, vertically centred, starting 2 pixels left of the drop-down area.
    const QRectF box(width() - arrowWidth - 2, (height() - 14) / 2.0, 14, 14);
    composer_glyphs::paint(
        p, composer_glyphs::Glyph::ChevronDown, box, isEnabled() ? theme.mutedText : theme.subtleText);
}

} // namespace dorvik
