/*
 * Implements the entries list view: rows are drawn by the row delegate, and the top group's
 * heading is pinned by painting it over the viewport after the normal paint. Mouse, key and
 * context menu input become edit, delete and continue signals that carry a model row. Hover state
 * lives in the delegate; the view feeds it from mouse moves and leaves and repaints the old and
 * new hovered rows. The row and hit area recorded on press are checked again on release, so a
 * request is emitted only when press and release land on the same row and action. Around a model
 * reset, the current row, its entry id and its selection are saved when the reset begins and
 * restored when it ends.
 */
#include "ui/tracking/widgets/EntriesListView.h"

#include "ui/common/widgets/AccessibleSemantics.h"
#include "ui/common/widgets/ThemePalette.h"
#include "ui/tracking/widgets/EntryListModel.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

#include <utility>

namespace dorvik {

using Hit = EntryRowDelegate::Hit;

// The delegate is parented to the view, so the view owns it and it lives as long as the view.
EntriesListView::EntriesListView(EntryListModel& model, QWidget* parent)
    : QListView(parent)
    , m_model(model)
    , m_delegate(new EntryRowDelegate(model, this))
{
    setObjectName(QStringLiteral("entriesView"));
    setAccessibleName(tr("Time entries"));
    accessible::announceCurrentItemOnFocus(this);
    setModel(&m_model);
    setItemDelegate(m_delegate);
    // The delegate measures rows from the view's font; changeEvent keeps the two in step.
    m_delegate->setBaseFont(font());
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // With per-pixel scrolling, one arrow or wheel step moves 24 pixels.
    verticalScrollBar()->setSingleStep(24);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Entries are edited through the signals, never through in-place item editors.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::StrongFocus);
    // Mouse tracking delivers moves with no button held, which is what keeps the hover state
    // current.
    setMouseTracking(true);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Window);
    // Heights differ between headings and rows; batched layout keeps big weeks quick to show.
    setLayoutMode(QListView::Batched);
    setBatchSize(200);
    // Model indexes become invalid across a reset, so the current row, its entry id and its
    // selected state are copied out beforehand.
    connect(&m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        const QModelIndex current = currentIndex();
        m_keptRow = current.isValid() ? current.row() : -1;
        m_keptEntry = current.isValid() ? current.data(EntryListModel::EntryIdRole) : QVariant();
        m_keptSelected = current.isValid() && selectionModel()->isSelected(current);
    });
    // After the reset, press and hover refer to rows that may no longer exist, so both are
    // dropped; a release still in flight then emits nothing.
    connect(&m_model, &QAbstractItemModel::modelReset, this, [this] {
        m_pressRow = -1;
        setHover(-1, Hit::None);
        keepCurrentEntry();
    });
}

// A reload (after a save, a delete, a change from another device) keeps the keyboard's place: the
// same entry, or the entry now where a removed one was. With the focus here, readers hear it.
void EntriesListView::keepCurrentEntry()
{
    // The kept row is taken and cleared at once, so each saved place is restored at most once.
    const int kept = std::exchange(m_keptRow, -1);
    if (kept < 0 || m_model.rowCount() == 0)
        return;
    int row = -1;
    // Only entry rows are compared, and the loop does not run when no entry id was kept; that case
    // falls through to the nearest-row rule below.
    for (int r = 0; r < m_model.rowCount() && m_keptEntry.isValid(); ++r) {
        if (m_model.row(r).kind == EntryListModel::Kind::Entry
            && m_model.index(r).data(EntryListModel::EntryIdRole) == m_keptEntry) {
            row = r;
            break;
        }
    }
    if (row < 0) {
        // The entry is gone: clamp the old row to the new size and look forward, then backward.
        // Example: kept row 12 in a model now 10 rows long searches from row 9.
        const int near = std::min(kept, m_model.rowCount() - 1);
        row = m_model.entryRowFrom(near, 1);
        if (row < 0)
            row = m_model.entryRowFrom(near, -1);
    }
    if (row >= 0) {
        // The entry becomes current again, and it is selected only if it was selected before;
        // NoUpdate leaves the selection as the reset left it.
        selectionModel()->setCurrentIndex(
            m_model.index(row), m_keptSelected ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::NoUpdate);
    }
}

