/*
 * Paints the rows of an EntryListModel and answers where the pointer is on them. A heading is a
 * bar with the day label on the left and the total on the right. An entry is a card with a colour
 * dot, a description line, a project line with tag chips, an optional padlock, and a right column
 * with the duration and times, or the continue and delete buttons while hovered. ensureLayout()
 * caches the width-dependent texts and chip count in each row's Layout. geometry() then derives
 * every rectangle from the row rect and that cache. paint(), hitTest(), partRect() and helpEvent()
 * all go through these two steps, so the clickable areas match what is drawn. setBaseFont()
 * derives every font and empties the caches. setHover() records the row and part under the pointer
 * for the next paint.
 */
#include "ui/tracking/widgets/EntryRowDelegate.h"

#include "ui/common/widgets/ThemePalette.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace dorvik {

namespace {

constexpr int rowMarginX = 6;
constexpr int rowMarginY = 3;
constexpr int padding = 12;
constexpr int dotSize = 8;
constexpr int dotGap = 10;
constexpr int lockSize = 14;
constexpr int actionSize = 28;
constexpr int actionGap = 4;
constexpr int lineGap = 4;
constexpr int chipPadding = 6;
constexpr int chipGap = 4;
// The tooltip's width in pixels, borders included; descriptionToolTip() wraps text at this width
// minus tooltipChrome, which is 240 px.
constexpr int tooltipWidth = 280;
// What the tip adds around its text: the style sheet's padding and border and the label's margin.
constexpr int tooltipChrome = 40;

// The same text the model adds to a locked entry's accessible text, so the tooltip and screen
// readers say the same thing.
QString lockText()
{
    return QObject::tr("Locked — this entry can't be edited");
}

} // namespace

// QFontMetrics has no default constructor, so the members start from a default QFont and
// setBaseFont() replaces them at once.
EntryRowDelegate::EntryRowDelegate(const EntryListModel& model, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
    , m_fm(QFont())
    , m_smallFm(QFont())
    , m_durationFm(QFont())
    , m_chipFm(QFont())
    , m_headingFm(QFont())
{
    setBaseFont(QFont());
}

// Every other font is derived from `font`. With a 10 pt base, the small font is 8.8 pt, and the
// chip and heading fonts are 8 pt. The metrics are rebuilt from the new fonts right after.
void EntryRowDelegate::setBaseFont(const QFont& font)
{
    m_font = font;
    m_italicFont = font;
    m_italicFont.setItalic(true);
    m_smallFont = font;
    m_smallFont.setPointSizeF(font.pointSizeF() * 0.88);
    m_durationFont = font;
    m_durationFont.setWeight(QFont::DemiBold);
    m_chipFont = font;
    m_chipFont.setPointSizeF(font.pointSizeF() * 0.8);
    m_chipFont.setWeight(QFont::Medium);
    m_headingFont = font;
    m_headingFont.setPointSizeF(font.pointSizeF() * 0.8);
    m_headingFont.setWeight(QFont::DemiBold);
    m_headingFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    m_fm = QFontMetrics(m_font);
    m_smallFm = QFontMetrics(m_smallFont);
    m_durationFm = QFontMetrics(m_durationFont);
    m_chipFm = QFontMetrics(m_chipFont);
    m_headingFm = QFontMetrics(m_headingFont);
    // Shaping a text loads the font engines it needs, fallbacks for missing characters included: done
    // here once, it does not stall the first frame that scrolls such a text into view. The italic face
    // waits for the first entry without a description: many weeks have none, and a face loaded is a
    // font file mapped and its caches kept for the rest of the run (about 0.3 MB).
    static const QString sample = QStringLiteral("0123456789:–·…×+ AaBbMmPpWwy — No description No project");
    for (const QFontMetrics* fm : { &m_fm, &m_smallFm, &m_durationFm, &m_chipFm, &m_headingFm })
        (void)fm->horizontalAdvance(sample);
    // Cached layouts hold widths measured with the old metrics, so every row must be measured
    // again.
    m_model.clearLayouts();
}

// Only records the state. Nothing is repainted here, so the view must update the affected rows
// itself.
void EntryRowDelegate::setHover(int row, Hit hit)
{
    m_hoverRow = row;
    m_hoverHit = hit;
}

QSize EntryRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // KindRole is read without preparing the row's texts, so sizing every row stays cheap. The
    // height is fixed per kind.
    const bool heading = index.data(EntryListModel::KindRole).toInt() == int(EntryListModel::Kind::Heading);
    return { option.rect.width(), heading ? headingHeight : entryHeight };
}

