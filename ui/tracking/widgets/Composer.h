#pragma once

#include <QWidget>

class QPushButton;

namespace dorvik {

class Clock;
class ComposerDescriptionBox;
class ManualEntryForm;
class ProjectTaskPicker;
class RefDataProvider;
class TagPicker;
class TimerRow;
class Toasts;
class TrackingProvider;

// The band at the top of the main screen where the user says what they work on: mode tabs, the
// description, the project-and-task and tag pickers, and either the timer row or the manual form.
// Every edit goes to the tracking draft; the composer follows the draft when it changes elsewhere.
class Composer final : public QWidget {
    Q_OBJECT
public:
    enum class Mode { Timer, Manual };

    Composer(TrackingProvider& tracking, RefDataProvider& refs, Toasts& toasts, const Clock& clock,
        QWidget* parent = nullptr);

    [[nodiscard]] Mode chosenMode() const { return m_mode; }
    // Timer while a timer runs, else the chosen mode.
    [[nodiscard]] Mode effectiveMode() const;
    void setChosenMode(Mode mode);

    [[nodiscard]] ComposerDescriptionBox* descriptionBox() const { return m_description; }
    [[nodiscard]] ProjectTaskPicker* projectPicker() const { return m_projectPicker; }
    [[nodiscard]] TagPicker* tagPicker() const { return m_tagPicker; }
    [[nodiscard]] TimerRow* timerRow() const { return m_timerRow; }
    // Null until the manual mode is first shown.
    [[nodiscard]] ManualEntryForm* manualForm() const { return m_manualForm; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void followDraft();
    void followSettings();
    void updateMode();
    void applyTheme();
    ManualEntryForm* ensureManualForm();

    TrackingProvider& m_tracking;
    RefDataProvider& m_refs;
    Toasts& m_toasts;
    const Clock& m_clock;

    QWidget* m_tabs;
    QPushButton* m_timerTab;
    QPushButton* m_manualTab;
    ComposerDescriptionBox* m_description;
    ProjectTaskPicker* m_projectPicker;
    TagPicker* m_tagPicker;
    TimerRow* m_timerRow;
    ManualEntryForm* m_manualForm = nullptr;

    Mode m_mode = Mode::Timer;
    bool m_durationOnly = false;
    bool m_followingDraft = false;
};

} // namespace dorvik
