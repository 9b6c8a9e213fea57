#pragma once

#include "ui/tracking/JournalOperation.h"

#include <QDateTime>
#include <QDialog>

#include <optional>

class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace dorvik {

class OfflineJournal;

// The timer changes made offline that the service did not accept, each with what it was and the
// service's reason, for the user to settle: Fix opens what can be corrected (the description and the
// times) and puts the change back in the queue, then asks for a replay; Discard asks first, then drops
// it. A change that cannot be written says why here and stays as it was. Escape closes the dialog.
class SetAsideList final : public QDialog {
    Q_OBJECT
public:
    // The journal must outlive the dialog.
    explicit SetAsideList(OfflineJournal& journal, QWidget* parent = nullptr);

    // What a change was, in a line: "Timer started 9:05am · Planning", "Stop at 10:40am", …
    [[nodiscard]] static QString describe(const JournalAction& action);

    [[nodiscard]] QListWidget* list() const { return m_list; }
    // The id of the chosen change, if any.
    [[nodiscard]] std::optional<qint64> selectedId() const;
    void select(qint64 id);

Q_SIGNALS:
    // A fixed change waits again: the queue should be sent.
    void replayRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void showList();
    void openFix();
    void saveFix();
    void askDiscard();
    void discard();
    void showError(const QString& text);
    void clearError();
    void applyColors();
    [[nodiscard]] const SetAsideOperation* find(qint64 id) const;

    OfflineJournal& m_journal;
    QStackedWidget* m_pages;
    QLabel* m_error;

    QListWidget* m_list;
    QLabel* m_empty;
    QPushButton* m_fix;
    QPushButton* m_discard;
    QPushButton* m_close;

    QLabel* m_fixWhat;
    QLabel* m_notesLabel;
    QLineEdit* m_notes;
    QLabel* m_startLabel;
    QDateTimeEdit* m_start;
    QLabel* m_endLabel;
    QDateTimeEdit* m_end;
    QLabel* m_asIs;
    QPushButton* m_fixCancel;
    QPushButton* m_fixSave;

    QLabel* m_confirmText;
    QPushButton* m_confirmCancel;
    QPushButton* m_confirmDiscard;

    // The change being fixed or discarded, with the times its fields started from.
    std::optional<qint64> m_working;
    QDateTime m_startShown;
    QDateTime m_endShown;
};

} // namespace dorvik
