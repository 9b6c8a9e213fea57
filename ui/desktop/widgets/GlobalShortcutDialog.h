#pragma once

#include <QDialog>

#include "ui/common/HostTypes.h"

class QKeyEvent;
class QLabel;
class QPushButton;

namespace dorvik {

class HostApi;
class PreferenceStore;

// Records a new global hotkey from the keyboard. The capture area (focused on open) swallows every key
// press and keeps the last combination the recorder accepts as the candidate. Save stores the
// candidate (even an unchanged one), Reset to default forgets the stored one; both report what now
// applies through changed() and close. Cancel and Escape, with or without modifiers, store nothing.
// Registering the hotkey is not this dialog's business: that follows the preference's change event.
// From showing until closing it announces that it records, so that the registered hotkey steps aside
// and its keys can be recorded here too.
// Given the host, it also says in a line below the capture area what the desktop makes of the stored
// combination: where a desktop keeps the shortcut (the portal of a Wayland session), the keys it
// reports and that its own settings are where they change; where no shortcut can be had, why not.
class GlobalShortcutDialog final : public QDialog {
    Q_OBJECT
public:
    explicit GlobalShortcutDialog(PreferenceStore& preferences, QWidget* parent = nullptr);
    // `host` must outlive the dialog.
    GlobalShortcutDialog(PreferenceStore& preferences, HostApi* host, QWidget* parent);
    ~GlobalShortcutDialog() override;
    GlobalShortcutDialog(const GlobalShortcutDialog&) = delete;
    GlobalShortcutDialog& operator=(const GlobalShortcutDialog&) = delete;

    void done(int result) override;

    // The accelerator text that Save would store ("CmdOrCtrl+Shift+Space").
    [[nodiscard]] const QString& candidate() const { return m_candidate; }
    [[nodiscard]] QWidget* captureArea() const { return m_capture; }
    // The line about the desktop; hidden while there is nothing to say.
    [[nodiscard]] QLabel* desktopNote() const { return m_desktopNote; }

    // The line for what the host knows of the stored combination; empty when there is nothing to say.
    [[nodiscard]] static QString desktopNoteText(const GlobalShortcutInfo& info);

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
    void showDesktopNote(const GlobalShortcutInfo& info);

    PreferenceStore& m_preferences;
    QString m_candidate;
    QWidget* m_capture;
    QLabel* m_desktopNote;
    bool m_recording = false;
};

} // namespace dorvik
