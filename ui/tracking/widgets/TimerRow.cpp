/*
 * A timer row: a clock button showing elapsed time, a start-time editor that takes the button's
 * place while open, a Start/Stop button with a spinner while busy, and a hint under it naming the
 * first missing required field. refresh redraws everything from the tracking and reference
 * providers and runs on running, busy, draft and settings changes; the per-second tick only
 * rewrites the clock text. A start time chosen while idle waits in m_pendingStart for the next
 * start; while running it is sent to the running entry at once. announceTimerState tells screen
 * readers when the running state or start time changes.
 */
#include "ui/tracking/widgets/TimerRow.h"

#include "lib/clock/Clock.h"
#include "ui/common/TaskFailures.h"
#include "ui/common/Toasts.h"
#include "ui/common/widgets/AccessibleSemantics.h"
#include "ui/common/widgets/Spinner.h"
#include "ui/common/widgets/ThemePalette.h"
#include "ui/tracking/RefDataProvider.h"
#include "ui/tracking/RequiredFields.h"
#include "ui/tracking/TimeFormats.h"
#include "ui/tracking/TrackingProvider.h"
#include "ui/tracking/widgets/ComposerGlyphs.h"
#include "ui/tracking/widgets/ElapsedDisplay.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace dorvik {
namespace {

using composer_glyphs::Glyph;

// Start and stop report their own failures; the composer only needs to know whether a start worked.
QCoro::Task<> runStart(QPointer<TimerRow> row, TrackingProvider& tracking, std::optional<QDateTime> startAt,
    std::optional<QDateTime>* pending)
{
    // `pending` points into the row, so it is reset only if the QPointer shows the row still
    // exists. After a failed start the pending time is kept for the next try.
    const TaskOutcome outcome = co_await outcomeOf(tracking.startTimer(startAt));
    if (!outcome.failure && row)
        pending->reset();
}

} // namespace