// The result is cached per width in `row.layout`, so repeated paints and hit tests at the same
// width reuse it. It must run before geometry(), which reads `layout.rightWidth`.
void EntryRowDelegate::ensureLayout(const EntryListModel::Row& row, int width) const
{
    EntryListModel::Layout& layout = row.layout;
    if (layout.width == width)
        return;
    layout.width = width;
    // The right column is as wide as the widest of the duration, the times and the hover buttons.
    // Two buttons take 28 + 4 + 28 = 60 px and one takes 28 px, so the duration does not jump when
    // the buttons replace it.
    const int actions = row.editable ? 2 * actionSize + actionGap : actionSize;
    layout.rightWidth = std::max({ m_durationFm.horizontalAdvance(row.duration),
        row.times.isEmpty() ? 0 : m_smallFm.horizontalAdvance(row.times), actions });

    // Only the width of the text column matters here, so any rect of the right width works.
    // rightWidth is already set above because geometry() depends on it.
    const Geometry g = geometry(QRect(0, 0, width, entryHeight), row);
    const int available = std::max(0, g.text.width());
    // elidedText() may cut a text that measures exactly the width, so only a text too wide is cut.
    const auto fit = [](const QFontMetrics& fm, const QString& text, int w) {
        return fm.horizontalAdvance(text) <= w ? text : fm.elidedText(text, Qt::ElideRight, w);
    };
    layout.description = row.description.isEmpty() ? QString() : fit(m_fm, row.description, available);
    // Marks whether the description was cut. A blank description also counts as cut, since its
    // empty layout text differs from nothing only when the description has text.
    layout.descriptionElided = layout.description != row.description;

    // The project line keeps its width while one chip still fits beside it, and at least half the
    // width; chips follow while they fit, then a "+n" chip counts the rest.
    const auto chipWidth
        = [this](const QString& name) { return chipGap + m_chipFm.horizontalAdvance(name) + 2 * chipPadding; };
    const int projectNatural = m_smallFm.horizontalAdvance(row.projectLine);
    const int firstChip = row.chips.isEmpty() ? 0 : chipWidth(row.chips.first().name);
    // With 300 px available, a first chip of 60 px and a project line of 280 px, the limit is
    // max(150, 240) = 240 and the line is cut to 240 px. A 100 px line keeps its 100 px.
    const int projectWidth = std::min(projectNatural, std::max(available / 2, available - firstChip));
    layout.projectLine = fit(m_smallFm, row.projectLine, projectWidth);
    int x = m_smallFm.horizontalAdvance(layout.projectLine);
    layout.visibleChips = 0;
    for (qsizetype i = 0; i < row.chips.size(); ++i) {
        const int w = chipWidth(row.chips[i].name);
        const bool last = i == row.chips.size() - 1;
        // Each chip but the last must leave room for a "+n" chip counting the ones after it. With
        // 200 px available, x = 120 and two 40 px chips, the first chip shows when 120 + 40 +
        // width("+1") fits. The last chip shows when 160 + 40 ≤ 200.
        const int reserve = last ? 0 : chipWidth(QStringLiteral("+%1").arg(row.chips.size() - i - 1));
        if (x + w + reserve > available && !(last && x + w <= available))
            break;
        x += w;
        ++layout.visibleChips;
    }
}

