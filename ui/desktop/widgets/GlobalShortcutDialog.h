#pragma once

#include <QDialog>

class QKeyEvent;
class QPushButton;

namespace dorvik {

class PreferenceStore;

// Records a new global hotkey from the keyboard. The capture area (focused on open) swallows every key
// press and keeps the last combination the recorder accepts as the candidate. Save stores the
// candidate (even an unchanged one), Reset to default forgets the stored one; both report what now
// applies through changed() and close. Cancel and Escape, with or without modifiers, store nothing.
// Registering the hotkey is not this dialog's business: that follows the preference's change event.
// From showing until closing it announces that it records, so that the registered hotkey steps aside
// and its keys can be recorded here too.
class GlobalShortcutDialog final : public QDialog {
    Q_OBJECT
public:
    explicit GlobalShortcutDialog(PreferenceStore& preferences, QWidget* parent = nullptr);
    ~GlobalShortcutDialog() override;
    GlobalShortcutDialog(const GlobalShortcutDialog&) = delete;
    GlobalShortcutDialog& operator=(const GlobalShortcutDialog&) = delete;

    void done(int result) override;

    // The accelerator text that Save would store ("CmdOrCtrl+Shift+Space").
    [[nodiscard]] const QString& candidate() const { return m_candidate; }
    [[nodiscard]] QWidget* captureArea() const { return m_capture; }

Q_SIGNALS:
    // The accelerator text that applies after a save or a reset.
    void changed(const QString& accelerator);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void setCandidate(const QString& accelerator);
    void save();
    void resetToDefault();
    void stopRecording();

    PreferenceStore& m_preferences;
    QString m_candidate;
    QWidget* m_capture;
    bool m_recording = false;
};

} // namespace dorvik