TimerRow::TimerRow(
    TrackingProvider& tracking, RefDataProvider& refs, Toasts& toasts, const Clock& clock, QWidget* parent)
    : QWidget(parent)
    , m_tracking(tracking)
    , m_refs(refs)
    , m_toasts(toasts)
    , m_clock(clock)
{
    setObjectName(QStringLiteral("timerRow"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    outer->addLayout(row);

    m_elapsed = new ElapsedDisplay(this);
    m_elapsed->setObjectName(QStringLiteral("elapsedButton"));
    m_elapsed->setToolTip(tr("Click to set the start time"));
    m_elapsed->setAccessibleName(tr("Elapsed time. Click to set the start time"));
    // The description is computed when asked for, so it always reflects the current state and
    // clock.
    accessible::setSemantics(m_elapsed, { QAccessible::Button, {}, [this] { return elapsedDescription(); }, {} });
    m_elapsed->setCursor(Qt::PointingHandCursor);
    m_elapsed->setAutoDefault(false);
    QFont clockFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Scaled from the row's font, in the system's fixed-width font that fitElapsed relies on.
    clockFont.setPointSizeF(font().pointSizeF() * 1.55);
    m_elapsed->setFont(clockFont);
    row->addWidget(m_elapsed);

    m_editor = new QLineEdit(this);
    m_editor->setObjectName(QStringLiteral("startTimeEditor"));
    m_editor->setAccessibleName(tr("Start time"));
    m_editor->setPlaceholderText(QStringLiteral("9:00 AM"));
    m_editor->setFixedWidth(112);
    m_editor->hide();
    // Watched for Escape, focus loss and hiding in eventFilter.
    m_editor->installEventFilter(this);
    row->addWidget(m_editor);
    row->addStretch(1);

    m_startStop = new QPushButton(this);
    m_startStop->setObjectName(QStringLiteral("startStopButton"));
    m_startStop->setAutoDefault(false);
    m_startStop->setMinimumWidth(100);
    m_startStop->setIconSize(QSize(12, 12));
    m_startStop->setCursor(Qt::PointingHandCursor);
    // The spinner is a child of the button; refresh centres it over the button while busy.
    m_spinner = new Spinner(m_startStop, 16);
    m_spinner->hide();
    row->addWidget(m_startStop);

    m_hint = new QLabel(this);
    m_hint->setObjectName(QStringLiteral("stopHint"));
    m_hint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont hintFont = m_hint->font();
    hintFont.setPointSizeF(hintFont.pointSizeF() * 0.88);
    m_hint->setFont(hintFont);
    m_hint->hide();
    outer->addWidget(m_hint);

    connect(m_elapsed, &QPushButton::clicked, this, &TimerRow::openStartTimeEditor);
    connect(m_startStop, &QPushButton::clicked, this, &TimerRow::pressStartStop);
    connect(m_editor, &QLineEdit::returnPressed, this, &TimerRow::commitStartTime);
    connect(&m_tracking, &TrackingProvider::runningChanged, this, &TimerRow::refresh);
    // The tick only changes the display's text.
    connect(&m_tracking, &TrackingProvider::elapsedSecondsChanged, this,
        [this](qint64 seconds) { setElapsedText(formatClockDuration(m_tracking.running() ? double(seconds) : 0.0)); });
    connect(&m_tracking, &TrackingProvider::isBusyChanged, this, &TimerRow::refresh);
    connect(&m_tracking, &TrackingProvider::draftChanged, this, &TimerRow::refresh);
    connect(&m_refs, &RefDataProvider::settingsChanged, this, &TimerRow::refresh);
    applyTheme();
}

QStringList TimerRow::requiredMessages() const
{
    const EntryDraft& d = m_tracking.draft();
    // The draft's project, task and notes are checked against the settings; callers use the first
    // message.
    return requiredFieldMessages(d.projectId, d.taskId, d.notes, m_refs.settings());
}

std::optional<QDateTime> TimerRow::runningStart() const
{
    const auto& running = m_tracking.running();
    // Empty when not running, when the running item has no entry, or when the entry has no start.
    return running && running->timeEntry ? running->timeEntry->timeStartedAt : std::nullopt;
}

QString TimerRow::elapsedDescription() const
{
    if (!m_tracking.running()) {
        return m_pendingStart ? tr("Not running, start time set to %1").arg(formatTimeOfDay(*m_pendingStart))
                              : tr("Not running");
    }
    const QString clock = formatClockDuration(double(m_tracking.elapsedSeconds()));
    const std::optional<QDateTime> start = runningStart();
    if (!start)
        return tr("Running, %1").arg(clock);
    QString since = formatTimeOfDay(*start);
    const QDate day = start->toLocalTime().date();
    const QDate today = m_clock.now().toLocalTime().date();
    // Today adds nothing, the day before adds " yesterday", and any other day adds its day label.
    if (day == today.addDays(-1))
        since += tr(" yesterday");
    else if (day != today)
        since += tr(" on %1").arg(formatDayLabel(*start, m_clock));
    return tr("Running since %1, %2").arg(since, clock);
}

void TimerRow::announceTimerState()
{
    const std::optional<QDateTime> start = runningStart();
    // The key combines the state with the start time in ISO form: the running start, or the
    // pending start while idle. Setting, changing or clearing either changes the key and so
    // triggers a notification.
    QString state = m_tracking.running() ? QStringLiteral("running ") : QStringLiteral("idle ");
    if (m_tracking.running())
        state += start ? start->toString(Qt::ISODate) : QString();
    else if (m_pendingStart)
        state += m_pendingStart->toString(Qt::ISODate);
    // The first state is what the row starts with, not news.
    if (!m_announcedState.isEmpty() && state != m_announcedState)
        accessible::notify(m_elapsed, QAccessible::DescriptionChanged);
    m_announcedState = state;
}

void TimerRow::openStartTimeEditor()
{
    // No editing while a start or stop is in flight.
    if (m_tracking.isBusy())
        return;
    if (const auto& running = m_tracking.running()) {
        const std::optional<QDateTime> start = running->timeEntry ? running->timeEntry->timeStartedAt : std::nullopt;
        // The editor shows only a time of day; the base supplies the date the typed time is put
        // on.
        m_editorBase = start ? *start : m_clock.now();
    } else {
        m_editorBase = m_pendingStart.value_or(m_clock.now());
    }
    m_editor->setText(formatTimeOfDaySpaced(m_editorBase));
    m_editorOpen = true;
    m_elapsed->hide();
    m_editor->show();
    m_editor->setFocus(Qt::OtherFocusReason);
    m_editor->selectAll();
}

void TimerRow::commitStartTime()
{
    if (!m_editorOpen)
        return;
    const std::optional<TimeOfDay> parsed = parseTimeOfDayText(m_editor->text());
    if (!parsed) {
        m_toasts.error(tr("Enter a time like 9:00 or 2:30pm"));
        // The editor stays open with the bad text, so the user can correct it.
        return;
    }
    // The typed time keeps the base's date with zero seconds. With a run started yesterday at
    // 23:10, typing 11:30pm sets yesterday 23:30.
    const QDateTime at(m_editorBase.date(), QTime(parsed->hour, parsed->minute, 0));
    if (m_tracking.running())
        ignoreFailure(m_tracking.setRunningStartTime(at));
    else
        m_pendingStart = at;
    closeStartTimeEditor();
}

void TimerRow::closeStartTimeEditor()
{
    if (!m_editorOpen)
        return;
    // Both flags change before the editor hides, so the FocusOut and Hide it then receives are not
    // taken as another commit.
    m_closingEditor = true;
    m_editorOpen = false;
    // Read before hiding, since hiding the editor takes its focus away. Focus then moves to the
    // clock button rather than being lost.
    const bool hadFocus = m_editor->hasFocus();
    m_elapsed->show();
    m_editor->hide();
    if (hadFocus)
        m_elapsed->setFocus(Qt::OtherFocusReason);
    m_closingEditor = false;
    // Shows the clock again and announces a newly set pending start.
    refresh();
}

void TimerRow::pressStartStop()
{
    if (m_tracking.isBusy())
        return;
    if (m_tracking.running()) {
        const QStringList messages = requiredMessages();
        // A stop the required fields would refuse is not sent; the first missing field is shown
        // instead.
        if (!messages.isEmpty()) {
            m_toasts.error(messages.first());
            return;
        }
        ignoreFailure(m_tracking.stopTimer());
        return;
    }
    // The pending start goes along with the start; runStart clears it only after success.
    runStart(QPointer<TimerRow>(this), m_tracking, m_pendingStart, &m_pendingStart);
}

bool TimerRow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_editor) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            // Escape closes without committing the typed time.
            closeStartTimeEditor();
            return true;
        }
        if (event->type() == QEvent::FocusOut && m_editorOpen && !m_closingEditor) {
            // Leaving the editor commits, also when the user switches to another window; only a popup
            // of its own (the text field's context menu) keeps it open.
            if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
                commitStartTime();
        }
        // Hidden with its window (closed to the tray) without having had the focus.
        if (event->type() == QEvent::Hide && m_editorOpen && !m_closingEditor)
            commitStartTime();
    }
    return QWidget::eventFilter(watched, event);
}