bool EntriesListView::isEditable(int row) const
{
    // Out-of-range rows, including -1, and headings are never editable.
    return row >= 0 && row < m_model.rowCount() && m_model.row(row).kind == EntryListModel::Kind::Entry
        && m_model.row(row).editable;
}

int EntriesListView::stickyHeadingRow() const
{
    if (m_model.rowCount() == 0)
        return -1;
    // Probing the middle of the top pixel row finds whatever row sits under the viewport's top
    // edge.
    const QModelIndex top = indexAt(QPoint(viewport()->width() / 2, 0));
    if (!top.isValid())
        return -1;
    // The top row's group heading needs pinning only while it has scrolled at least partly above
    // the viewport.
    const int heading = m_model.row(top.row()).headingRow;
    if (visualRect(m_model.index(heading)).top() >= 0)
        return -1;
    return heading;
}

int EntriesListView::rowAt(const QPoint& pos) const
{
    // The pinned heading covers the top headingHeight pixels, so positions there reach no row
    // beneath it.
    if (stickyHeadingRow() >= 0 && pos.y() < EntryRowDelegate::headingHeight)
        return -1;
    const QModelIndex index = indexAt(pos);
    return index.isValid() ? index.row() : -1;
}

void EntriesListView::paintEvent(QPaintEvent* event)
{
    // The pinned heading is painted after the list so it covers the rows scrolling under it.
    QListView::paintEvent(event);
    const int heading = stickyHeadingRow();
    if (heading < 0)
        return;
    int y = 0;
    const int next = m_model.nextHeading(heading);
    if (next >= 0) {
        // The next day's heading pushes the pinned one out.
        const int nextTop = visualRect(m_model.index(next)).top();
        // Example: with a heading height of 30 and the next heading's top at 20, y is -10, so the
        // pinned heading sits 10 pixels above the viewport and its bottom meets the next heading.
        if (nextTop < EntryRowDelegate::headingHeight)
            y = nextTop - EntryRowDelegate::headingHeight;
    }
    QPainter painter(viewport());
    m_delegate->paintHeading(&painter, QRect(0, y, viewport()->width(), EntryRowDelegate::headingHeight),
        m_model.row(heading), ThemePalette::matching(palette()));
}

void EntriesListView::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    // Scrolling moves the painted pixels; the pinned heading must be painted afresh where it was.
    viewport()->update(QRect(0, 0, viewport()->width(), EntryRowDelegate::headingHeight + std::abs(dy)));
}

bool EntriesListView::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Leave:
    case QEvent::HoverLeave:
        setHover(-1, Hit::None);
        break;
    // A tooltip asked for over the pinned heading or empty space is hidden and consumed, so no
    // tooltip shows for a row hidden beneath.
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        if (rowAt(help->pos()) < 0) {
            QToolTip::hideText();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QListView::viewportEvent(event);
}

