/*
 * Builds and runs the entry editor dialog. The constructor fills the fields from the entry and
 * links start, end and duration through a TimeFieldsBinding; start and end are hidden when the
 * reference data is duration-only. updateControls reruns the required-field checks after each
 * description, project or settings change and drives Save's enabled state, the message line and
 * the spinner. save validates the duration, date and start, builds an EntryEditInput and hands it
 * to a coroutine that reports through toasts and calls finishSave; only a successful save emits
 * saved and accepts the dialog.
 */
#include "ui/tracking/widgets/EntryEditorDialog.h"

#include "lib/clock/Clock.h"
#include "ui/common/TaskFailures.h"
#include "ui/common/Toasts.h"
#include "ui/common/widgets/DialogFrame.h"
#include "ui/common/widgets/Spinner.h"
#include "ui/common/widgets/ThemePalette.h"
#include "ui/service/ServiceErrors.h"
#include "ui/tracking/RefDataProvider.h"
#include "ui/tracking/RequiredFields.h"
#include "ui/tracking/TimeFormats.h"
#include "ui/tracking/TrackingProvider.h"
#include "ui/tracking/widgets/ComposerDescriptionBox.h"
#include "ui/tracking/widgets/DateField.h"
#include "ui/tracking/widgets/ProjectTaskPicker.h"
#include "ui/tracking/widgets/ProjectTaskPickerTrigger.h"
#include "ui/tracking/widgets/TagPicker.h"
#include "ui/tracking/widgets/TimeFieldsBinding.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace dorvik {
namespace {

// A centred line edit whose tooltip also serves as its accessible name.
QLineEdit* timeField(const QString& name, const QString& tip, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setToolTip(tip);
    field->setAccessibleName(tip);
    field->setAlignment(Qt::AlignCenter);
    field->setMinimumWidth(60);
    return field;
}

} // namespace

// Holds the save coroutine. It receives guarded pointers, so after each suspension it can tell
// whether the dialog and the tracking context still exist.
class EntryEditorDialogAccess {
public:
    // The outcome is reported whether or not the dialog is still there: closing it while the save runs
    // does not cancel the save. Nothing is reported once the tracking context is gone (signed out).
    static QCoro::Task<> save(
        QPointer<EntryEditorDialog> dialog, QPointer<TrackingProvider> tracking, Toasts* toasts, EntryEditInput input)
    {
        if (!tracking)
            co_return;
        const TaskOutcome outcome = co_await outcomeOf(tracking->saveEntry(input));
        // The await can outlast the tracking context, so it is checked again before anything is
        // reported.
        if (!tracking)
            co_return;
        const std::exception_ptr& failure = outcome.failure;
        // A failure is shown with errorText's message for it, using the given text as the
        // fallback.
        if (failure)
            toasts->error(errorText(failure, EntryEditorDialog::tr("Failed to update entry")));
        else
            toasts->success(EntryEditorDialog::tr("Entry updated"));
        // The dialog deletes itself when closed from openFor, so it may be gone here; the toast
        // has already been shown either way.
        if (dialog)
            dialog->finishSave(!failure);
    }
};

