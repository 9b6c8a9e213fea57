/*
 * Flattens projects and favourites into a list of typed rows for the picker's view. Every change
 * of source, search text or expansion goes through rebuild, which resets the model and regenerates
 * all rows. Without a search it lists a Favorites heading, the favourite rows (each optionally
 * followed by its tasks) and a separator, then the projects. With a search, favourites are left
 * out and projects are filtered by name, client or task name, and they expand when one of their
 * tasks matches. Expansion is kept per section in two sets of project ids, so expanding a
 * favourite does not expand the same project below.
 */
#include "ui/tracking/widgets/ProjectTaskPickerModel.h"

namespace dorvik {
namespace {

// True only for a present project whose task list is present and not empty.
bool hasTasks(const AssignedProject& p)
{
    return p.project && p.project->tasks && !p.project->tasks->isEmpty();
}

QString textOf(const std::optional<QString>& text)
{
    return text.value_or(QString());
}

} // namespace

ProjectTaskPickerModel::ProjectTaskPickerModel(QObject* parent)
    : QAbstractListModel(parent)
{
    // Builds the initial rows: with no projects that is the single Empty row.
    rebuild();
}

void ProjectTaskPickerModel::setSource(QList<AssignedProject> projects, QList<WorkspaceItem> favorites)
{
    m_projects = std::move(projects);
    m_favorites = std::move(favorites);
    rebuild();
}

void ProjectTaskPickerModel::setSearchText(const QString& text)
{
    // The query is trimmed and lowercased, so " Web " and "web" are the same query and do not
    // cause a second rebuild.
    const QString query = text.trimmed().toLower();
    if (query == m_query)
        return;
    m_query = query;
    rebuild();
}

bool ProjectTaskPickerModel::toggleExpanded(int row)
{
    if (row < 0 || row >= m_rows.size())
        return false;
    const Row& r = m_rows.at(row);
    // Only project rows and project favourites with tasks toggle; task favourites, task rows and
    // the rest return false with nothing changed.
    if (!r.hasTasks || (r.kind != Kind::Project && r.kind != Kind::Favorite) || r.taskId)
        return false;
    QSet<qint64>& set = r.section == Section::Favorites ? m_expandedFavorites : m_expandedMain;
    if (set.contains(r.projectId))
        set.remove(r.projectId);
    else
        set.insert(r.projectId);
    rebuild();
    return true;
}

bool ProjectTaskPickerModel::isExpanded(Section section, qint64 projectId) const
{
    return (section == Section::Favorites ? m_expandedFavorites : m_expandedMain).contains(projectId);
}

// Returns the first row that matches kind, project id and task id, and also the section when one
// is given, or -1. A taskId of nullopt matches only rows without a task.
int ProjectTaskPickerModel::findRow(
    Kind kind, qint64 projectId, std::optional<qint64> taskId, std::optional<Section> section) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        const Row& r = m_rows.at(i);
        if (r.kind == kind && r.projectId == projectId && r.taskId == taskId && (!section || r.section == *section))
            return i;
    }
    return -1;
}

bool ProjectTaskPickerModel::matches(const std::optional<QString>& text) const
{
    // A case-insensitive substring test against the lowered query; absent text never matches.
    return text && text->toLower().contains(m_query);
}

bool ProjectTaskPickerModel::isProjectFavorite(qint64 id) const
{
    for (const WorkspaceItem& item : m_favorites) {
        if (item.entityType == WorkspaceEntityType::Project && item.entityId == id)
            return true;
    }
    return false;
}

bool ProjectTaskPickerModel::isTaskFavorite(qint64 id) const
{
    for (const WorkspaceItem& item : m_favorites) {
        if (item.entityType == WorkspaceEntityType::Task && item.entityId == id)
            return true;
    }
    return false;
}

// Appends the No task row first, always, then the tasks. When filtered, all tasks show if the
// project's name or client matches; otherwise only matching tasks show. Example: query "des" on
// project "Web" with tasks Design and Build gives No task, Design. The caller must pass a project
// with a task list, which holds because only rows with tasks expand.
void ProjectTaskPickerModel::appendTasks(const AssignedProject& project, Section section, bool filtered)
{
    // A missing project id is stored as 0.
    const qint64 projectId = project.project->id.value_or(0);
    Row none;
    none.kind = Kind::NoTask;
    none.section = section;
    none.projectId = projectId;
    none.name = tr("No task");
    none.projectHex = textOf(project.project->hexColor);
    m_rows.append(none);
    const bool projectMatches = filtered && (matches(project.project->name) || matches(project.clientName));
    for (const ProjectTask& task : *project.project->tasks) {
        if (filtered && !projectMatches && !matches(task.name))
            continue;
        Row r;
        r.kind = Kind::Task;
        r.section = section;
        r.projectId = projectId;
        r.taskId = task.id.value_or(0);
        r.name = textOf(task.name);
        r.projectHex = textOf(project.project->hexColor);
        r.favorite = isTaskFavorite(*r.taskId);
        r.billable = task.billable.value_or(false);
        m_rows.append(r);
    }
}

