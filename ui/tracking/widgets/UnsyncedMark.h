#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace dorvik {

class OfflineJournal;

// The small mark that says how many timer changes made offline have not reached the service yet:
// "Not synced yet · 3", hidden while nothing waits. While some of them were refused and set aside it
// takes the keyboard focus, and pressing it (click, Enter, Space) asks for the list of those. While
// the journal is nearly full, a warning says so beside it. Follows the journal's changes.
class UnsyncedMark final : public QWidget {
    Q_OBJECT
public:
    // The journal must outlive the mark.
    explicit UnsyncedMark(OfflineJournal& journal, QWidget* parent = nullptr);

    // "3 changes wait to be sent", "1 change waits to be sent".
    [[nodiscard]] static QString describe(qsizetype waiting);

    [[nodiscard]] QPushButton* mark() const { return m_mark; }
    [[nodiscard]] QLabel* warning() const { return m_warning; }
    // Whether pressing the mark opens the set-aside list.
    [[nodiscard]] bool opensSetAside() const;

Q_SIGNALS:
    void openSetAsideRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void applyColors();

    OfflineJournal& m_journal;
    QPushButton* m_mark;
    QLabel* m_warning;
};

} // namespace dorvik
