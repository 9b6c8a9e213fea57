#pragma once

#include "ui/service/TimeEntryRecords.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace dorvik {

class Spinner;
class Toasts;
class TrackingProvider;

// Asks before an entry is deleted. Delete shows a spinner while the deletion runs; success closes the
// dialog with "Entry deleted", a failure shows its error and leaves the dialog open. Cancel, Escape
// and the close control change nothing; once Delete is pressed, closing the dialog leaves the deletion
// running and its outcome is still shown.
class DeleteEntryDialog final : public QDialog {
    Q_OBJECT
public:
    // `toasts` must outlive the tracking context; `tracking` may go first.
    DeleteEntryDialog(
        TrackingProvider& tracking, Toasts& toasts, const TimeEntryView& entry, QWidget* parent = nullptr);

    [[nodiscard]] const TimeEntryView& entry() const { return m_entry; }
    [[nodiscard]] bool isDeleting() const { return m_deleting; }

    // "Write report — 1h 05m on Website. This can't be undone."
    [[nodiscard]] static QString describe(const TimeEntryView& entry);

private:
    void deleteEntry();
    void setDeleting(bool deleting);

    TrackingProvider& m_tracking;
    Toasts& m_toasts;
    TimeEntryView m_entry;
    QPushButton* m_delete;
    Spinner* m_spinner;
    bool m_deleting = false;
};

} // namespace dorvik
