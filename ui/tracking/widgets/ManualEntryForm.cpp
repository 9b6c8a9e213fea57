/*
 * Builds a one-row form of a date field, three linked time fields and an Add button, and turns
 * their values plus the tracking provider's current draft into a manual entry. updateControls
 * recomputes the button's state, its accessible reason and its spinner whenever the time fields,
 * the draft, the settings or the palette change. submit checks the typed values, copies the draft
 * into a ManualEntryInput, enters the adding state and starts a coroutine that awaits the
 * provider. That coroutine calls finishAdd only if the form still exists. finishAdd clears the
 * draft's description, moves the time fields to the next start, shows a toast and leaves the
 * adding state.
 */
#include "ui/tracking/widgets/ManualEntryForm.h"

#include "lib/clock/Clock.h"
#include "ui/common/TaskFailures.h"
#include "ui/common/Toasts.h"
#include "ui/common/widgets/Spinner.h"
#include "ui/common/widgets/ThemePalette.h"
#include "ui/service/ServiceErrors.h"
#include "ui/tracking/RefDataProvider.h"
#include "ui/tracking/RequiredFields.h"
#include "ui/tracking/TimeFormats.h"
#include "ui/tracking/TrackingProvider.h"
#include "ui/tracking/widgets/ComposerGlyphs.h"
#include "ui/tracking/widgets/DateField.h"
#include "ui/tracking/widgets/TimeFieldsBinding.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolTip>

