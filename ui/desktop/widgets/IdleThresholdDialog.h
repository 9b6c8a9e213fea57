#pragma once

#include <QDialog>

class QLineEdit;

namespace dorvik {

class PreferenceStore;
class Toasts;

// "Idle detection": a custom idle threshold in whole minutes, 1 to 720. Save (also Enter) refuses
// anything else with a toast and stays open; an accepted value is stored and reported.
class IdleThresholdDialog final : public QDialog {
    Q_OBJECT
public:
    // Both references must outlive the dialog.
    IdleThresholdDialog(PreferenceStore& preferences, Toasts& toasts, QWidget* parent = nullptr);

    [[nodiscard]] QLineEdit* field() const { return m_minutes; }

Q_SIGNALS:
    void saved(double minutes);

private:
    void save();

    PreferenceStore& m_preferences;
    Toasts& m_toasts;
    QLineEdit* m_minutes;
};

} // namespace dorvik