void EntriesListView::setHover(int row, Hit hit)
{
    // The previously hovered row is repainted only while it is still in range, since the model may
    // have shrunk.
    const int old = m_delegate->hoveredRow();
    m_delegate->setHover(row, hit);
    if (old >= 0 && old < m_model.rowCount())
        viewport()->update(visualRect(m_model.index(old)));
    if (row >= 0)
        viewport()->update(visualRect(m_model.index(row)));
    // A Continue or Delete hit always shows the hand cursor; any other hit shows it only on
    // editable rows, the ones a click would edit.
    const bool pointing = hit == Hit::Continue || hit == Hit::Delete || (hit != Hit::None && isEditable(row));
    viewport()->setCursor(pointing ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void EntriesListView::updateHover(const QPoint& pos)
{
    const int row = rowAt(pos);
    const Hit hit = row >= 0 ? m_delegate->hitTest(visualRect(m_model.index(row)), row, pos) : Hit::None;
    // A position on a row but outside all its hit areas counts as no hover.
    setHover(hit == Hit::None ? -1 : row, hit);
}

void EntriesListView::mouseMoveEvent(QMouseEvent* event)
{
    updateHover(event->position().toPoint());
    event->accept();
}

void EntriesListView::leaveEvent(QEvent* event)
{
    setHover(-1, Hit::None);
    QListView::leaveEvent(event);
}

void EntriesListView::mousePressEvent(QMouseEvent* event)
{
    // Buttons other than the left are swallowed so the base class changes no selection; the
    // context menu arrives separately through contextMenuEvent.
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    const QPoint pos = event->position().toPoint();
    updateHover(pos);
    // The press row and hit area are kept for mouseReleaseEvent to compare against.
    m_pressRow = rowAt(pos);
    m_pressHit
        = m_pressRow >= 0 ? m_delegate->hitTest(visualRect(m_model.index(m_pressRow)), m_pressRow, pos) : Hit::None;
    // Only entry rows become current; pressing a heading leaves the current entry where it was.
    if (m_pressRow >= 0 && m_model.row(m_pressRow).kind == EntryListModel::Kind::Entry)
        setCurrentIndex(m_model.index(m_pressRow));
    event->accept();
}

void EntriesListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A second click is just another click; it must not start an item editor.
    mousePressEvent(event);
}

void EntriesListView::mouseReleaseEvent(QMouseEvent* event)
{
    // The press is cleared first so every return path below leaves no stale press behind.
    const int pressed = m_pressRow;
    m_pressRow = -1;
    event->accept();
    if (event->button() != Qt::LeftButton || pressed < 0)
        return;
    const QPoint pos = event->position().toPoint();
    const int row = rowAt(pos);
    // Releasing over a different row cancels the click.
    if (row != pressed)
        return;
    const Hit hit = m_delegate->hitTest(visualRect(m_model.index(row)), row, pos);
    const auto isAction = [](Hit h) { return h == Hit::Continue || h == Hit::Delete; };
    // If either end of the click touched an action, both must be the same action. Example:
    // pressing Continue and releasing on the row's body does nothing, instead of opening the
    // editor.
    if (isAction(hit) || isAction(m_pressHit)) {
        if (hit != m_pressHit)
            return;
        if (hit == Hit::Continue)
            Q_EMIT continueRequested(row);
        else if (isEditable(row))
            Q_EMIT deleteRequested(row);
        return;
    }
    // A plain click on any other hit area of an editable row opens the editor.
    if (hit != Hit::None && isEditable(row))
        Q_EMIT editRequested(row);
}

void EntriesListView::moveToEntry(int row, int step)
{
    // The search runs from the given row in the step's direction and skips headings; when it finds
    // nothing, the current row stays.
    const int target = m_model.entryRowFrom(row, step);
    if (target < 0)
        return;
    const QModelIndex index = m_model.index(target);
    setCurrentIndex(index);
    scrollTo(index);
    // Keep the row clear of the pinned heading.
    const int top = visualRect(index).top();
    // scrollTo may leave the row under the pinned heading, so the list is scrolled back by the
    // overlap. Example: with a heading height of 30 and a row top of 10, it scrolls up 20 pixels.
    if (stickyHeadingRow() >= 0 && top < EntryRowDelegate::headingHeight)
        verticalScrollBar()->setValue(verticalScrollBar()->value() - (EntryRowDelegate::headingHeight - top));
}

void EntriesListView::keyPressEvent(QKeyEvent* event)
{
    const int current = currentIndex().isValid() ? currentIndex().row() : -1;
    // The keypad flag is dropped so keypad Enter with Ctrl counts as Ctrl+Enter.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Up:
        // With no current row, Up starts at the first entry and searches downward.
        moveToEntry(current < 0 ? 0 : current - 1, current < 0 ? 1 : -1);
        break;
    case Qt::Key_Down:
        moveToEntry(current + 1, 1);
        break;
    case Qt::Key_Home:
        moveToEntry(0, 1);
        break;
    case Qt::Key_End:
        moveToEntry(m_model.rowCount() - 1, -1);
        break;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        // The base class moves a page first, and the result is then snapped to an entry in the
        // page's direction.
        QListView::keyPressEvent(event);
        const int row = currentIndex().isValid() ? currentIndex().row() : 0;
        const int step = event->key() == Qt::Key_PageUp ? -1 : 1;
        // When no entry lies from the landed row onward in that direction, the search starts one
        // row back, against the direction.
        const int target = m_model.entryRowFrom(row, step) >= 0 ? row : row - step;
        moveToEntry(target, step);
        break;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (current < 0 || m_model.row(current).kind != EntryListModel::Kind::Entry)
            break;
        // Ctrl+Enter continues any entry, editable or not; a plain Enter edits only editable ones.
        if (mods & Qt::ControlModifier)
            Q_EMIT continueRequested(current);
        else if (isEditable(current))
            Q_EMIT editRequested(current);
        break;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        if (isEditable(current))
            Q_EMIT deleteRequested(current);
        break;
    case Qt::Key_Menu:
    case Qt::Key_F10: {
        // F10 opens the menu only with Shift alone; any other F10 is ignored so it passes on to
        // the parent.
        if (event->key() == Qt::Key_F10 && mods != Qt::ShiftModifier) {
            event->ignore();
            return;
        }
        const QRect rect = current >= 0 ? visualRect(m_model.index(current)) : QRect();
        // The keyboard menu opens at the centre of the current row, or at (8, 8) in the viewport
        // when there is none.
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, rect.isValid() ? rect.center() : QPoint(8, 8),
            viewport()->mapToGlobal(rect.isValid() ? rect.center() : QPoint(8, 8)));
        contextMenuEvent(&menu);
        break;
    }
    default:
        event->ignore();
        return;
    }
    event->accept();
}