// The row rect is inset by 6 px horizontally and 3 px vertically to make the card, and the content
// sits 12 px inside the card on each side.
EntryRowDelegate::Geometry EntryRowDelegate::geometry(const QRect& rect, const EntryListModel::Row& row) const
{
    Geometry g;
    const QRect inner = rect.adjusted(rowMarginX, rowMarginY, -rowMarginX, -rowMarginY);
    const int left = inner.left() + padding;
    const int right = inner.right() - padding;
    const int chipHeight = m_chipFm.height() + 2;
    const int content = m_fm.height() + lineGap + std::max(m_smallFm.height(), chipHeight);
    // The two lines are centred vertically as one block. The second line is as tall as the taller
    // of the small text and a chip.
    g.firstLineTop = rect.top() + (rect.height() - content) / 2;
    g.secondLineTop = g.firstLineTop + m_fm.height() + lineGap;
    g.dot = QRect(left, g.firstLineTop + (m_fm.height() - dotSize) / 2, dotSize, dotSize);

    const int rightWidth = row.layout.rightWidth;
    // QRect::right() is left + width - 1, so the +1 makes the column end exactly at `right`.
    g.right = QRect(right - rightWidth + 1, g.firstLineTop, rightWidth, content);
    int textRight = g.right.left() - padding;
    // A locked entry puts the padlock 12 px left of the right column and ends the text 6 px before
    // the lock. An editable entry leaves `lock` as a null rect, and callers test that with
    // isEmpty().
    if (!row.editable) {
        g.lock = QRect(
            g.right.left() - padding - lockSize, g.firstLineTop + (m_fm.height() - lockSize) / 2, lockSize, lockSize);
        textRight = g.lock.left() - 6;
    }
    const int textLeft = g.dot.right() + 1 + dotGap;
    g.text = QRect(textLeft, g.firstLineTop, std::max(0, textRight - textLeft), content);

    // The buttons are centred in the whole row and overlap the right column. An editable row has
    // delete at the far right and continue 32 px further left; a locked row has only continue, and
    // `deleteButton` stays empty.
    const int actionTop = rect.top() + (rect.height() - actionSize) / 2;
    if (row.editable) {
        g.deleteButton = QRect(right - actionSize + 1, actionTop, actionSize, actionSize);
        g.continueButton = g.deleteButton.translated(-(actionSize + actionGap), 0);
    } else {
        g.continueButton = QRect(right - actionSize + 1, actionTop, actionSize, actionSize);
    }
    return g;
}

void EntryRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // row() makes the texts on first use, so a row painted for the first time is prepared here.
    const EntryListModel::Row& row = m_model.row(index.row());
    if (row.kind == EntryListModel::Kind::Heading) {
        paintHeading(painter, option.rect, row, ThemePalette::matching(option.palette));
        return;
    }
    paintEntry(painter, option, row, index.row());
}

void EntryRowDelegate::paintHeading(
    QPainter* painter, const QRect& rect, const EntryListModel::Row& row, const ThemePalette& palette) const
{
    painter->save();
    painter->fillRect(rect, palette.window);
    // The texts sit 2 px above the bottom of the heading, aligned with the card content below.
    const QRect text = rect.adjusted(rowMarginX + padding, 0, -(rowMarginX + padding), -2);
    painter->setFont(m_headingFont);
    painter->setPen(palette.mutedText);
    painter->drawText(text, Qt::AlignLeft | Qt::AlignBottom, row.label);
    painter->drawText(text, Qt::AlignRight | Qt::AlignBottom, row.total);
    painter->restore();
}