EntryEditorDialog::EntryEditorDialog(TrackingProvider& tracking, RefDataProvider& refs, Toasts& toasts,
    const TimeEntryView& entry, QWidget* parent, const Clock* clock)
    : QDialog(parent)
    , m_tracking(tracking)
    , m_refs(refs)
    , m_toasts(toasts)
    , m_clock(clock ? *clock : Clock::system())
    , m_entry(entry)
{
    setObjectName(QStringLiteral("entryEditor"));
    frameDialog(this, tr("Edit entry"));
    setMinimumWidth(340);
    resize(380, sizeHint().height());
    // An entry without a time entry edits a default TimeEntry, so its fields start empty.
    const TimeEntry timeEntry = entry.timeEntry.value_or(TimeEntry {});
    const bool durationOnly = m_refs.isDurationOnly();
    // A missing start falls back to the clock's current time, and a missing duration falls back to
    // 0.
    m_storedStart = timeEntry.timeStartedAt.value_or(m_clock.now());
    const qint64 storedDuration = timeEntry.duration.value_or(0);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 14);
    layout->setSpacing(8);

    layout->addWidget(dialogHeading(windowTitle(), this));

    auto* descriptionLabel = new QLabel(tr("Description"), this);
    descriptionLabel->setObjectName(QStringLiteral("editorDescriptionLabel"));
    layout->addWidget(descriptionLabel);
    m_description = new ComposerDescriptionBox(8, this);
    m_description->setObjectName(QStringLiteral("editorDescription"));
    m_description->setAccessibleName(tr("Description"));
    m_description->setPlainText(timeEntry.notes.value_or(QString()));
    descriptionLabel->setBuddy(m_description);
    layout->addWidget(m_description);

    auto* pickers = new QHBoxLayout;
    pickers->setSpacing(6);
    m_projectPicker = new ProjectTaskPicker(refs, this);
    m_projectPicker->setObjectName(QStringLiteral("editorProjectPicker"));
    m_projectPicker->setSelection(timeEntry.projectId, timeEntry.taskId);
    m_tagPicker = new TagPicker(refs, this);
    m_tagPicker->setObjectName(QStringLiteral("editorTagPicker"));
    QList<qint64> tagIds;
    // Tags without an id cannot be chosen and are dropped.
    for (const TagRef& tag : entry.tags.value_or(QList<TagRef> {})) {
        if (tag.id)
            tagIds.append(*tag.id);
    }
    m_tagPicker->setChosen(tagIds);
    pickers->addWidget(m_projectPicker, 1);
    pickers->addWidget(m_tagPicker);
    layout->addLayout(pickers);

    m_date = new DateField(QStringLiteral("ddd, MMM d, yyyy"), this);
    m_date->setObjectName(QStringLiteral("editorDate"));
    m_date->setDate(m_storedStart.date());
    m_start = timeField(QStringLiteral("editorStart"), tr("Start time"), this);
    m_end = timeField(QStringLiteral("editorEnd"), tr("End time"), this);
    m_duration = timeField(QStringLiteral("editorDuration"), tr("Duration"), this);

    auto* dateRow = new QHBoxLayout;
    dateRow->setSpacing(6);
    dateRow->addWidget(m_date, 1);
    // In duration-only mode the duration sits beside the date. Start and end are still created,
    // but hidden, so the binding always has all three fields.
    if (durationOnly)
        dateRow->addWidget(m_duration, 1);
    layout->addLayout(dateRow);
    if (!durationOnly) {
        auto* timeRow = new QHBoxLayout;
        timeRow->setSpacing(6);
        timeRow->addWidget(m_start, 1);
        auto* dash = new QLabel(QStringLiteral("–"), this);
        timeRow->addWidget(dash);
        timeRow->addWidget(m_end, 1);
        timeRow->addSpacing(6);
        timeRow->addWidget(m_duration, 1);
        layout->addLayout(timeRow);
    } else {
        m_start->hide();
        m_end->hide();
    }

    // The end is the stored stop time, or else start plus duration. Example: a 9:00 start with
    // 5400 seconds gives 10:30.
    const QDateTime end = timeEntry.timerStopAt.value_or(m_storedStart.addSecs(storedDuration));
    m_times = new TimeFieldsBinding(m_start, m_end, m_duration,
        LinkedTimeFields(
            formatTimeOfDay(m_storedStart), formatTimeOfDay(end), formatShortDuration(double(storedDuration)), m_clock),
        this);

    // The note appears only for billable entries and shows the stored duration.
    if (timeEntry.billable.value_or(false)) {
        m_billableNote = new QLabel(tr("Billable (%1 at the project/task rate) — determined automatically.")
                                        .arg(formatCompactDuration(double(storedDuration))),
            this);
        m_billableNote->setObjectName(QStringLiteral("editorBillableNote"));
        m_billableNote->setWordWrap(true);
        layout->addWidget(m_billableNote);
    }

    m_messages = new QLabel(this);
    m_messages->setObjectName(QStringLiteral("editorMessages"));
    m_messages->setWordWrap(true);
    m_messages->hide();
    layout->addWidget(m_messages);
    layout->addSpacing(4);

    // No default button: Enter belongs to the description box. Save keeps its accessible name while its
    // text gives way to the spinner.
    const CancelSaveRow buttons = cancelSaveRow(
        this, layout, nullptr, { .cancelName = "editorCancel", .saveName = "editorSave", .saveIsDefault = false });
    m_cancel = buttons.cancel;
    m_save = buttons.save;
    m_save->setMinimumWidth(84);
    // The spinner is a child of Save, so it is positioned in the button's own coordinates.
    m_spinner = new Spinner(m_save, 16);
    m_spinner->hide();

    connect(m_save, &QPushButton::clicked, this, &EntryEditorDialog::save);
    connect(m_description, &QPlainTextEdit::textChanged, this, &EntryEditorDialog::updateControls);
    connect(m_projectPicker, &ProjectTaskPicker::chosen, this, &EntryEditorDialog::updateControls);
    // Changed settings can change which fields are required.
    connect(&m_refs, &RefDataProvider::settingsChanged, this, &EntryEditorDialog::updateControls);

    // The tab order lists only the fields shown in the current mode.
    setTabOrder(m_description, m_projectPicker->trigger());
    setTabOrder(m_projectPicker->trigger(), m_projectPicker->trigger()->clearButton());
    setTabOrder(m_projectPicker->trigger()->clearButton(), m_tagPicker->trigger());
    setTabOrder(m_tagPicker->trigger(), m_date);
    if (durationOnly) {
        setTabOrder(m_date, m_duration);
        setTabOrder(m_duration, m_cancel);
    } else {
        setTabOrder(m_date, m_start);
        setTabOrder(m_start, m_end);
        setTabOrder(m_end, m_duration);
        setTabOrder(m_duration, m_cancel);
    }
    setTabOrder(m_cancel, m_save);
    m_description->setFocus();
    applyTheme();
    // The first call sets Save's state and the messages before the dialog is shown.
    updateControls();
}