void EntriesListView::contextMenuEvent(QContextMenuEvent* event)
{
    // A keyboard menu targets the current row; a mouse menu targets the row under the pointer,
    // which is -1 over the pinned heading.
    const int row = event->reason() == QContextMenuEvent::Keyboard
        ? (currentIndex().isValid() ? currentIndex().row() : -1)
        : rowAt(event->pos());
    if (row < 0 || m_model.row(row).kind != EntryListModel::Kind::Entry)
        return;
    // Making the row current shows which entry the menu acts on.
    setCurrentIndex(m_model.index(row));
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("entryMenu"));
    // Continue is always offered. Edit and Delete stay null for rows that are not editable, so
    // they can never match a chosen action.
    QAction* continueAction = menu.addAction(tr("Continue this entry"));
    QAction* editAction = nullptr;
    QAction* deleteAction = nullptr;
    if (isEditable(row)) {
        editAction = menu.addAction(tr("Edit entry"));
        deleteAction = menu.addAction(tr("Delete entry"));
    }
    // exec blocks until an action is chosen or the menu is dismissed; dismissal returns null.
    QAction* chosen = menu.exec(event->globalPos());
    if (!chosen)
        return;
    if (chosen == continueAction)
        Q_EMIT continueRequested(row);
    else if (chosen == editAction)
        Q_EMIT editRequested(row);
    else if (chosen == deleteAction)
        Q_EMIT deleteRequested(row);
}

void EntriesListView::changeEvent(QEvent* event)
{
    QListView::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_delegate->setBaseFont(font());
        // A new font changes the delegate's row metrics, so the item layout is redone.
        scheduleDelayedItemsLayout();
    } else if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        // Rows and the pinned heading take their colours from the palette, so the whole viewport
        // is repainted.
        viewport()->update();
    }
}

void EntriesListView::focusInEvent(QFocusEvent* event)
{
    QListView::focusInEvent(event);
    // Gaining focus with no current row makes the first entry current without selecting it, so the
    // keys have a place to start.
    if (!currentIndex().isValid()) {
        const int first = m_model.entryRowFrom(0, 1);
        if (first >= 0)
            selectionModel()->setCurrentIndex(m_model.index(first), QItemSelectionModel::NoUpdate);
    }
}

} // namespace dorvik