namespace dorvik {
namespace {

// The tooltip text doubles as the accessible name, since the field shows only a placeholder and no
// label.
QLineEdit* timeField(const QString& name, const QString& placeholder, const QString& tip, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setPlaceholderText(placeholder);
    field->setToolTip(tip);
    field->setAccessibleName(tip);
    field->setAlignment(Qt::AlignCenter);
    // Four fields and a button share 376 px: narrow side padding keeps "10:30am" whole.
    field->setStyleSheet(QStringLiteral("QLineEdit { padding: 6px 3px; }"));
    return field;
}

} // namespace

// A friend of the form, so its coroutine can reach the private finishAdd. The form is held as a
// QPointer because it can be destroyed while the add is awaited; the pointer then reads null and
// nothing is called back. The input and nextStart are taken by value, so they live in the
// coroutine frame across the suspension.
class ManualEntryFormAccess {
public:
    static QCoro::Task<> add(
        QPointer<ManualEntryForm> form, TrackingProvider& tracking, ManualEntryInput input, QString nextStart)
    {
        // An empty failure pointer means the add succeeded; that is what finishAdd receives as ok.
        const TaskOutcome outcome = co_await outcomeOf(tracking.addManualEntry(input));
        const std::exception_ptr& failure = outcome.failure;
        if (form)
            form->finishAdd(!failure,
                failure ? errorText(failure, ManualEntryForm::tr("Failed to add entry")) : QString(), nextStart);
    }
};

ManualEntryForm::ManualEntryForm(
    TrackingProvider& tracking, RefDataProvider& refs, Toasts& toasts, const Clock& clock, QWidget* parent)
    : QWidget(parent)
    , m_tracking(tracking)
    , m_refs(refs)
    , m_toasts(toasts)
    , m_clock(clock)
{
    setObjectName(QStringLiteral("manualForm"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);

    // Starts on today's date as given by the injected clock.
    m_date = new DateField(QStringLiteral("MMM d"), this);
    m_date->setObjectName(QStringLiteral("manualDate"));
    m_date->setDate(m_clock.now().date());
    m_date->setMinimumWidth(78);
    // Filtered so that Enter in the date field submits as well (see eventFilter).
    m_date->installEventFilter(this);
    row->addWidget(m_date);

    m_start = timeField(QStringLiteral("manualStart"), QStringLiteral("9:00"), tr("Start time"), this);
    m_end = timeField(QStringLiteral("manualEnd"), QStringLiteral("10:30"), tr("End time"), this);
    m_duration
        = timeField(QStringLiteral("manualDuration"), QStringLiteral("1:30"), tr("Duration (1:30, 1.5 or 90m)"), this);
    for (QLineEdit* field : { m_start, m_end, m_duration }) {
        field->setMinimumWidth(48);
        row->addWidget(field, 1);
        // Return submits only while Add is enabled, so the keyboard follows the same rules as a
        // click.
        connect(field, &QLineEdit::returnPressed, this, [this] {
            if (m_add->isEnabled())
                submit();
        });
    }

    // The leading space sets the text off from the plus icon that updateControls adds; the
    // accessible name is given without it.
    m_add = new QPushButton(tr(" Add"), this);
    m_add->setObjectName(QStringLiteral("manualAdd"));
    m_add->setAccessibleName(tr("Add"));
    m_add->setProperty("primary", true);
    m_add->setAutoDefault(false);
    m_add->setIconSize(QSize(12, 12));
    m_add->setMinimumWidth(64);
    m_add->setStyleSheet(QStringLiteral("QPushButton { padding: 6px 10px; }"));
    m_add->setCursor(Qt::PointingHandCursor);
    // Filtered so its tooltip lists the missing required fields instead of a fixed text.
    m_add->installEventFilter(this);
    // A child of the button, hidden until updateControls shows it in place of the text and icon
    // while adding.
    m_spinner = new Spinner(m_add, 16);
    m_spinner->hide();
    row->addWidget(m_add);

    // The binding keeps start, end and duration consistent. Its changed signal reruns
    // updateControls, so the empty-duration rule follows every edit.
    m_times = new TimeFieldsBinding(
        m_start, m_end, m_duration, LinkedTimeFields(QStringLiteral("9:00"), {}, {}, clock), this);
    connect(m_times, &TimeFieldsBinding::changed, this, &ManualEntryForm::updateControls);
    connect(m_add, &QPushButton::clicked, this, &ManualEntryForm::submit);
    // The required-field messages depend on the draft, so a draft change can enable or disable
    // Add.
    connect(&m_tracking, &TrackingProvider::draftChanged, this, &ManualEntryForm::updateControls);
    connect(&m_refs, &RefDataProvider::settingsChanged, this, [this] {
        updateMode();
        updateControls();
    });
    updateMode();
    updateControls();
}

// Messages for the project, task or description that the settings require and the draft lacks; the
// list is empty when all are met.
QStringList ManualEntryForm::requiredMessages() const
{
    const EntryDraft& d = m_tracking.draft();
    return requiredFieldMessages(d.projectId, d.taskId, d.notes, m_refs.settings());
}

// In duration-only mode start and end are hidden, and the duration takes stretch 3 and at least
// 120 px, so it fills the space the three fields shared.
void ManualEntryForm::updateMode()
{
    const bool durationOnly = m_refs.isDurationOnly();
    m_start->setVisible(!durationOnly);
    m_end->setVisible(!durationOnly);
    auto* row = static_cast<QHBoxLayout*>(layout());
    row->setStretchFactor(m_duration, durationOnly ? 3 : 1);
    m_duration->setMinimumWidth(durationOnly ? 120 : 50);
}

// Picks one reason for a disabled Add, in this order: adding, then missing required fields, then
// an empty duration. For example, while adding with no project chosen, only the adding reason is
// given. The empty check reads only the duration field.
void ManualEntryForm::updateControls()
{
    const QStringList messages = requiredMessages();
    // A disabled Add says why, where the pointer's tooltip does not reach.
    QString reason;
    if (m_adding)
        reason = tr("Unavailable while the entry is being added");
    else if (!messages.isEmpty())
        reason = messages.join(QStringLiteral(" · "));
    else if (m_duration->text().isEmpty())
        reason = m_refs.isDurationOnly() ? tr("Enter a duration first") : tr("Enter an end time or a duration first");
    m_add->setEnabled(reason.isEmpty());
    if (m_add->accessibleDescription() != reason)
        m_add->setAccessibleDescription(reason);
    if (m_adding) {
        m_add->setText(QString());
        m_add->setIcon(QIcon());
        // Centres the spinner in the button: a 64 px wide button with the 16 px spinner gives x =
        // (64 - 16) / 2 = 24.
        m_spinner->move((m_add->width() - m_spinner->width()) / 2, (m_add->height() - m_spinner->height()) / 2);
        m_spinner->show();
    } else {
        m_spinner->hide();
        // The icon colour comes from the current palette's theme, so changeEvent reruns this on a
        // palette change.
        const ThemePalette& theme = ThemePalette::matching(palette());
        m_add->setText(tr(" Add"));
        m_add->setIcon(composer_glyphs::icon(composer_glyphs::Glyph::Plus, theme.accentText, 12));
    }
}

void ManualEntryForm::setAdding(bool adding)
{
    m_adding = adding;
    updateControls();
}

// The checks run in this order: already adding, duration, date, start time. Each failure shows a
// toast and returns before any state changes.
void ManualEntryForm::submit()
{
    if (m_adding)
        return;
    const bool durationOnly = m_refs.isDurationOnly();
    const std::optional<qint64> seconds = parseDurationText(m_duration->text());
    // An unparseable text gives no value, and zero or negative durations are refused too.
    if (!seconds || *seconds <= 0) {
        m_toasts.error(
            durationOnly ? tr("Enter a duration like 1:30, 1.5 or 90m") : tr("Enter an end time or a duration"));
        return;
    }
    const QDate date = m_date->date();
    if (!date.isValid()) {
        m_toasts.error(tr("Pick a valid date"));
        return;
    }
    // Duration-only entries start at noon of the chosen date; the start field is not read.
    QDateTime start(date, QTime(12, 0));
    if (!durationOnly) {
        const std::optional<TimeOfDay> time = parseTimeOfDayText(m_start->text());
        if (!time) {
            m_toasts.error(tr("Enter a start time like 9:00 or 2:30pm"));
            return;
        }
        start = QDateTime(date, QTime(time->hour, time->minute));
    }
    // Project, task, description and tags are copied from the draft as it is now; later edits to
    // the draft do not reach this entry.
    const EntryDraft& draft = m_tracking.draft();
    ManualEntryInput input;
    input.projectId = draft.projectId;
    input.taskId = draft.taskId;
    input.notes = draft.notes;
    input.tagIds = draft.tagIds;
    input.startedAt = start;
    input.durationSeconds = *seconds;
    // The next entry begins where this one ended; duration-only forms keep their start.
    const QString nextStart = durationOnly ? m_times->fields().start() : formatTimeOfDay(start.addSecs(*seconds));
    setAdding(true);
    // Not awaited: the coroutine goes on by itself and reports through finishAdd.
    ManualEntryFormAccess::add(QPointer<ManualEntryForm>(this), m_tracking, input, nextStart);
}

void ManualEntryForm::finishAdd(bool ok, const QString& errorMessage, const QString& nextStart)
{
    if (ok) {
        // The patch sets only the description; project, task and tags stay for the next entry.
        EntryDraftPatch patch;
        patch.notes = QString();
        m_tracking.setDraft(patch);
        m_times->reset(nextStart);
        m_toasts.success(tr("Time entry added"));
    } else {
        m_toasts.error(errorMessage);
    }
    // Runs last, so updateControls sees the cleared draft and the reset time fields.
    setAdding(false);
}

bool ManualEntryForm::eventFilter(QObject* watched, QEvent* event)
{
    // Consumes every tooltip event on Add. With no missing fields, it hides any tooltip, so the
    // button never shows its default one; otherwise it shows the messages 4 px below the button.
    if (watched == m_add && event->type() == QEvent::ToolTip) {
        const QStringList messages = requiredMessages();
        if (messages.isEmpty()) {
            QToolTip::hideText();
        } else {
            QToolTip::showText(
                m_add->mapToGlobal(QPoint(0, m_add->height() + 4)), messages.join(QStringLiteral(" · ")), m_add);
        }
        return true;
    }
    if (watched == m_date && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Enter in the date field submits under the same enabled rule as the time fields' Return.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_add->isEnabled()) {
            submit();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ManualEntryForm::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Rebuilds the icon in the new palette's accent text colour.
    if (event->type() == QEvent::PaletteChange)
        updateControls();
}

} // namespace dorvik
