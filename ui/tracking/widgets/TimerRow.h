#pragma once

#include <QDateTime>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace dorvik {

class Clock;
class ElapsedDisplay;
class RefDataProvider;
class Spinner;
class Toasts;
class TrackingProvider;

// The composer's timer controls: the elapsed display (a button that opens the start-time editor),
// the start/stop button and, while a running entry misses a required field, the hint under it.
// A start time set while nothing runs waits here as the pending start time until a successful start.
// Assistive technology reads the elapsed value and the start time from the display when it asks; a
// start, a stop or a new start time is announced once, never the ticking seconds.
class TimerRow final : public QWidget {
    Q_OBJECT
public:
    TimerRow(TrackingProvider& tracking, RefDataProvider& refs, Toasts& toasts, const Clock& clock,
        QWidget* parent = nullptr);

    [[nodiscard]] const std::optional<QDateTime>& pendingStartTime() const { return m_pendingStart; }
    // What a reader hears after the display's name: "Running since 9:05am, 0:12:34" or "Not running".
    [[nodiscard]] QString elapsedDescription() const;
    [[nodiscard]] bool isStartTimeEditorOpen() const { return m_editorOpen; }

    void openStartTimeEditor();
    // Start when nothing runs, else stop (after the required-field check).
    void pressStartStop();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setElapsedText(const QString& text);
    void fitElapsed();
    void commitStartTime();
    void closeStartTimeEditor();
    void refresh();
    void applyTheme();
    // Announces the display's description when the timer started, stopped or got another start time.
    void announceTimerState();
    [[nodiscard]] std::optional<QDateTime> runningStart() const;
    [[nodiscard]] QStringList requiredMessages() const;

    TrackingProvider& m_tracking;
    RefDataProvider& m_refs;
    Toasts& m_toasts;
    const Clock& m_clock;

    ElapsedDisplay* m_elapsed;
    QLineEdit* m_editor;
    QPushButton* m_startStop;
    Spinner* m_spinner;
    QLabel* m_hint;

    std::optional<QDateTime> m_pendingStart;
    QDateTime m_editorBase;
    bool m_editorOpen = false;
    bool m_closingEditor = false;
    bool m_refocusStartStop = false;
    QString m_announcedState;
};

} // namespace dorvik