void TimerRow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyTheme();
}

void TimerRow::setElapsedText(const QString& text)
{
    // Same text does nothing. The size is refit only when the length changes, for instance from a
    // five- to a seven-character text.
    if (text == m_elapsed->clockText())
        return;
    const bool sameLength = text.size() == m_elapsed->clockText().size();
    m_elapsed->setClockText(text);
    if (!sameLength)
        fitElapsed();
}

// The clock font is monospaced, so the display's size changes only with the number of characters or
// with its style. Held at that size, the text's change every second asks for no new layout.
void TimerRow::fitElapsed()
{
    m_elapsed->setMinimumSize(0, 0);
    m_elapsed->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    m_elapsed->setFixedSize(m_elapsed->sizeHint());
}

void TimerRow::applyTheme()
{
    // All colours are chosen in refresh, so a theme change only needs to run it.
    refresh();
}

void TimerRow::refresh()
{
    const ThemePalette& theme = ThemePalette::matching(palette());
    const bool running = m_tracking.running().has_value();
    const bool busy = m_tracking.isBusy();

    // Also keeps the clock right when the running state flips between ticks.
    setElapsedText(formatClockDuration(running ? double(m_tracking.elapsedSeconds()) : 0.0));
    m_elapsed->setEnabled(!busy);
    const QString elapsedSheet
        = QStringLiteral("QPushButton#elapsedButton { background: transparent; border: none; padding: 2px 4px;"
                         " color: %1; font-weight: %2; text-align: left; }"
                         "QPushButton#elapsedButton:hover { background-color: %3; }"
                         "QPushButton#elapsedButton:focus { background-color: %3; }"
                         "QPushButton#elapsedButton:disabled { color: %4; }")
              .arg((running ? theme.text : theme.subtleText).name(),
                  running ? QStringLiteral("600") : QStringLiteral("400"), theme.hover.name(), theme.subtleText.name());
    // The tick calls this every second; restyling only on a real change keeps it cheap.
    if (m_elapsed->styleSheet() != elapsedSheet) {
        m_elapsed->setStyleSheet(elapsedSheet);
        fitElapsed();
    }

    const bool danger = running;
    // The style sheet selects on the danger and primary properties. Changing one is not
    // re-evaluated by Qt until the button is unpolished and polished. Both are checked, so the
    // starting state with both unset is styled once.
    if (m_startStop->property("danger").toBool() != danger || m_startStop->property("primary").toBool() == danger) {
        m_startStop->setProperty("danger", danger);
        m_startStop->setProperty("primary", !danger);
        m_startStop->style()->unpolish(m_startStop);
        m_startStop->style()->polish(m_startStop);
    }
    // Disabling the focused button would pass the focus on; a keyboard user starting the timer
    // expects the same button to stop it, so the focus comes back once the button is enabled again.
    if (busy && m_startStop->hasFocus())
        m_refocusStartStop = true;
    m_startStop->setEnabled(!busy);
    if (!busy && m_refocusStartStop) {
        m_refocusStartStop = false;
        // Focus is restored only when the window is active.
        if (window()->isActiveWindow())
            m_startStop->setFocus(Qt::OtherFocusReason);
    }
    const QStringList messages = running ? requiredMessages() : QStringList();
    // The hint reads as the first missing field plus " to stop", and appears only while running.
    const QString hint = messages.isEmpty() ? QString() : messages.first() + tr(" to stop");
    // A disabled button says why; a Stop that will refuse says what is missing.
    QString reason = hint;
    // While busy, the busy reason replaces the hint as the button's description.
    if (busy)
        reason = running ? tr("Unavailable while the entry is being saved") : tr("Unavailable while the timer starts");
    if (m_startStop->accessibleDescription() != reason)
        m_startStop->setAccessibleDescription(reason);
    // Sets only a different name, so the frequent refreshes do not keep setting the same one.
    const auto setName = [this](const QString& name) {
        if (m_startStop->accessibleName() != name)
            m_startStop->setAccessibleName(name);
    };
    if (busy) {
        m_startStop->setText(QString());
        m_startStop->setIcon(QIcon());
        setName(running ? tr("Stopping") : tr("Starting"));
        // Centred from the button's current size, each time refresh runs while busy.
        m_spinner->move(
            (m_startStop->width() - m_spinner->width()) / 2, (m_startStop->height() - m_spinner->height()) / 2);
        m_spinner->show();
    } else {
        m_spinner->hide();
        // The glyph is drawn in the colour meant for the button's danger or primary background.
        const QColor glyphColor = running ? theme.onSignal : theme.accentText;
        m_startStop->setText(running ? tr(" Stop") : tr(" Start"));
        m_startStop->setIcon(composer_glyphs::icon(running ? Glyph::Stop : Glyph::Play, glyphColor, 12));
        setName(running ? tr("Stop") : tr("Start"));
    }

    m_hint->setVisible(!hint.isEmpty());
    m_hint->setText(hint);
    const QString hintSheet = QStringLiteral("color: %1;").arg(theme.danger.name());
    if (m_hint->styleSheet() != hintSheet)
        m_hint->setStyleSheet(hintSheet);
    // Last, so the announcement follows a row that is already up to date.
    announceTimerState();
}

} // namespace dorvik
