#pragma once

#include <QDialog>
#include <QPointer>

class QAbstractButton;
class QLabel;
class QPushButton;

namespace dorvik {

class IdlePrompt;

// The question after an idle return, over the open prompt of `prompt`: keep the time, discard it,
// end the entry at the idle start and start afresh (not in duration-only mode), or stop the timer
// there. When the timer stopped but the answer could not be carried out to its end, the dialog says
// what did happen and offers "Try again" and "Close" instead. Every control is disabled while an
// answer is being carried out or a start or stop of the timer is in flight. Escape, the close
// control and a click outside the dialog keep the time, except while busy. The dialog closes itself
// when the prompt closes.
//
// Given a parent window, the dialog is a sheet inside it rather than a window of its own: a backdrop
// covers the window beneath (and is what a click outside lands on), Tab goes round the dialog's own
// controls only, and the dialog keeps itself centred. A separate modal window could not do it: Qt
// drops a press on a window that a modal one blocks, so the click outside could never be seen.
class IdlePromptDialog final : public QDialog {
    Q_OBJECT
public:
    // `prompt` must have an open period and outlive the dialog.
    explicit IdlePromptDialog(IdlePrompt& prompt, QWidget* parent = nullptr);
    ~IdlePromptDialog() override;

    // The buttons shown now, in their order.
    [[nodiscard]] QList<QPushButton*> buttons() const;
    [[nodiscard]] QAbstractButton* closeControl() const { return m_close; }

    void reject() override;
    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QPushButton* addButton(
        QList<QPushButton*>& group, const QString& objectName, const QString& text, bool primary = false);
    void showQuestion();
    void setBusy(bool busy);
    // As a sheet: sized to its content and centred in the window, the backdrop over all of it.
    void place();
    [[nodiscard]] bool hasFocusInside() const;

    IdlePrompt& m_prompt;
    QLabel* m_text = nullptr;
    QString m_question;
    QList<QPushButton*> m_answers; // the four answers
    QList<QPushButton*> m_finishing; // "Try again" and "Close"
    QAbstractButton* m_close = nullptr;
    QPointer<QWidget> m_backdrop;
    QPointer<QWidget> m_previousFocus; // the window's focus before the sheet came
};

} // namespace dorvik
