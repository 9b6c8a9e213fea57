/*
 * Builds and runs the picker popup: a search field that feeds the model's filter and a list view
 * painted by the delegate, with one event filter handling keys on both. Changes to projects or
 * workspace items make the provider trigger a reload, and the reload keeps the scroll position. A
 * click or Enter goes to activateRow, which either toggles a project's task list and finds the row
 * again, or hides the panel, empties the search and emits chosen. Star clicks and Space go to
 * toggleStar, which asks the provider to flip a favourite. The sheet is rebuilt from the theme
 * whenever a palette changes.
 */
#include "ui/tracking/widgets/ProjectTaskPickerPanel.h"

#include "ui/common/TaskFailures.h"
#include "ui/common/widgets/AccessibleSemantics.h"
#include "ui/common/widgets/PopupPlacement.h"
#include "ui/common/widgets/ThemePalette.h"
#include "ui/tracking/RefDataProvider.h"
#include "ui/tracking/widgets/ProjectTaskPickerDelegate.h"
#include "ui/tracking/widgets/ProjectTaskPickerModel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>

namespace dorvik {
namespace {

using Kind = ProjectTaskPickerModel::Kind;

// Heading, Separator and Empty rows only label or divide the list, so clicks, Enter and first-row
// focus pass over them. rowAt uses at(), so callers must check the row range first, as activateRow
// does.
bool isActivatable(const ProjectTaskPickerModel& model, int row)
{
    const Kind kind = model.rowAt(row).kind;
    return kind != Kind::Heading && kind != Kind::Separator && kind != Kind::Empty;
}

} // namespace

ProjectTaskPickerPanel::ProjectTaskPickerPanel(RefDataProvider& refs, QWidget* parent)
    : QFrame(parent, Qt::Popup)
    , m_refs(refs)
{
    setObjectName(QStringLiteral("projectPickerPanel"));
    setAccessibleName(tr("Projects and tasks"));
    setFrameShape(QFrame::NoFrame);
    setFixedWidth(panelWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("projectPickerSearch"));
    m_search->setPlaceholderText(tr("Search projects and tasks…"));
    m_search->setAccessibleName(tr("Search projects and tasks"));
    m_search->setClearButtonEnabled(false);
    // The filter sends Down and Enter from the search into the list.
    m_search->installEventFilter(this);
    layout->addWidget(m_search);

    m_model = new ProjectTaskPickerModel(this);
    m_delegate = new ProjectTaskPickerDelegate(*m_model, this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("projectPickerList"));
    m_list->setAccessibleName(tr("Projects"));
    accessible::announceCurrentItemOnFocus(m_list);
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    m_list->setMouseTracking(true);
    m_list->viewport()->setAttribute(Qt::WA_Hover);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setUniformItemSizes(false);
    m_list->setMinimumHeight(120);
    m_list->setFixedHeight(320);
    // The filter takes Enter and Space on the list before the view handles them.
    m_list->installEventFilter(this);
    layout->addWidget(m_list);

    // Each keystroke filters the model again; the model trims the text and compares it without
    // case.
    connect(m_search, &QLineEdit::textChanged, m_model, &ProjectTaskPickerModel::setSearchText);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        // A click that takeStarClick reports as a star click goes to the starClicked handler
        // instead of choosing or expanding the row.
        if (!m_delegate->takeStarClick())
            activateRow(index.row());
    });
    connect(m_delegate, &ProjectTaskPickerDelegate::starClicked, this,
        [this](const QModelIndex& index) { toggleStar(index.row()); });
    // Both signals reload, so projects and favourites that change while the panel is open show up
    // at once.
    connect(&m_refs, &RefDataProvider::projectsChanged, this, &ProjectTaskPickerPanel::reload);
    connect(&m_refs, &RefDataProvider::workspaceItemsChanged, this, &ProjectTaskPickerPanel::reload);
    reload();
    applyTheme();
}

void ProjectTaskPickerPanel::reload()
{
    // The position is read before setSource and written back after it, so a reload while scrolled
    // leaves the list where it was.
    const int scroll = m_list->verticalScrollBar() ? m_list->verticalScrollBar()->value() : 0;
    m_model->setSource(m_refs.projects(), m_refs.workspaceItems());
    m_list->verticalScrollBar()->setValue(scroll);
}

void ProjectTaskPickerPanel::popup(QWidget* anchor)
{
    showPopupBy(this, anchor, PopupEdge::Start);
    // The search takes focus so typing filters at once.
    m_search->setFocus(Qt::PopupFocusReason);
}