void EntryRowDelegate::paintEntry(
    QPainter* painter, const QStyleOptionViewItem& option, const EntryListModel::Row& row, int rowIndex) const
{
    const ThemePalette& palette = ThemePalette::matching(option.palette);
    // The layout is made before geometry(), because geometry() reads the cached right-column
    // width.
    ensureLayout(row, option.rect.width());
    const Geometry g = geometry(option.rect, row);
    const bool hovered = rowIndex == m_hoverRow;
    // The focus ring needs both the item's focus state and real keyboard focus on the view, so the
    // current row shows no ring once the list loses focus.
    const bool focused = (option.state & QStyle::State_HasFocus) && option.widget && option.widget->hasFocus();

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(option.rect.adjusted(rowMarginX, rowMarginY, -rowMarginX, -rowMarginY));
    // Hover fills the card with the hover colour. Focus alone uses the surface colour with a 1.2
    // px accent outline. The 0.5 px inset keeps the stroke on whole pixels.
    if (hovered || focused) {
        painter->setPen(focused ? QPen(palette.accent, 1.2) : Qt::NoPen);
        painter->setBrush(hovered ? palette.hover : palette.surface);
        painter->drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }

    painter->setPen(Qt::NoPen);
    // An entry with no usable project colour gets a subtle grey dot.
    painter->setBrush(row.dot.isValid() ? row.dot : palette.subtleText);
    painter->drawEllipse(QRectF(g.dot));

    // First line: the description.
    const QRect first(g.text.left(), g.firstLineTop, g.text.width(), m_fm.height());
    if (row.description.isEmpty()) {
        painter->setFont(m_italicFont);
        painter->setPen(palette.mutedText);
        // The italic metrics are built here and not in setBaseFont(), so the italic face is loaded
        // only when a row with no description is painted.
        painter->drawText(first, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(m_italicFont).elidedText(tr("No description"), Qt::ElideRight, first.width()));
    } else {
        painter->setFont(m_font);
        painter->setPen(palette.text);
        painter->drawText(first, Qt::AlignLeft | Qt::AlignVCenter, row.layout.description);
    }

    // Second line: project · task, then the tag chips.
    const QRect second(
        g.text.left(), g.secondLineTop, g.text.width(), std::max(m_smallFm.height(), m_chipFm.height() + 2));
    painter->setFont(m_smallFont);
    painter->setPen(palette.mutedText);
    painter->drawText(second, Qt::AlignLeft | Qt::AlignVCenter, row.layout.projectLine);
    int x = second.left() + m_smallFm.horizontalAdvance(row.layout.projectLine);
    painter->setFont(m_chipFont);
    for (int i = 0; i < row.layout.visibleChips; ++i) {
        const EntryListModel::Chip& chip = row.chips[i];
        x += chipGap;
        const int w = m_chipFm.horizontalAdvance(chip.name) + 2 * chipPadding;
        const QRectF pill(x, second.center().y() - (m_chipFm.height() + 2) / 2.0, w, m_chipFm.height() + 2);
        painter->setPen(Qt::NoPen);
        painter->setBrush(chip.color.isValid() ? EntryListModel::chipBackground(chip.color) : palette.hover);
        painter->drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        painter->setPen(chip.color.isValid() ? chip.color : palette.mutedText);
        painter->drawText(pill, Qt::AlignCenter, chip.name);
        x += w;
    }
    // The "+n" chip counts the chips the layout hid. It is drawn only when it still fits before
    // the end of the text column.
    if (row.layout.visibleChips < row.chips.size()) {
        const QString more = QStringLiteral("+%1").arg(row.chips.size() - row.layout.visibleChips);
        const int w = m_chipFm.horizontalAdvance(more) + 2 * chipPadding;
        if (x + chipGap + w <= second.right() + 1) {
            const QRectF pill(
                x + chipGap, second.center().y() - (m_chipFm.height() + 2) / 2.0, w, m_chipFm.height() + 2);
            painter->setPen(Qt::NoPen);
            painter->setBrush(palette.hover);
            painter->drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
            painter->setPen(palette.mutedText);
            painter->drawText(pill, Qt::AlignCenter, more);
        }
    }

    if (!g.lock.isEmpty()) {
        // A padlock: a shackle over a rounded body.
        const QRectF lock = QRectF(g.lock);
        painter->setPen(QPen(palette.mutedText, 1.5));
        painter->setBrush(Qt::NoBrush);
        const QRectF shackle(
            lock.left() + lock.width() * 0.28, lock.top() + 0.75, lock.width() * 0.44, lock.height() * 0.6);
        // Qt arc angles are in sixteenths of a degree, so 180 * 16 draws the upper half of the
        // shackle.
        painter->drawArc(shackle, 0, 180 * 16);
        painter->drawLine(
            QPointF(shackle.left(), shackle.center().y()), QPointF(shackle.left(), lock.top() + lock.height() * 0.48));
        painter->drawLine(QPointF(shackle.right(), shackle.center().y()),
            QPointF(shackle.right(), lock.top() + lock.height() * 0.48));
        painter->setPen(Qt::NoPen);
        painter->setBrush(palette.mutedText);
        painter->drawRoundedRect(
            QRectF(lock.left() + 1.5, lock.top() + lock.height() * 0.45, lock.width() - 3, lock.height() * 0.55), 2, 2);
    }

    // The buttons replace the duration and times while the pointer is over the row.
    if (hovered) {
        paintAction(painter, g.continueButton, Hit::Continue, m_hoverHit == Hit::Continue, palette);
        if (!g.deleteButton.isEmpty())
            paintAction(painter, g.deleteButton, Hit::Delete, m_hoverHit == Hit::Delete, palette);
    } else {
        painter->setFont(m_durationFont);
        painter->setPen(palette.text);
        const QRect durationRect(g.right.left(), g.firstLineTop, g.right.width(), m_fm.height());
        painter->drawText(durationRect, Qt::AlignRight | Qt::AlignVCenter, row.duration);
        if (!row.times.isEmpty()) {
            painter->setFont(m_smallFont);
            painter->setPen(palette.mutedText);
            painter->drawText(QRect(g.right.left(), second.top(), g.right.width(), second.height()),
                Qt::AlignRight | Qt::AlignVCenter, row.times);
        }
    }
    painter->restore();
}

