#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace dorvik {

class IdlePrompt;

// The question after an idle return, over the open prompt of `prompt`: keep the time, discard it,
// end the entry at the idle start and start afresh (not in duration-only mode), or stop the timer
// there. Every button is disabled while an answer is being carried out. Escape and the close control
// keep the time. The dialog closes itself when the prompt closes.
class IdlePromptDialog final : public QDialog {
    Q_OBJECT
public:
    // `prompt` must have an open period and outlive the dialog.
    explicit IdlePromptDialog(IdlePrompt& prompt, QWidget* parent = nullptr);

    [[nodiscard]] QList<QPushButton*> buttons() const { return m_buttons; }

    void reject() override;

private:
    QPushButton* addButton(const QString& objectName, const QString& text, bool primary = false);
    void setBusy(bool busy);

    IdlePrompt& m_prompt;
    QList<QPushButton*> m_buttons;
};

} // namespace dorvik