void ProjectTaskPickerPanel::activateRow(int row)
{
    // An invalid index gives row -1, for example Enter on a list with no current item, and is
    // dropped here with any out-of-range row.
    if (row < 0 || row >= m_model->rowCountValue() || !isActivatable(*m_model, row))
        return;
    const ProjectTaskPickerModel::Row r = m_model->rowAt(row);
    // Only rows that own a task list expand: a project row, or a project favourite (a favourite
    // with no taskId). A project without tasks falls through and is chosen with no task.
    const bool expands = (r.kind == Kind::Project || (r.kind == Kind::Favorite && !r.taskId)) && r.hasTasks;
    if (expands) {
        m_model->toggleExpanded(row);
        // The toggle adds or removes task rows and shifts the indexes, so the row is looked up
        // again by kind, project and section. Expanding project 7's favourite finds that favourite
        // row, not project 7's row in Main.
        const int again = m_model->findRow(r.kind, r.projectId, std::nullopt, r.section);
        if (again >= 0)
            m_list->setCurrentIndex(m_model->index(again));
        return;
    }
    // Only task rows and task favourites carry a task; Project, NoTask and project favourites
    // choose the project alone.
    const std::optional<qint64> task = r.kind == Kind::Task || r.kind == Kind::Favorite ? r.taskId : std::nullopt;
    hide();
    // The search is emptied only on a choice; expanded projects stay as they are.
    m_search->clear();
    Q_EMIT chosen(r.projectId, task);
}

void ProjectTaskPickerPanel::toggleStar(int row)
{
    // Only Project and Task rows toggle a star here; favourite rows and the other kinds do
    // nothing. A failed toggle is passed to ignoreFailure.
    const ProjectTaskPickerModel::Row r = m_model->rowAt(row);
    if (r.kind == Kind::Project)
        ignoreFailure(m_refs.toggleProjectFavorite(r.projectId));
    else if (r.kind == Kind::Task && r.taskId)
        ignoreFailure(m_refs.toggleTaskFavorite(*r.taskId));
}

void ProjectTaskPickerPanel::focusFirstRow()
{
    // The loop searches from the top, skipping headings and separators. If no row can be chosen,
    // focus stays in the search.
    for (int i = 0; i < m_model->rowCountValue(); ++i) {
        if (isActivatable(*m_model, i)) {
            m_list->setFocus(Qt::TabFocusReason);
            m_list->setCurrentIndex(m_model->index(i));
            return;
        }
    }
}

bool ProjectTaskPickerPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (watched == m_search && key->key() == Qt::Key_Down) {
            // Down leaves the search for the first row that can be chosen.
            focusFirstRow();
            return true;
        }
        // Enter in the search takes the first row: a search that leaves one project is then a choice.
        if (watched == m_search && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            // If no row can be chosen, the current index may still point at an Empty row, which
            // activateRow rejects, so Enter then does nothing.
            focusFirstRow();
            if (m_list->currentIndex().isValid())
                activateRow(m_list->currentIndex().row());
            return true;
        }
        if (watched == m_list && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            // The event is consumed, so the view does not also handle Enter.
            activateRow(m_list->currentIndex().row());
            return true;
        }
        // Space is consumed, so the view never treats it as a selection key.
        if (watched == m_list && key->key() == Qt::Key_Space && m_list->currentIndex().isValid()) {
            // Space pins or unpins the current project or task, like its star.
            toggleStar(m_list->currentIndex().row());
            return true;
        }
    }
    // Every other event goes through as usual.
    return QFrame::eventFilter(watched, event);
}

void ProjectTaskPickerPanel::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    // The panel's own sheet pins its palette's colours, so a theme switch is seen on the application.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        applyTheme();
}

void ProjectTaskPickerPanel::applyTheme()
{
    const ThemePalette& theme = ThemePalette::matching(QApplication::palette());
    // The frame takes the theme's surface and strong border colours. The list is transparent and
    // has no focus outline, so the frame's background shows through.
    const QString sheet
        = QStringLiteral("QFrame#projectPickerPanel { background-color: %1; border: 1px solid %2;"
                         " }"
                         "QListView#projectPickerList { background: transparent; border: none; outline: 0; }")
              .arg(theme.surface.name(), theme.borderStrong.name());
    // Restyling changes the palette again; only a different sheet may be applied.
    if (styleSheet() != sheet)
        setStyleSheet(sheet);
}

} // namespace dorvik