void EntryRowDelegate::paintAction(
    QPainter* painter, const QRect& rect, Hit which, bool underPointer, const ThemePalette& palette) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect);
    painter->setPen(Qt::NoPen);
    // The button under the pointer gets the darker border fill. The other button keeps the surface
    // fill.
    painter->setBrush(underPointer ? palette.border : palette.surface);
    painter->drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    const QPointF c = r.center();
    if (which == Hit::Continue) {
        // A play triangle, optically centred.
        QPainterPath triangle;
        triangle.moveTo(c.x() - 3.5, c.y() - 5.5);
        triangle.lineTo(c.x() + 5.5, c.y());
        triangle.lineTo(c.x() - 3.5, c.y() + 5.5);
        triangle.closeSubpath();
        painter->setBrush(palette.accent);
        painter->drawPath(triangle);
    } else {
        // A bin: lid with a handle, a tapered body with two ribs.
        const QColor color = underPointer ? palette.danger : palette.mutedText;
        QPen pen(color, 1.4);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawLine(QPointF(c.x() - 6, c.y() - 4), QPointF(c.x() + 6, c.y() - 4));
        painter->drawLine(QPointF(c.x() - 2, c.y() - 6), QPointF(c.x() + 2, c.y() - 6));
        QPainterPath body;
        body.moveTo(c.x() - 4.5, c.y() - 4);
        body.lineTo(c.x() - 3.5, c.y() + 6);
        body.lineTo(c.x() + 3.5, c.y() + 6);
        body.lineTo(c.x() + 4.5, c.y() - 4);
        painter->drawPath(body);
        painter->drawLine(QPointF(c.x() - 1.2, c.y() - 1), QPointF(c.x() - 1.2, c.y() + 3.5));
        painter->drawLine(QPointF(c.x() + 1.2, c.y() - 1), QPointF(c.x() + 1.2, c.y() + 3.5));
    }
    painter->restore();
}

EntryRowDelegate::Hit EntryRowDelegate::hitTest(const QRect& rect, int rowIndex, const QPoint& pos) const
{
    // Invalid rows, headings and points outside the rect give None. The layout is made first
    // because both geometry() and the description width depend on it.
    if (rowIndex < 0 || rowIndex >= m_model.rowCount() || !rect.contains(pos))
        return Hit::None;
    const EntryListModel::Row& row = m_model.row(rowIndex);
    if (row.kind == EntryListModel::Kind::Heading)
        return Hit::None;
    ensureLayout(row, rect.width());
    const Geometry g = geometry(rect, row);
    // Buttons are tested before the lock and the text. They count even when the row is not
    // hovered, because the test does not look at the hover state.
    if (g.continueButton.contains(pos))
        return Hit::Continue;
    if (!g.deleteButton.isEmpty() && g.deleteButton.contains(pos))
        return Hit::Delete;
    // The 14 px lock is padded by 3 px on each side, giving a 20 px target.
    if (!g.lock.isEmpty() && g.lock.adjusted(-3, -3, 3, 3).contains(pos))
        return Hit::Lock;
    const QRect first(g.text.left(), g.firstLineTop, g.text.width(), m_fm.height());
    // Only the drawn width of the description counts. A blank description has width 0, so it never
    // yields Description.
    const int textWidth = row.description.isEmpty() ? 0 : m_fm.horizontalAdvance(row.layout.description);
    if (QRect(first.left(), first.top(), std::min(textWidth, first.width()), first.height()).contains(pos))
        return Hit::Description;
    return Hit::Row;
}