void ProjectTaskPickerModel::rebuild()
{
    beginResetModel();
    m_rows.clear();
    const bool searching = !m_query.isEmpty();

    // Favourites are shown only without a search.
    if (!searching) {
        QList<Row> favorites;
        QList<const AssignedProject*> favoriteProjects;
        // Favourites keep the order of m_favorites. Items without an id, or whose project or task
        // is not among m_projects, produce no row.
        for (const WorkspaceItem& item : m_favorites) {
            if (!item.entityId)
                continue;
            if (item.entityType == WorkspaceEntityType::Project) {
                for (const AssignedProject& p : m_projects) {
                    if (p.project && p.project->id == item.entityId) {
                        Row r;
                        r.kind = Kind::Favorite;
                        r.section = Section::Favorites;
                        r.projectId = *item.entityId;
                        r.name = textOf(p.project->name);
                        r.projectHex = textOf(p.project->hexColor);
                        r.hasTasks = hasTasks(p);
                        r.expanded = r.hasTasks && m_expandedFavorites.contains(r.projectId);
                        r.favorite = true;
                        favorites.append(r);
                        // Kept parallel to favorites, so an expanded favourite can append the
                        // tasks of its own project.
                        favoriteProjects.append(&p);
                        break;
                    }
                }
            } else if (item.entityType == WorkspaceEntityType::Task) {
                bool found = false;
                for (const AssignedProject& p : m_projects) {
                    if (!hasTasks(p))
                        continue;
                    for (const ProjectTask& task : *p.project->tasks) {
                        if (task.id != item.entityId)
                            continue;
                        Row r;
                        r.kind = Kind::Favorite;
                        r.section = Section::Favorites;
                        r.projectId = p.project->id.value_or(0);
                        r.taskId = *item.entityId;
                        r.name = textOf(p.project->name);
                        r.detail = textOf(task.name);
                        r.projectHex = textOf(p.project->hexColor);
                        r.favorite = true;
                        r.billable = task.billable.value_or(false);
                        favorites.append(r);
                        favoriteProjects.append(&p);
                        found = true;
                        // The first task with the id wins, and the search over projects stops
                        // there.
                        break;
                    }
                    if (found)
                        break;
                }
            }
        }
        // The heading and separator appear only when at least one favourite was found.
        if (!favorites.isEmpty()) {
            Row heading;
            heading.kind = Kind::Heading;
            heading.section = Section::Favorites;
            heading.name = tr("Favorites");
            m_rows.append(heading);
            for (int i = 0; i < favorites.size(); ++i) {
                m_rows.append(favorites[i]);
                if (favorites[i].expanded)
                    appendTasks(*favoriteProjects[i], Section::Favorites, false);
            }
            Row separator;
            separator.kind = Kind::Separator;
            separator.section = Section::Favorites;
            m_rows.append(separator);
        }
    }

    bool any = false;
    for (const AssignedProject& p : m_projects) {
        if (!p.project)
            continue;
        bool taskMatches = false;
        // Checks every task, so a project with any matching task survives the filter below.
        if (searching && hasTasks(p)) {
            for (const ProjectTask& task : *p.project->tasks)
                taskMatches = taskMatches || matches(task.name);
        }
        if (searching && !matches(p.project->name) && !matches(p.clientName) && !taskMatches)
            continue;
        any = true;
        Row r;
        r.kind = Kind::Project;
        r.projectId = p.project->id.value_or(0);
        r.name = textOf(p.project->name);
        r.detail = textOf(p.clientName);
        r.projectHex = textOf(p.project->hexColor);
        r.hasTasks = hasTasks(p);
        // Expanded when the user expanded it in the main section, or when the search matched one
        // of its tasks.
        r.expanded = r.hasTasks && (m_expandedMain.contains(r.projectId) || (searching && taskMatches));
        r.favorite = isProjectFavorite(r.projectId);
        m_rows.append(r);
        if (r.expanded)
            appendTasks(p, Section::Main, searching);
    }
    // Also reached without a search when no project is present.
    if (!any) {
        Row empty;
        empty.kind = Kind::Empty;
        empty.name = tr("No matching projects");
        m_rows.append(empty);
    }
    endResetModel();
}

int ProjectTaskPickerModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: no index has children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant ProjectTaskPickerModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row& r = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // The same joined text that the delegate paints as name plus second part.
        if (r.kind == Kind::Favorite && r.taskId)
            return QString(r.name + QStringLiteral(" · ") + r.detail);
        if (r.kind == Kind::Project && !r.detail.isEmpty())
            return QString(r.name + QStringLiteral(" · ") + r.detail);
        return r.name;
    case Qt::AccessibleDescriptionRole: {
        // What the row's marks and star show.
        QStringList parts;
        if (r.kind == Kind::Favorite)
            parts << tr("Favorite");
        // The expanded state is reported only for rows that can toggle, matching toggleExpanded.
        if (r.hasTasks && !r.taskId && (r.kind == Kind::Project || r.kind == Kind::Favorite))
            parts << (r.expanded ? tr("expanded") : tr("collapsed"));
        if (r.billable)
            parts << tr("billable");
        if (r.kind == Kind::Project || r.kind == Kind::Task)
            parts << (r.favorite ? tr("pinned to favorites") : tr("not pinned; Space pins to favorites"));
        return parts.join(QStringLiteral(", "));
    }
    case Qt::CheckStateRole:
        // The star, for assistive technology: checked while pinned.
        if (r.kind == Kind::Project || r.kind == Kind::Task)
            return r.favorite ? Qt::Checked : Qt::Unchecked;
        return {};
    case KindRole:
        return int(r.kind);
    case ProjectIdRole:
        return r.projectId;
    case TaskIdRole:
        // An invalid QVariant when the row has no task.
        return r.taskId ? QVariant(*r.taskId) : QVariant();
    default:
        return {};
    }
}

Qt::ItemFlags ProjectTaskPickerModel::flags(const QModelIndex& index) const
{
    // Heading, separator and empty rows are neither enabled nor selectable. Project and task rows
    // are also checkable for the star; favourite and No task rows are not.
    if (!index.isValid() || index.row() >= m_rows.size())
        return Qt::NoItemFlags;
    switch (m_rows.at(index.row()).kind) {
    case Kind::Heading:
    case Kind::Separator:
    case Kind::Empty:
        return Qt::NoItemFlags;
    case Kind::Project:
    case Kind::Task:
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    default:
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }
}

} // namespace dorvik
