/*
 * Loads the reference data the tracking screens use: timesheet settings, assigned projects, tags
 * and workspace favourites. firstLoad() starts all four loads at once from the constructor, stores
 * settings and tags only when settings, projects and tags all succeeded, and clears the loading
 * flag either way. Projects and favourites are stored by their own loads, so they update even when
 * another load fails. Projects reload on window focus once older than the timing's bound, and
 * toggling a favourite reloads the favourites from the service.
 */
#include "ui/tracking/RefDataProvider.h"

#include "lib/clock/Clock.h"
#include "ui/common/Log.h"
#include "ui/service/ServiceClientCache.h"
#include "ui/service/ServiceErrors.h"

#include <QPointer>

namespace dorvik {

RefDataProvider::RefDataProvider(
    ServiceClientCache& services, const Clock& clock, const Timing& timing, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_clock(clock)
    , m_timing(timing)
{
    // The returned task is not awaited; firstLoad() runs on by itself, and its QPointer checks
    // cover destruction before it finishes.
    firstLoad();
}

RefDataProvider::~RefDataProvider() = default;

QCoro::Task<> RefDataProvider::firstLoad()
{
    QPointer<RefDataProvider> self(this);
    // All four run at the same time; they are awaited in turn.
    QCoro::Task<TimesheetSettings> settingsTask = loadSettings();
    QCoro::Task<> projectsTask = loadProjects();
    QCoro::Task<QList<TagRef>> tagsTask = loadTags();
    QCoro::Task<> workspaceTask = loadWorkspace();

    std::optional<TimesheetSettings> settings;
    std::optional<QList<TagRef>> tags;
    std::exception_ptr failure;
    try {
        // Each task is awaited even after an earlier one failed, so none is left running
        // unawaited; only the first failure is kept for the log.
        settings = co_await settingsTask;
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await projectsTask;
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    try {
        tags = co_await tagsTask;
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    // Not wrapped in try: loadWorkspace() catches and logs its own failures.
    co_await workspaceTask;
    if (!self)
        co_return;
    // A failure in any of the three keeps both settings and tags unchanged, even the one that
    // loaded.
    if (failure) {
        // Settings and tags stay as they were; projects and favourites keep what their own loads stored.
        Log::error(QStringLiteral("Reference data load failed"), failureDetail(failure));
    } else {
        m_settings = std::move(settings);
        // Safe to dereference: with no failure, the tags await completed and set the value.
        m_tags = std::move(*tags);
        Q_EMIT settingsChanged();
        Q_EMIT tagsChanged();
    }
    // Loading ends on success and on failure alike, so the screens never wait forever.
    m_loading = false;
    Q_EMIT loadingChanged(false);
}

QCoro::Task<TimesheetSettings> RefDataProvider::loadSettings()
{
    const auto client = m_services.tenantSettings();
    co_return co_await client->getTimesheetSettings();
}

QCoro::Task<> RefDataProvider::loadProjects()
{
    QPointer<RefDataProvider> self(this);
    const auto client = m_services.projects();
    std::optional<QList<AssignedProject>> projects = co_await client->getMyAssignedProjects();
    if (!self)
        co_return;
    // The load time is recorded only when the request succeeded; an exception skips it, so the
    // next focus tries again.
    m_projectsLoadedMs = m_clock.nowMs();
    // An empty answer clears the projects rather than keeping the old ones.
    setProjects(projects.value_or(QList<AssignedProject>()));
}

QCoro::Task<QList<TagRef>> RefDataProvider::loadTags()
{
    const auto client = m_services.tags();
    const std::optional<QList<TagRef>> tags = co_await client->getMyTags();
    // No tags from the service gives an empty list.
    co_return tags.value_or(QList<TagRef>());
}

QCoro::Task<> RefDataProvider::loadWorkspace()
{
    QPointer<RefDataProvider> self(this);
    const auto client = m_services.userWorkspace();
    std::optional<QList<WorkspaceItem>> items;
    std::exception_ptr failure;
    try {
        items = co_await client->getWorkspaceItems();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // On failure the favourites stay as last loaded.
    if (failure) {
        Log::warning(QStringLiteral("Workspace fetch failed"), failureDetail(failure));
        co_return;
    }
    setWorkspaceItems(items.value_or(QList<WorkspaceItem>()));
}

void RefDataProvider::onWindowFocused()
{
    // Always due while no load has succeeded yet.
    if (m_projectsLoadedMs != 0 && m_clock.nowMs() - m_projectsLoadedMs <= m_timing.projectRefreshAfter.count())
        return;
    // Not awaited; refreshProjects() logs its own failure.
    refreshProjects();
}

QCoro::Task<> RefDataProvider::refreshProjects()
{
    QPointer<RefDataProvider> self(this);
    std::exception_ptr failure;
    try {
        co_await loadProjects();
    } catch (...) {
        failure = std::current_exception();
    }
    // Success, or a provider already destroyed, ends quietly; only a failure with the provider
    // alive is logged.
    if (!self || !failure)
        co_return;
    Log::warning(QStringLiteral("Project refresh failed"), failureDetail(failure));
}

std::optional<AssignedProject> RefDataProvider::findProject(std::optional<qint64> projectId) const
{
    if (!projectId)
        return std::nullopt;
    for (const AssignedProject& assigned : m_projects) {
        // An assigned item with no project is skipped.
        if (assigned.project && assigned.project->id == projectId)
            return assigned;
    }
    return std::nullopt;
}

std::optional<ProjectTask> RefDataProvider::findTask(
    std::optional<qint64> projectId, std::optional<qint64> taskId) const
{
    if (!taskId)
        return std::nullopt;
    const std::optional<AssignedProject> assigned = findProject(projectId);
    // A task is looked up only inside its project's task list, so an unknown project or a project
    // without tasks finds nothing.
    if (!assigned || !assigned->project->tasks)
        return std::nullopt;
    for (const ProjectTask& task : *assigned->project->tasks) {
        if (task.id == taskId)
            return task;
    }
    return std::nullopt;
}

bool RefDataProvider::isFavorite(WorkspaceEntityType type, qint64 entityId) const
{
    for (const WorkspaceItem& item : m_workspaceItems) {
        if (item.entityType == type && item.entityId == entityId)
            return true;
    }
    return false;
}

bool RefDataProvider::isProjectFavorite(qint64 projectId) const
{
    return isFavorite(WorkspaceEntityType::Project, projectId);
}

bool RefDataProvider::isTaskFavorite(qint64 taskId) const
{
    return isFavorite(WorkspaceEntityType::Task, taskId);
}

QCoro::Task<> RefDataProvider::toggleProjectFavorite(qint64 projectId)
{
    return toggleFavorite(WorkspaceEntityType::Project, projectId);
}

QCoro::Task<> RefDataProvider::toggleTaskFavorite(qint64 taskId)
{
    return toggleFavorite(WorkspaceEntityType::Task, taskId);
}

QCoro::Task<> RefDataProvider::toggleFavorite(WorkspaceEntityType type, qint64 entityId)
{
    QPointer<RefDataProvider> self(this);
    // Decided from the favourites as last loaded; the star changes only with the reload below.
    const bool remove = isFavorite(type, entityId);
    const auto client = m_services.userWorkspace();
    std::optional<QList<WorkspaceItem>> items;
    try {
        if (remove) {
            // The type is sent as its integer value.
            co_await client->removeFromWorkspace(static_cast<qint64>(type), entityId);
        } else {
            WorkspaceItemInput input;
            input.entityType = type;
            input.entityId = entityId;
            co_await client->addToWorkspace(input);
        }
        // Stops before the reload if the provider went away while the add or remove was on its
        // way.
        if (!self)
            co_return;
        items = co_await client->getWorkspaceItems();
    } catch (...) {
        co_return;
    }
    if (!self)
        co_return;
    // An empty answer clears the favourites.
    setWorkspaceItems(items.value_or(QList<WorkspaceItem>()));
}

void RefDataProvider::setProjects(QList<AssignedProject> projects)
{
    m_projects = std::move(projects);
    Q_EMIT projectsChanged();
}

void RefDataProvider::setWorkspaceItems(QList<WorkspaceItem> items)
{
    m_workspaceItems = std::move(items);
    Q_EMIT workspaceItemsChanged();
}

} // namespace dorvik