EntryEditorDialog* EntryEditorDialog::openFor(
    TrackingProvider& tracking, RefDataProvider& refs, Toasts& toasts, const TimeEntryView& entry, QWidget* parent)
{
    // The dialog deletes itself on close; open() shows it window-modal and returns at once.
    auto* dialog = new EntryEditorDialog(tracking, refs, toasts, entry, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

QStringList EntryEditorDialog::requiredMessages() const
{
    return requiredFieldMessages(
        m_projectPicker->projectId(), m_projectPicker->taskId(), m_description->toPlainText(), m_refs.settings());
}

void EntryEditorDialog::updateControls()
{
    const QStringList messages = requiredMessages();
    m_messages->setText(messages.join(QStringLiteral(" · ")));
    m_messages->setVisible(!messages.isEmpty());
    m_save->setEnabled(!m_saving && messages.isEmpty());
    // A disabled Save says why.
    const QString reason = m_saving ? tr("Unavailable while the entry is being saved") : m_messages->text();
    if (m_save->accessibleDescription() != reason)
        m_save->setAccessibleDescription(reason);
    if (m_saving) {
        m_save->setText(QString());
        // The spinner is centred in the button on every call, in case the button has been resized.
        m_spinner->move((m_save->width() - m_spinner->width()) / 2, (m_save->height() - m_spinner->height()) / 2);
        m_spinner->show();
    } else {
        m_spinner->hide();
        m_save->setText(tr("Save"));
    }
}

void EntryEditorDialog::setSaving(bool saving)
{
    m_saving = saving;
    updateControls();
}

void EntryEditorDialog::save()
{
    // Repeated presses during a save, or with required fields missing, do nothing.
    if (m_saving || !requiredMessages().isEmpty())
        return;
    const bool durationOnly = m_refs.isDurationOnly();
    // The duration must parse and be positive; zero is rejected.
    const std::optional<qint64> seconds = parseDurationText(m_duration->text());
    if (!seconds || *seconds <= 0) {
        m_toasts.error(tr("Enter a duration like 1:30, 1.5 or 90m"));
        return;
    }
    const QDate date = m_date->date();
    if (!date.isValid()) {
        m_toasts.error(tr("Pick a valid date"));
        return;
    }
    // In duration-only mode the start keeps its stored hour and minute on the chosen date,
    // dropping seconds. Example: 09:15:40 on Monday, moved to Tuesday, becomes Tuesday 09:15.
    QDateTime start(date, QTime(m_storedStart.time().hour(), m_storedStart.time().minute()));
    if (!durationOnly) {
        const std::optional<TimeOfDay> time = parseTimeOfDayText(m_start->text());
        if (!time) {
            m_toasts.error(tr("Enter a start time like 9:00 or 2:30pm"));
            return;
        }
        start = QDateTime(date, QTime(time->hour, time->minute));
    }
    const TimeEntry timeEntry = m_entry.timeEntry.value_or(TimeEntry {});
    EntryEditInput input;
    // An entry without an id is sent with id 0.
    input.id = timeEntry.id.value_or(0);
    input.notes = m_description->toPlainText();
    input.projectId = m_projectPicker->projectId();
    input.taskId = m_projectPicker->taskId();
    input.tagIds = m_tagPicker->chosen();
    input.startedAt = start;
    input.durationSeconds = *seconds;
    // The billable, billed and closed flags are copied from the stored entry; the editor never
    // changes them.
    input.billable = timeEntry.billable;
    input.isBilled = timeEntry.isBilled;
    input.isClosed = timeEntry.isClosed;
    // Saving is set before the coroutine starts, so Save stays disabled and shows the spinner for
    // the whole save.
    setSaving(true);
    // The coroutine is not awaited; the dialog stays responsive and learns the outcome through
    // finishSave.
    EntryEditorDialogAccess::save(
        QPointer<EntryEditorDialog>(this), QPointer<TrackingProvider>(&m_tracking), &m_toasts, input);
}

void EntryEditorDialog::finishSave(bool ok)
{
    setSaving(false);
    // After a failure the dialog stays open with the fields as typed, so the user can retry.
    if (!ok)
        return;
    Q_EMIT saved();
    accept();
}

void EntryEditorDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // The stylesheets hold fixed colour names, so they are rebuilt from the new palette.
    if (event->type() == QEvent::PaletteChange)
        applyTheme();
}

void EntryEditorDialog::applyTheme()
{
    const ThemePalette& theme = ThemePalette::matching(palette());
    m_messages->setStyleSheet(QStringLiteral("color: %1;").arg(theme.danger.name()));
    if (m_billableNote)
        m_billableNote->setStyleSheet(QStringLiteral("color: %1;").arg(theme.mutedText.name()));
}

} // namespace dorvik
