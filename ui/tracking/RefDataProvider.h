#pragma once

#include "lib/clock/Timing.h"
#include "ui/service/ReferenceRecords.h"

#include <QList>
#include <QObject>

#include <QCoroTask>

#include <optional>

namespace dorvik {

class Clock;
class ServiceClientCache;

// What the time tracker needs to describe entries but never changes itself: the timesheet settings,
// the projects the user may book on (with tasks and clients), the user's tags and favourites. Loaded
// once at sign-in; only the project list is fetched again, on window focus, once it is old. Nothing
// here ever shows a toast. Answers that arrive after the provider is gone are dropped.
class RefDataProvider final : public QObject {
    Q_OBJECT
public:
    // Starts the first load at once. Every reference must outlive the provider.
    RefDataProvider(ServiceClientCache& services, const Clock& clock, const Timing& timing, QObject* parent = nullptr);
    ~RefDataProvider() override;

    // True until the first load has finished, successfully or not.
    [[nodiscard]] bool loading() const { return m_loading; }
    // None until the first load has fully succeeded (and for the whole session when it did not).
    [[nodiscard]] const std::optional<TimesheetSettings>& settings() const { return m_settings; }
    [[nodiscard]] const QList<AssignedProject>& projects() const { return m_projects; }
    [[nodiscard]] const QList<TagRef>& tags() const { return m_tags; }
    [[nodiscard]] const QList<WorkspaceItem>& workspaceItems() const { return m_workspaceItems; }

    // The tenant tracks durations only, without start and end times.
    [[nodiscard]] bool isDurationOnly() const { return m_settings && m_settings->isDurationOnly(); }

    [[nodiscard]] std::optional<AssignedProject> findProject(std::optional<qint64> projectId) const;
    [[nodiscard]] std::optional<ProjectTask> findTask(
        std::optional<qint64> projectId, std::optional<qint64> taskId) const;

    [[nodiscard]] bool isProjectFavorite(qint64 projectId) const;
    [[nodiscard]] bool isTaskFavorite(qint64 taskId) const;
    // Adds or removes the favourite, then reloads the favourites; the state changes only with that
    // reload. A failure ends the toggle silently.
    QCoro::Task<> toggleProjectFavorite(qint64 projectId);
    QCoro::Task<> toggleTaskFavorite(qint64 taskId);

public Q_SLOTS:
    // The main window gained the focus: reload the projects when the last good load is old enough.
    void onWindowFocused();

Q_SIGNALS:
    void loadingChanged(bool loading);
    void settingsChanged();
    void projectsChanged();
    void tagsChanged();
    void workspaceItemsChanged();

private:
    QCoro::Task<> firstLoad();
    QCoro::Task<TimesheetSettings> loadSettings();
    QCoro::Task<> loadProjects();
    QCoro::Task<QList<TagRef>> loadTags();
    QCoro::Task<> loadWorkspace();
    QCoro::Task<> refreshProjects();
    QCoro::Task<> toggleFavorite(WorkspaceEntityType type, qint64 entityId);

    [[nodiscard]] bool isFavorite(WorkspaceEntityType type, qint64 entityId) const;
    void setProjects(QList<AssignedProject> projects);
    void setWorkspaceItems(QList<WorkspaceItem> items);

    ServiceClientCache& m_services;
    const Clock& m_clock;
    Timing m_timing;

    bool m_loading = true;
    std::optional<TimesheetSettings> m_settings;
    QList<AssignedProject> m_projects;
    QList<TagRef> m_tags;
    QList<WorkspaceItem> m_workspaceItems;
    qint64 m_projectsLoadedMs = 0; // clock time of the last good project load; 0: none yet
};

} // namespace dorvik
