#pragma once

#include <QDateTime>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace dorvik {

class Clock;
class RefDataProvider;
class Spinner;
class Toasts;
class TrackingProvider;

// The composer's timer controls: the elapsed display (a button that opens the start-time editor),
// the start/stop button and, while a running entry misses a required field, the hint under it.
// A start time set while nothing runs waits here as the pending start time until a successful start.
class TimerRow final : public QWidget {
    Q_OBJECT
public:
    TimerRow(TrackingProvider& tracking, RefDataProvider& refs, Toasts& toasts, const Clock& clock,
        QWidget* parent = nullptr);

    [[nodiscard]] const std::optional<QDateTime>& pendingStartTime() const { return m_pendingStart; }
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
    [[nodiscard]] QStringList requiredMessages() const;

    TrackingProvider& m_tracking;
    RefDataProvider& m_refs;
    Toasts& m_toasts;
    const Clock& m_clock;

    QPushButton* m_elapsed;
    QLineEdit* m_editor;
    QPushButton* m_startStop;
    Spinner* m_spinner;
    QLabel* m_hint;

    std::optional<QDateTime> m_pendingStart;
    QDateTime m_editorBase;
    bool m_editorOpen = false;
    bool m_closingEditor = false;
    bool m_refocusStartStop = false;
};

} // namespace dorvik
