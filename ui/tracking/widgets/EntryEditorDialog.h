#pragma once

#include "ui/service/TimeEntryRecords.h"

#include <QDateTime>
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace dorvik {

class Clock;
class ComposerDescriptionBox;
class DateField;
class ProjectTaskPicker;
class RefDataProvider;
class Spinner;
class TagPicker;
class TimeFieldsBinding;
class Toasts;
class TrackingProvider;

// "Edit entry": description, project and task, tags, date and linked start, end and duration of one
// stopped entry. Save checks the typed values, saves through the tracking context and closes; a
// failure keeps the dialog open with the edits. Cancel, Escape or closing discard the edits; once Save
// is pressed, closing leaves the save running and its outcome is still shown. `toasts` must outlive the
// tracking context.
class EntryEditorDialog final : public QDialog {
    Q_OBJECT
public:
    EntryEditorDialog(TrackingProvider& tracking, RefDataProvider& refs, Toasts& toasts, const TimeEntryView& entry,
        QWidget* parent = nullptr, const Clock* clock = nullptr);

    // Creates the dialog for the entry, opens it (window-modal) and deletes it once closed.
    static EntryEditorDialog* openFor(
        TrackingProvider& tracking, RefDataProvider& refs, Toasts& toasts, const TimeEntryView& entry, QWidget* parent);

    [[nodiscard]] bool isSaving() const { return m_saving; }
    // Checks the values and saves; every problem is reported as a toast.
    void save();

Q_SIGNALS:
    // The entry was saved (the dialog closes right after).
    void saved();

protected:
    void changeEvent(QEvent* event) override;

private:
    void setSaving(bool saving);
    void updateControls();
    void applyTheme();
    // The save's outcome has been reported; a success closes the dialog.
    void finishSave(bool ok);
    [[nodiscard]] QStringList requiredMessages() const;

    TrackingProvider& m_tracking;
    RefDataProvider& m_refs;
    Toasts& m_toasts;
    const Clock& m_clock;
    TimeEntryView m_entry;
    QDateTime m_storedStart;

    ComposerDescriptionBox* m_description;
    ProjectTaskPicker* m_projectPicker;
    TagPicker* m_tagPicker;
    DateField* m_date;
    QLineEdit* m_start;
    QLineEdit* m_end;
    QLineEdit* m_duration;
    QLabel* m_billableNote = nullptr;
    QLabel* m_messages;
    QPushButton* m_cancel;
    QPushButton* m_save;
    Spinner* m_spinner;
    TimeFieldsBinding* m_times;
    bool m_saving = false;

    friend class EntryEditorDialogAccess;
};

} // namespace dorvik
