/*
 * Combines a trigger button and a popup panel into one widget that holds the chosen project and
 * task ids. A click on the trigger pops up the panel. A choice in the panel, or the trigger's
 * clear control, goes through choose, which stores the pair, redraws the trigger, gives focus back
 * and emits chosen. setSelection changes the shown pair without emitting. updateTrigger looks up
 * names and colour in RefDataProvider and runs again when the projects change.
 */
#include "ui/tracking/widgets/ProjectTaskPicker.h"

#include "ui/tracking/RefDataProvider.h"
#include "ui/tracking/widgets/ProjectTaskPickerPanel.h"
#include "ui/tracking/widgets/ProjectTaskPickerTrigger.h"

#include <QHBoxLayout>

namespace dorvik {

ProjectTaskPicker::ProjectTaskPicker(RefDataProvider& refs, QWidget* parent)
    : QWidget(parent)
    , m_refs(refs)
{
    setObjectName(QStringLiteral("projectTaskPicker"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_trigger = new ProjectTaskPickerTrigger(this);
    layout->addWidget(m_trigger);
    // Focusing the picker focuses its trigger.
    setFocusProxy(m_trigger);
    m_panel = new ProjectTaskPickerPanel(refs, this);
    // Created hidden as the picker's child; popup places it against the trigger when opened.
    m_panel->hide();

    connect(m_trigger, &ProjectTaskPickerTrigger::clicked, this, &ProjectTaskPicker::openPanel);
    connect(m_trigger, &ProjectTaskPickerTrigger::clearClicked, this, [this] { choose(std::nullopt, std::nullopt); });
    connect(m_panel, &ProjectTaskPickerPanel::chosen, this, &ProjectTaskPicker::choose);
    connect(&m_refs, &RefDataProvider::projectsChanged, this, &ProjectTaskPicker::updateTrigger);
    updateTrigger();
}

void ProjectTaskPicker::setSelection(std::optional<qint64> projectId, std::optional<qint64> taskId)
{
    // An unchanged pair leaves the trigger untouched.
    if (projectId == m_projectId && taskId == m_taskId)
        return;
    m_projectId = projectId;
    m_taskId = taskId;
    updateTrigger();
}

void ProjectTaskPicker::openPanel()
{
    m_panel->popup(m_trigger);
}

bool ProjectTaskPicker::isPanelOpen() const
{
    return m_panel->isVisible();
}

void ProjectTaskPicker::choose(std::optional<qint64> projectId, std::optional<qint64> taskId)
{
    m_projectId = projectId;
    m_taskId = taskId;
    updateTrigger();
    // After a choice or a clear, keyboard focus returns to the trigger.
    m_trigger->setFocus(Qt::OtherFocusReason);
    Q_EMIT chosen(projectId, taskId);
}

void ProjectTaskPicker::updateTrigger()
{
    const std::optional<AssignedProject> project = m_refs.findProject(m_projectId);
    // No project id, or one the provider cannot find, shows the trigger as empty, even when a task
    // id is set.
    if (!project || !project->project) {
        m_trigger->setShown(std::nullopt);
        return;
    }
    ProjectTaskPickerTrigger::Shown shown;
    shown.projectName = project->project->name.value_or(QString());
    shown.projectHex = project->project->hexColor.value_or(QString());
    // The task name is added only when the lookup finds it; otherwise the trigger shows the
    // project alone.
    if (const std::optional<ProjectTask> task = m_refs.findTask(m_projectId, m_taskId))
        shown.taskName = task->name.value_or(QString());
    m_trigger->setShown(shown);
}

} // namespace dorvik
