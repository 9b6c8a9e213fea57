#include "ui/desktop/TraySync.h"

#include "ui/common/HostApi.h"
#include "ui/common/TaskFailures.h"
#include "ui/desktop/StartStopToggle.h"
#include "ui/desktop/TrayMenuState.h"
#include "ui/tracking/RefDataProvider.h"
#include "ui/tracking/TrackingProvider.h"

namespace dorvik {
namespace {

// The one tray of the process follows the TraySync made last. A screen is deleted a moment after the
// next one is made, so an older sync going must not undo what a newer one told the tray.
const TraySync* g_latest = nullptr;

} // namespace

TraySync::TraySync(
    TrackingProvider& tracking, const RefDataProvider& refData, HostApi& host, StartStopToggle& toggle, QObject* parent)
    : QObject(parent)
    , m_tracking(tracking)
    , m_refData(refData)
    , m_host(host)
{
    // The handlers read the timer when they run, never a state captured here.
    m_startStop = host.onTrayStartStop([&toggle] { ignoreFailure(toggle.run()); });
    m_continue = host.onTrayContinue([&tracking](qint64 entryId) { ignoreFailure(tracking.continueEntry(entryId)); });

    connect(&tracking, &TrackingProvider::entriesChanged, this, &TraySync::recentChanged);
    connect(&tracking, &TrackingProvider::runningChanged, this, &TraySync::recentChanged);
    connect(&tracking, &TrackingProvider::elapsedSecondsChanged, this, &TraySync::pushIfChanged);

    g_latest = this;
    setRecent();
    push();
}

TraySync::~TraySync()
{
    if (g_latest != this)
        return;
    g_latest = nullptr;
    // The menu would otherwise go on offering a timer that nobody listens for.
    ignoreFailure(m_host.traySetSignedOut());
}

void TraySync::setRecent()
{
    m_recent = tray::recentItems(m_tracking.entries());
    m_recentIds.clear();
    for (const TrayRecentItem& item : m_recent)
        m_recentIds.append(item.id);
}

void TraySync::recentChanged()
{
    setRecent();
    pushIfChanged();
}

TraySync::PushKey TraySync::currentKey() const
{
    const bool running = m_tracking.running().has_value();
    return { running, running ? m_tracking.elapsedSeconds() / 60 : 0, m_recentIds };
}

void TraySync::pushIfChanged()
{
    if (currentKey() != m_pushedKey)
        push();
}

void TraySync::push()
{
    const std::optional<TimeEntryView>& running = m_tracking.running();
    const qint64 elapsed = running ? m_tracking.elapsedSeconds() : 0;
    std::optional<QString> projectName;
    if (running && running->timeEntry) {
        const std::optional<AssignedProject> project = m_refData.findProject(running->timeEntry->projectId);
        if (project && project->project && project->project->name)
            projectName = project->project->name;
    }
    m_pushedKey = currentKey();
    ++m_pushCount;
    // A failed push is forgotten: the next change sends the whole state again.
    ignoreFailure(m_host.traySetState(tray::stateFor(running.has_value(), elapsed, projectName, m_recent)));
}

} // namespace dorvik
