/*
 * Confirms and carries out the deletion of one time entry. The constructor builds the prompt from
 * describe, a Cancel button that rejects, and a Delete button that holds a hidden spinner.
 * deleteEntry marks the dialog busy and starts runDelete, which awaits the tracking context, shows
 * a toast, and calls back to clear the busy state and accept on success. Both the coroutine and
 * its callback hold QPointers, so the dialog or the tracking context may be destroyed while the
 * deletion is pending.
 */
#include "ui/tracking/widgets/DeleteEntryDialog.h"

#include "ui/common/TaskFailures.h"
#include "ui/common/Toasts.h"
#include "ui/common/widgets/DialogFrame.h"
#include "ui/common/widgets/Spinner.h"
#include "ui/service/ServiceErrors.h"
#include "ui/tracking/TimeFormats.h"
#include "ui/tracking/TrackingProvider.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoroTask>

namespace dorvik {

namespace {

// The outcome is reported whether or not the dialog is still there: closing it while the deletion
// runs does not cancel the deletion. Nothing is reported once the tracking context is gone (signed out).
QCoro::Task<> runDelete(QPointer<DeleteEntryDialog> dialog, QPointer<TrackingProvider> tracking, Toasts* toasts,
    qint64 id, std::function<void(bool)> done)
{
    // The context may already be gone when the coroutine starts.
    if (!tracking)
        co_return;
    // The coroutine suspends here; the dialog and the tracking context can both be destroyed
    // before it resumes.
    const TaskOutcome outcome = co_await outcomeOf(tracking->deleteEntry(id));
    // Checked again after the await, because the context may have been destroyed while the request
    // ran.
    if (!tracking)
        co_return;
    // toasts is not checked after the await; the constructor's rule that Toasts outlives the
    // tracking context is what keeps it valid here.
    if (outcome.failure)
        toasts->error(errorText(outcome.failure, QObject::tr("Failed to delete entry")));
    else
        toasts->success(QObject::tr("Entry deleted"));
    // done runs only while the dialog exists; the toast has been shown either way.
    if (dialog)
        done(!outcome.failure);
}

} // namespace

QString DeleteEntryDialog::describe(const TimeEntryView& entry)
{
    // A view without its entry is described as an empty entry: no description and a duration of 0.
    const TimeEntry e = entry.timeEntry.value_or(TimeEntry {});
    const QString notes = e.notes.value_or(QString()).trimmed();
    QString text = (notes.isEmpty() ? tr("No description") : notes) + QStringLiteral(" — ")
        + formatCompactDuration(double(e.duration.value_or(0)));
    // A missing or blank project name leaves out the " on …" part.
    if (entry.projectName && !entry.projectName->trimmed().isEmpty())
        text += tr(" on ") + entry.projectName->trimmed();
    return text + tr(". This can't be undone.");
}

DeleteEntryDialog::DeleteEntryDialog(
    TrackingProvider& tracking, Toasts& toasts, const TimeEntryView& entry, QWidget* parent)
    : QDialog(parent)
    , m_tracking(tracking)
    , m_toasts(toasts)
    , m_entry(entry)
{
    setObjectName(QStringLiteral("deleteEntryDialog"));
    frameDialog(this, tr("Delete this entry?"));
    setMinimumWidth(320);
    setMaximumWidth(380);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);

    layout->addWidget(dialogHeading(windowTitle(), this));

    auto* text = new QLabel(describe(entry), this);
    text->setObjectName(QStringLiteral("dialogText"));
    // Plain text, so a description containing markup is shown literally.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addSpacing(8);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    // Auto-default on both buttons lets Enter press whichever one has the focus.
    cancel->setAutoDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_delete = new QPushButton(tr("Delete"), this);
    m_delete->setObjectName(QStringLiteral("delete"));
    m_delete->setProperty("danger", true);
    m_delete->setAutoDefault(true);
    connect(m_delete, &QPushButton::clicked, this, &DeleteEntryDialog::deleteEntry);
    // The spinner sits inside the Delete button, left of its text.
    auto* inside = new QHBoxLayout(m_delete);
    inside->setContentsMargins(10, 0, 0, 0);
    m_spinner = new Spinner(m_delete, 14);
    m_spinner->setObjectName(QStringLiteral("deleteSpinner"));
    m_spinner->hide();
    inside->addWidget(m_spinner, 0, Qt::AlignVCenter);
    inside->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(m_delete);
    layout->addLayout(buttons);

    // Enter presses the focused button; the safe choice starts with the focus.
    cancel->setFocus();
}

void DeleteEntryDialog::setDeleting(bool deleting)
{
    m_deleting = deleting;
    // The accessible description says why the button is disabled and is cleared when it is enabled
    // again.
    m_delete->setEnabled(!deleting);
    m_delete->setAccessibleDescription(deleting ? tr("Unavailable while the entry is being deleted") : QString());
    // Room for the spinner inside the button.
    m_delete->setStyleSheet(deleting ? QStringLiteral("padding-left: 30px;") : QString());
    m_spinner->setVisible(deleting);
}

void DeleteEntryDialog::deleteEntry()
{
    // Presses while a deletion runs are ignored, so one entry is never deleted twice from one
    // dialog.
    if (m_deleting)
        return;
    const std::optional<qint64> id = m_entry.timeEntry ? m_entry.timeEntry->id : std::nullopt;
    // An entry without an id cannot be deleted, so Delete does nothing.
    if (!id)
        return;
    setDeleting(true);
    // The callback holds a QPointer because the dialog may be closed and destroyed before the
    // deletion finishes.
    QPointer<DeleteEntryDialog> self(this);
    runDelete(self, QPointer<TrackingProvider>(&m_tracking), &m_toasts, *id, [self](bool deleted) {
        if (!self)
            return;
        self->setDeleting(false);
        // A failure re-enables Delete and leaves the dialog open for another try.
        if (deleted)
            self->accept();
    });
}

} // namespace dorvik
