/*
 * Paints the picker's rows according to the kind that the model reports, and computes the star
 * rectangle that painting, tooltips and mouse handling share. A left-button release on a star
 * emits starClicked and sets a flag that the panel reads through takeStarClick. Presses, releases
 * and double clicks on a star are all reported as handled. paint reserves the right side first
 * (star, expand marker, billable mark), then draws the left markers, and then fits the text into
 * what is left between them.
 */
#include "ui/tracking/widgets/ProjectTaskPickerDelegate.h"

#include "ui/common/widgets/ThemePalette.h"
#include "ui/tracking/widgets/ComposerGlyphs.h"
#include "ui/tracking/widgets/ProjectTaskPickerModel.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWidget>

namespace dorvik {
namespace {

using Kind = ProjectTaskPickerModel::Kind;
using composer_glyphs::Glyph;

constexpr int sidePadding = 8;
constexpr int markerWidth = 16;
constexpr int dotSize = 8;
constexpr int starSize = 26;
// 8 + 16 + 8 + 8 = 40: task text lines up with a project's name, which starts after the padding,
// the chevron slot, the dot and its gap.
constexpr int taskIndent = sidePadding + markerWidth + dotSize + 8;

// An empty or invalid hex colour falls back to the theme's subtle text colour.
QColor projectColor(const QString& hex, const ThemePalette& theme)
{
    const QColor c(hex);
    return hex.isEmpty() || !c.isValid() ? theme.subtleText : c;
}

} // namespace

ProjectTaskPickerDelegate::ProjectTaskPickerDelegate(ProjectTaskPickerModel& model, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
{
}

// Width 0 leaves the width to the view. Example with a 16 px line: heading 26, empty 40, task and
// no-task max(28, 28) = 28, project and favourite max(32, 30) = 32, separator always 9.
QSize ProjectTaskPickerDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int line = option.fontMetrics.height();
    switch (m_model.rowAt(index.row()).kind) {
    case Kind::Heading:
        return { 0, line + 10 };
    case Kind::Separator:
        return { 0, 9 };
    case Kind::Empty:
        return { 0, line + 24 };
    case Kind::NoTask:
    case Kind::Task:
        return { 0, std::max(28, line + 12) };
    default:
        return { 0, std::max(32, line + 14) };
    }
}

// Only project and task rows get a star rectangle; a favourite shows its star on the left as a
// plain mark. The +4 lets the 26 px box reach into the side padding. For a row whose right() is
// 299, left = 299 - 8 - 26 + 4 = 269.
QRect ProjectTaskPickerDelegate::starRect(const QRect& rowRect, const QModelIndex& index) const
{
    const Kind kind = m_model.rowAt(index.row()).kind;
    if (kind != Kind::Project && kind != Kind::Task)
        return {};
    return QRect(
        rowRect.right() - sidePadding - starSize + 4, rowRect.center().y() - starSize / 2 + 1, starSize, starSize);
}

bool ProjectTaskPickerDelegate::helpEvent(
    QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    // Any other help event, or a tooltip away from the star, hides a shown tooltip and is left to
    // the view.
    if (event->type() == QEvent::ToolTip && starRect(option.rect, index).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), tr("Pin to favorites"), view);
        return true;
    }
    QToolTip::hideText();
    return false;
}

bool ProjectTaskPickerDelegate::editorEvent(
    QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease
        || event->type() == QEvent::MouseButtonDblClick) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Only the release emits; a press and a double click on the star are consumed as well, so
        // all three count as handled.
        if (mouse->button() == Qt::LeftButton && starRect(option.rect, index).contains(mouse->position().toPoint())) {
            if (event->type() == QEvent::MouseButtonRelease) {
                // Set before emitting so that the panel can drop the view's own click for this
                // same release.
                m_starClick = true;
                Q_EMIT starClicked(index);
            }
            return true;
        }
    }
    // Not the base class's handling: it would take a press in its check box's place, but the row's
    // check state is the star's, which has a place of its own.
    Q_UNUSED(model);
    return false;
}

void ProjectTaskPickerDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ProjectTaskPickerModel::Row& row = m_model.rowAt(index.row());
    // The view itself has a transparent background; the panel's window carries the theme.
    const ThemePalette& theme
        = ThemePalette::matching(option.widget ? option.widget->window()->palette() : option.palette);
    const QRect r = option.rect;
    const bool hovered = option.state & QStyle::State_MouseOver;
    // A row counts as current when it has focus or is selected.
    const bool current = (option.state & QStyle::State_HasFocus) || (option.state & QStyle::State_Selected);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);

    if (row.kind == Kind::Separator) {
        p->setPen(QPen(theme.border, 1));
        p->drawLine(QPointF(r.left() + sidePadding, r.center().y() + 0.5),
            QPointF(r.right() - sidePadding, r.center().y() + 0.5));
        p->restore();
        return;
    }
    if (row.kind == Kind::Heading) {
        QFont f = option.font;
        f.setPointSizeF(f.pointSizeF() * 0.85);
        f.setWeight(QFont::DemiBold);
        p->setFont(f);
        p->setPen(theme.mutedText);
        p->drawText(r.adjusted(sidePadding + 2, 0, -sidePadding, 0), Qt::AlignLeft | Qt::AlignVCenter, row.name);
        p->restore();
        return;
    }
    if (row.kind == Kind::Empty) {
        p->setPen(theme.mutedText);
        p->drawText(r, Qt::AlignCenter, row.name);
        p->restore();
        return;
    }

    // Hover takes precedence. A current row that is not hovered uses the selection colour, or on
    // dark themes the hover colour lightened by 15%.
    if (hovered || current) {
        p->setPen(Qt::NoPen);
        p->setBrush(current && !hovered ? theme.selection : theme.hover);
        if (current && !hovered && theme.isDark)
            p->setBrush(theme.hover.lighter(115));
        p->drawRoundedRect(QRectF(r).adjusted(2, 1, -2, -1), 6, 6);
    }

    const QColor dot = projectColor(row.projectHex, theme);
    int x = r.left() + sidePadding;
    int right = r.right() - sidePadding;
    const int cy = r.center().y();
    QFont font = option.font;

    // Right side first: star, billable mark, expand marker of a favourite.
    const QRect star = starRect(r, index);
    if (!star.isEmpty()) {
        // The 6 px inset draws a 14 px glyph inside the 26 px box. An unpinned star appears only
        // on hover, but its space is reserved either way.
        if (row.favorite)
            composer_glyphs::paint(*p, Glyph::StarFilled, QRectF(star).adjusted(6, 6, -6, -6), theme.favorite);
        else if (hovered)
            composer_glyphs::paint(*p, Glyph::StarOutline, QRectF(star).adjusted(6, 6, -6, -6), theme.mutedText);
        right = star.left() - 2;
    }
    // A project favourite with tasks puts its expand marker on the right, since its left already
    // holds the star mark.
    if (row.kind == Kind::Favorite && row.hasTasks && !row.taskId) {
        const QRectF marker(right - markerWidth, cy - markerWidth / 2.0, markerWidth, markerWidth);
        composer_glyphs::paint(*p, row.expanded ? Glyph::ChevronDown : Glyph::ChevronRight, marker, theme.mutedText);
        right -= markerWidth + 4;
    }
    // The billable mark takes 14 px plus a 6 px gap.
    if (row.billable) {
        const QRectF mark(right - 14, cy - 7, 14, 14);
        composer_glyphs::paint(*p, Glyph::Billable, mark, theme.success);
        right -= 14 + 6;
    }

    // Left markers. A project reserves the chevron slot even without tasks, so the dots of all
    // projects line up.
    switch (row.kind) {
    case Kind::Favorite: {
        composer_glyphs::paint(*p, Glyph::StarFilled, QRectF(x, cy - 7, 14, 14), theme.favorite);
        x += markerWidth + 2;
        p->setPen(Qt::NoPen);
        p->setBrush(dot);
        p->drawEllipse(QRectF(x, cy - dotSize / 2.0, dotSize, dotSize));
        x += dotSize + 8;
        break;
    }
    case Kind::Project: {
        if (row.hasTasks)
            composer_glyphs::paint(*p, row.expanded ? Glyph::ChevronDown : Glyph::ChevronRight,
                QRectF(x, cy - markerWidth / 2.0, markerWidth, markerWidth), theme.mutedText);
        x += markerWidth;
        p->setPen(Qt::NoPen);
        p->setBrush(dot);
        p->drawEllipse(QRectF(x, cy - dotSize / 2.0, dotSize, dotSize));
        x += dotSize + 8;
        break;
    }
    case Kind::NoTask:
    case Kind::Task:
        x = r.left() + taskIndent;
        break;
    default:
        break;
    }

    // Clamped to 0 when the right-side marks reach past the left markers.
    const QRect textRect(x, r.top(), std::max(0, right - x), r.height());
    QString first = row.name;
    QString second;
    // A second part follows the name for a task favourite (its task) and for a project with a
    // client.
    if ((row.kind == Kind::Favorite && row.taskId) || (row.kind == Kind::Project && !row.detail.isEmpty()))
        second = QStringLiteral(" · ") + row.detail;

    QFont firstFont = font;
    if (row.kind == Kind::Project || row.kind == Kind::Favorite)
        firstFont.setWeight(QFont::Medium);
    QColor firstColor = theme.text;
    if (row.kind == Kind::NoTask) {
        firstFont.setItalic(true);
        firstColor = theme.mutedText;
    }
    const QFontMetrics fm1(firstFont);
    const QFontMetrics fm2(font);
    // The name is limited to the text width and elided to it. The second part gets only what
    // remains: with a 200 px text rect and a name 150 px wide, it gets 50 px and is elided to fit.
    const int firstWidth = std::min(fm1.horizontalAdvance(first), textRect.width());
    p->setFont(firstFont);
    p->setPen(firstColor);
    p->drawText(QRect(textRect.left(), textRect.top(), firstWidth, textRect.height()), Qt::AlignLeft | Qt::AlignVCenter,
        fm1.elidedText(first, Qt::ElideRight, textRect.width()));
    if (!second.isEmpty() && firstWidth < textRect.width()) {
        const QRect rest(
            textRect.left() + firstWidth, textRect.top(), textRect.width() - firstWidth, textRect.height());
        p->setFont(font);
        // A task favourite names its task in the normal colour; a client is secondary.
        p->setPen(row.kind == Kind::Favorite ? theme.text : theme.mutedText);
        p->drawText(rest, Qt::AlignLeft | Qt::AlignVCenter, fm2.elidedText(second, Qt::ElideRight, rest.width()));
    }
    p->restore();
}

} // namespace dorvik
