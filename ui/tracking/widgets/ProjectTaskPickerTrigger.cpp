/*
 * Paints the picker's trigger button by hand and runs its clear control. setShown stores what to
 * show, shows or hides the clear control, and sets the accessible name and tooltip. paintEvent
 * then draws either the folder placeholder or a colour dot, the project name in medium weight and
 * the task after a dot, eliding text to leave room for the clear control. The clear control is a
 * child tool button kept at the right edge by resizeEvent; its icon is recoloured on palette
 * changes and its click is passed on as clearClicked.
 */
#include "ui/tracking/widgets/ProjectTaskPickerTrigger.h"

#include "ui/common/widgets/ThemePalette.h"
#include "ui/tracking/widgets/ComposerGlyphs.h"

#include <QEvent>
#include <QPainter>
#include <QToolButton>

namespace dorvik {
namespace {
// Side of the square clear button, in pixels.
constexpr int clearSize = 22;
// Inner margin at both ends of the box; the clear button's space is reserved on top of it.
constexpr int padding = 10;
} // namespace

ProjectTaskPickerTrigger::ProjectTaskPickerTrigger(QWidget* parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("projectPickerTrigger"));
    // StrongFocus lets both Tab and a click give the trigger focus, which paintEvent shows as an
    // accent border.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(tr("Select project"));

    m_clear = new QToolButton(this);
    m_clear->setObjectName(QStringLiteral("projectPickerClear"));
    m_clear->setToolTip(tr("Clear project"));
    m_clear->setAccessibleName(tr("Clear project"));
    m_clear->setFocusPolicy(Qt::StrongFocus);
    // This overrides the pointing-hand cursor the child would otherwise take from the trigger.
    m_clear->setCursor(Qt::ArrowCursor);
    m_clear->setFixedSize(clearSize, clearSize);
    m_clear->setIconSize(QSize(12, 12));
    m_clear->hide();
    connect(m_clear, &QToolButton::clicked, this, &ProjectTaskPickerTrigger::clearClicked);
    // The icon is set once here; later, only a palette change redraws it.
    updateClearButton();
}

void ProjectTaskPickerTrigger::setShown(std::optional<Shown> shown)
{
    m_shown = std::move(shown);
    // Clearing is offered only while something is shown.
    m_clear->setVisible(m_shown.has_value());
    QString name = tr("Select project");
    if (m_shown)
        name = m_shown->taskName.isEmpty() ? m_shown->projectName
                                           : m_shown->projectName + QStringLiteral(" · ") + m_shown->taskName;
    setAccessibleName(name);
    // The tooltip holds the full text, since the painted text may be cut short; with nothing shown
    // there is no tooltip.
    setToolTip(m_shown ? name : QString());
    update();
}

QSize ProjectTaskPickerTrigger::sizeHint() const
{
    // The height is at least 34 px; a font 20 px high gives 36.
    return { 200, std::max(34, fontMetrics().height() + 16) };
}

QSize ProjectTaskPickerTrigger::minimumSizeHint() const
{
    return { 80, sizeHint().height() };
}

void ProjectTaskPickerTrigger::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    // At 200×34 the button sits at (172, 6), 6 px in from the right edge and centred vertically.
    m_clear->move(width() - clearSize - 6, (height() - clearSize) / 2);
}

void ProjectTaskPickerTrigger::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        updateClearButton();
}

void ProjectTaskPickerTrigger::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    // The fill depends on underMouse, so entering and leaving only repaint.
    update();
}

void ProjectTaskPickerTrigger::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    update();
}

void ProjectTaskPickerTrigger::updateClearButton()
{
    const ThemePalette& theme = ThemePalette::matching(palette());
    m_clear->setIcon(composer_glyphs::icon(composer_glyphs::Glyph::Cross, theme.mutedText, 12));
}

void ProjectTaskPickerTrigger::paintEvent(QPaintEvent*)
{
    const ThemePalette& theme = ThemePalette::matching(palette());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px pen on pixel centres, so the rounded border is not
    // blurred.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(hasFocus() ? theme.accent : theme.borderStrong, 1));
    p.setBrush(underMouse() || isDown() ? theme.hover : theme.surface);
    // A disabled trigger takes the window colour whatever the hover or press state.
    if (!isEnabled())
        p.setBrush(theme.window);
    p.drawRoundedRect(box, 8, 8);

    int x = padding;
    const int cy = height() / 2;
    // While something is shown, the clear button plus 2 px is reserved: width 200 gives right =
    // 200 − 10 − 24 = 166.
    const int right = width() - padding - (m_shown ? clearSize + 2 : 0);
    if (!m_shown) {
        composer_glyphs::paint(p, composer_glyphs::Glyph::Folder, QRectF(x, cy - 8, 16, 16), theme.mutedText);
        x += 16 + 8;
        p.setPen(theme.mutedText);
        p.drawText(QRect(x, 0, right - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
            fontMetrics().elidedText(tr("Select project"), Qt::ElideRight, right - x));
        return;
    }
    const QColor hex(m_shown->projectHex);
    // An empty or unparsable hex draws the dot in subtleText and the name in the text colour.
    const bool colored = !m_shown->projectHex.isEmpty() && hex.isValid();
    p.setPen(Qt::NoPen);
    p.setBrush(colored ? hex : theme.subtleText);
    p.drawEllipse(QRectF(x, cy - 4.5, 9, 9));
    x += 9 + 8;

    QFont nameFont = font();
    nameFont.setWeight(QFont::Medium);
    const QFontMetrics nameMetrics(nameFont);
    // This is clamped at zero so a very narrow trigger draws nothing rather than a negative width.
    const int avail = std::max(0, right - x);
    const QString name = nameMetrics.elidedText(m_shown->projectName, Qt::ElideRight, avail);
    const int nameWidth = std::min(nameMetrics.horizontalAdvance(name), avail);
    p.setFont(nameFont);
    // A project colour that would vanish on this background falls back to the text colour.
    QColor nameColor = colored ? hex : theme.text;
    // Lightness is 0–255: a project colour at 230 on a surface at 245 differs by 15 and falls back
    // to the text colour.
    if (colored && std::abs(hex.lightness() - theme.surface.lightness()) < 60)
        nameColor = theme.text;
    p.setPen(nameColor);
    p.drawText(QRect(x, 0, nameWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, name);
    // When the name is elided it fills avail, so the task is drawn only when the whole name fit
    // with room left.
    if (!m_shown->taskName.isEmpty() && nameWidth < avail) {
        p.setFont(font());
        p.setPen(theme.mutedText);
        // The task starts right after the name, so it sits beside the name without a gap.
        const int tx = x + nameWidth;
        p.drawText(QRect(tx, 0, right - tx, height()), Qt::AlignLeft | Qt::AlignVCenter,
            fontMetrics().elidedText(QStringLiteral(" · ") + m_shown->taskName, Qt::ElideRight, right - tx));
    }
}

} // namespace dorvik