// The area a tooltip belongs to. Row and None give the whole row rect.
QRect EntryRowDelegate::partRect(const QRect& rect, int rowIndex, Hit part) const
{
    if (rowIndex < 0 || rowIndex >= m_model.rowCount())
        return {};
    const EntryListModel::Row& row = m_model.row(rowIndex);
    if (row.kind == EntryListModel::Kind::Heading)
        return {};
    ensureLayout(row, rect.width());
    const Geometry g = geometry(rect, row);
    switch (part) {
    case Hit::Continue:
        return g.continueButton;
    case Hit::Delete:
        return g.deleteButton;
    case Hit::Lock:
        return g.lock;
    case Hit::Description:
        return QRect(g.text.left(), g.firstLineTop, g.text.width(), m_fm.height());
    default:
        // A tooltip tied to the whole row stays up while the pointer stays on that row.
        return rect;
    }
}

QString EntryRowDelegate::toolTipAt(const QRect& rect, int rowIndex, const QPoint& pos) const
{
    switch (hitTest(rect, rowIndex, pos)) {
    case Hit::Continue:
        return tr("Continue this entry");
    case Hit::Delete:
        return tr("Delete entry");
    case Hit::Lock:
        return lockText();
    case Hit::Description:
        // The whole trimmed description is shown, whether or not the row cut it.
        return descriptionToolTip(m_model.row(rowIndex).description, QToolTip::font());
    default:
        return {};
    }
}

QString EntryRowDelegate::descriptionToolTip(const QString& description, const QFont& font)
{
    if (description.isEmpty())
        return {};
    // The text is escaped, so markup typed into a description is shown as text.
    const QString escaped = description.toHtmlEscaped();
    const int textWidth = tooltipWidth - tooltipChrome;
    // A description that fits in 240 px stays on one line because white-space:pre stops the rich
    // text from wrapping. A longer one goes in a 240 px wide table cell, which forces it to wrap
    // at that width.
    if (QFontMetrics(font).horizontalAdvance(description) <= textWidth)
        return QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(escaped);
    return QStringLiteral("<table width=\"%1\" cellspacing=\"0\" cellpadding=\"0\"><tr><td>%2</td></tr></table>")
        .arg(textWidth)
        .arg(escaped);
}

bool EntryRowDelegate::helpEvent(
    QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    // Only tooltip requests are handled here; every other help event goes to the base class.
    if (!event || !view || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const Hit hit = hitTest(option.rect, index.row(), event->pos());
    const QString text = toolTipAt(option.rect, index.row(), event->pos());
    // Returning true with the tip hidden keeps the base class from showing a tip of its own when
    // there is nothing to say here.
    if (text.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    QPoint at = event->globalPos();
    // QToolTip hides the tip once the pointer leaves this rect, so moving from a button to the
    // text switches or clears the tip.
    const QRect part = partRect(option.rect, index.row(), hit);
    if (hit == Hit::Description) {
        // Above the description: estimate the tip's height (text, padding and border) from the wrapped
        // text; QToolTip shows the tip 16 px below the point it is given.
        const QFontMetrics fm(QToolTip::font());
        const QRect wrapped = fm.boundingRect(
            QRect(0, 0, tooltipWidth - tooltipChrome, 10000), Qt::TextWordWrap, m_model.row(index.row()).description);
        const QPoint top = view->viewport()->mapToGlobal(QPoint(event->pos().x(), part.top()));
        // With wrapped text 34 px high, the tip is asked for at the part's top minus 34 + 20 + 16
        // + 4 = 74 px. Its bottom then ends about 4 px above the description.
        at = QPoint(top.x(), top.y() - wrapped.height() - tooltipChrome / 2 - 16 - 4);
    }
    // The other parts keep the pointer position, and Qt places the tip below it.
    QToolTip::showText(at, text, view->viewport(), part);
    return true;
}

} // namespace dorvik
