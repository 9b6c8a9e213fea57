#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;

namespace dorvik {

class Clock;
class DateField;
class RefDataProvider;
class Spinner;
class TimeFieldsBinding;
class Toasts;
class TrackingProvider;

// The composer's form for a finished entry: date, start, end and duration (only the duration in
// duration-only mode) and Add. Adds the draft's project, task, description and tags; after a success
// the description is cleared and the next entry starts where this one ended.
class ManualEntryForm final : public QWidget {
    Q_OBJECT
public:
    ManualEntryForm(TrackingProvider& tracking, RefDataProvider& refs, Toasts& toasts, const Clock& clock,
        QWidget* parent = nullptr);

    [[nodiscard]] bool isAdding() const { return m_adding; }
    // Checks the typed values and adds the entry; every problem is reported as a toast.
    void submit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setAdding(bool adding);
    void updateControls();
    void updateMode();
    [[nodiscard]] QStringList requiredMessages() const;
    void finishAdd(bool ok, const QString& errorMessage, const QString& nextStart);

    TrackingProvider& m_tracking;
    RefDataProvider& m_refs;
    Toasts& m_toasts;
    const Clock& m_clock;

    DateField* m_date;
    QLineEdit* m_start;
    QLineEdit* m_end;
    QLineEdit* m_duration;
    QPushButton* m_add;
    Spinner* m_spinner;
    TimeFieldsBinding* m_times;
    bool m_adding = false;

    friend class ManualEntryFormAccess;
};

} // namespace dorvik
