/*
 * Shows the week's time entries, a loading placeholder or an empty-state message as three pages of
 * a stacked layout. rebuild gathers the week's entries, the selected day, the duration-only
 * setting and a project-colour lookup into a source for EntryListModel, then updatePage chooses
 * the page. Tracking and reference-data changes, a new selected day and the midnight timer all go
 * through rebuild, while loading changes only choose the page again. Row actions from the view
 * become entry signals or a continue request.
 */
#include "ui/tracking/widgets/EntriesList.h"

#include "lib/clock/Clock.h"
#include "ui/common/BenchMarks.h"
#include "ui/common/TaskFailures.h"
#include "ui/tracking/RefDataProvider.h"
#include "ui/tracking/TrackingProvider.h"
#include "ui/tracking/widgets/EntriesListView.h"
#include "ui/tracking/widgets/EntriesPlaceholder.h"
#include "ui/tracking/widgets/EntryListModel.h"

#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <QCoroTask>

namespace dorvik {

EntriesList::EntriesList(
    TrackingProvider& tracking, const RefDataProvider& refData, const Clock& clock, QWidget* parent)
    : QWidget(parent)
    , m_tracking(tracking)
    , m_refData(refData)
    , m_clock(clock)
    , m_model(new EntryListModel(clock, this))
{
    setObjectName(QStringLiteral("entriesList"));

    // Pages are added in order: placeholder, empty state, then the list view.
    m_pages = new QStackedLayout(this);
    m_pages->setContentsMargins(0, 0, 0, 0);

    m_placeholder = new EntriesPlaceholder(this);
    m_pages->addWidget(m_placeholder);

    m_empty = new QWidget(this);
    m_empty->setObjectName(QStringLiteral("entriesEmpty"));
    auto* emptyLayout = new QVBoxLayout(m_empty);
    emptyLayout->setContentsMargins(24, 36, 24, 24);
    emptyLayout->setSpacing(6);
    m_emptyTitle = new QLabel(m_empty);
    m_emptyTitle->setObjectName(QStringLiteral("emptyTitle"));
    m_emptyTitle->setAlignment(Qt::AlignHCenter);
    m_emptyTitle->setWordWrap(true);
    QFont titleFont = m_emptyTitle->font();
    titleFont.setWeight(QFont::DemiBold);
    m_emptyTitle->setFont(titleFont);
    m_emptyHint = new QLabel(m_empty);
    m_emptyHint->setObjectName(QStringLiteral("emptyHint"));
    m_emptyHint->setAlignment(Qt::AlignHCenter);
    m_emptyHint->setWordWrap(true);
    // The hint uses the palette's placeholder colour, so it follows the theme.
    m_emptyHint->setForegroundRole(QPalette::PlaceholderText);
    emptyLayout->addWidget(m_emptyTitle);
    emptyLayout->addWidget(m_emptyHint);
    emptyLayout->addStretch(1);
    m_pages->addWidget(m_empty);

    m_view = new EntriesListView(*m_model, this);
    m_pages->addWidget(m_view);

    connect(m_view, &EntriesListView::editRequested, this,
        [this](int row) { Q_EMIT editRequested(m_model->row(row).entry); });
    connect(m_view, &EntriesListView::deleteRequested, this,
        [this](int row) { Q_EMIT deleteRequested(m_model->row(row).entry); });
    connect(m_view, &EntriesListView::continueRequested, this, &EntriesList::continueRow);

    connect(&m_tracking, &TrackingProvider::weekEntriesChanged, this, &EntriesList::rebuild);
    connect(&m_tracking, &TrackingProvider::loadingChanged, this, &EntriesList::updatePage);
    connect(&m_tracking, &TrackingProvider::weekLoadingChanged, this, &EntriesList::updatePage);
    connect(&m_refData, &RefDataProvider::settingsChanged, this, &EntriesList::rebuild);
    connect(&m_refData, &RefDataProvider::projectsChanged, this, &EntriesList::rebuild);

    m_dayChange.setSingleShot(true);
    // The timer is single-shot and armed again after each firing, so each midnight gets a freshly
    // computed delay.
    connect(&m_dayChange, &QTimer::timeout, this, [this] {
        rebuild();
        armDayChange();
    });
    armDayChange();
    rebuild();
}

EntriesList::~EntriesList() = default;

void EntriesList::setSelectedDay(const QString& dayKey)
{
    // An unchanged day skips the rebuild; an empty key stands for the whole week, as updatePage's
    // messages show.
    if (dayKey == m_selectedDay)
        return;
    m_selectedDay = dayKey;
    rebuild();
}

void EntriesList::rebuild()
{
    EntryListModel::Source source;
    source.weekEntries = m_tracking.weekEntries();
    source.selectedDay = m_selectedDay;
    source.durationOnly = m_refData.isDurationOnly();
    source.projectColor = [this](std::optional<qint64> projectId) -> std::optional<QString> {
        const std::optional<AssignedProject> project = m_refData.findProject(projectId);
        // No colour when the id matches no project or the match carries no project record.
        if (!project || !project->project)
            return std::nullopt;
        return project->project->hexColor;
    };
    m_model->rebuild(source);
    updatePage();
}

void EntriesList::updatePage()
{
    // While either load runs, the placeholder shows, whatever the model holds.
    if (m_tracking.loading() || m_tracking.weekLoading()) {
        m_pages->setCurrentWidget(m_placeholder);
        return;
    }
    if (m_model->groupCount() == 0) {
        // An empty selected day means the week view; a chosen day gets a day-specific message.
        if (m_selectedDay.isEmpty()) {
            m_emptyTitle->setText(tr("No time tracked this week"));
            m_emptyHint->setText(tr("Use the arrows above to browse other weeks."));
        } else {
            m_emptyTitle->setText(tr("Nothing tracked this day"));
            m_emptyHint->setText(tr("Tap the day again to see the whole week."));
        }
        m_pages->setCurrentWidget(m_empty);
        benchMark("entries-shown");
        return;
    }
    // Focus moves to the view only if this widget itself had it while another page was showing, so
    // refreshing the visible list neither steals nor moves focus.
    const bool hadFocus = m_pages->currentWidget() != m_view && hasFocus();
    m_pages->setCurrentWidget(m_view);
    benchMark("entries-shown");
    if (hadFocus)
        m_view->setFocus();
}

void EntriesList::continueRow(int row)
{
    // Its failures are reported by the tracking context.
    ignoreFailure(m_tracking.continueEntry(m_model->row(row).id));
}

void EntriesList::armDayChange()
{
    const QDateTime now = m_clock.now();
    // The next midnight after the clock's current time.
    const QDateTime midnight(now.date().addDays(1), QTime(0, 0));
    // Half a second past midnight so the rebuild falls on the new day, clamped to between one
    // second and one day: at 23:59:59.800 the delay is 700 ms, raised to 1000.
    m_dayChange.start(std::chrono::milliseconds(std::clamp<qint64>(now.msecsTo(midnight) + 500, 1000, 86'400'000)));
}

} // namespace dorvik
