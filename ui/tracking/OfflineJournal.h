#pragma once

#include "ui/tracking/JournalOperation.h"

#include <QObject>
#include <QString>

#include <optional>
#include <variant>

namespace dorvik {

class Clock;

// The timer operations made while the service could not be reached, kept on disk in order until
// they have been replayed. Every change is written atomically before it returns success; a change
// that cannot be written returns its failure and leaves the journal as it was, in memory and on
// disk. A file that cannot be read is renamed aside ("journal.json.unreadable-<UTC time>"), logged,
// and the journal starts empty.
class OfflineJournal final : public QObject {
    Q_OBJECT
public:
    // Reads the journal from `filePath` (none there: empty). The clock must outlive the journal.
    OfflineJournal(QString filePath, const Clock& clock, QObject* parent = nullptr);

    // <user data folder>/<appIdentifier>/journal.json: $XDG_DATA_HOME (~/.local/share) on Linux, the
    // local (not roaming) application data folder on Windows, since the journal belongs to this machine.
    [[nodiscard]] static QString defaultFilePath(const QString& appIdentifier);

    [[nodiscard]] const QString& filePath() const { return m_filePath; }
    // Oldest first.
    [[nodiscard]] const QList<JournalOperation>& operations() const { return m_contents.operations; }
    [[nodiscard]] const QList<SetAsideOperation>& setAside() const { return m_contents.setAside; }
    // Waiting and set aside together; what the bound counts.
    [[nodiscard]] qsizetype size() const { return m_contents.size(); }
    [[nodiscard]] bool isEmpty() const { return size() == 0; }
    // Close enough to the bound that the user should hear of it.
    [[nodiscard]] bool isNearlyFull() const;
    [[nodiscard]] const JournalOperation* operation(qint64 id) const;

    // Records the action as waiting, with times kept in UTC; gives its id, or why it was refused (the
    // journal is full, a field is out of its bounds, the file cannot be written).
    [[nodiscard]] std::variant<qint64, QString> append(const JournalAction& action);
    // The operation is about to be sent: from now on it may have reached the service.
    [[nodiscard]] std::optional<QString> markSent(qint64 id);
    // The operation went through. For a start, `serviceEntryId` is the entry it became: the stops and
    // edits that named the journalled start name that entry from now on.
    [[nodiscard]] std::optional<QString> remove(qint64 id, std::optional<qint64> serviceEntryId = std::nullopt);
    // Several operations that went through as one (a start with its edits and its stop), in one write:
    // all of them or none. `serviceEntryId` is the entry the start among them became.
    [[nodiscard]] std::optional<QString> remove(
        const QList<qint64>& ids, std::optional<qint64> serviceEntryId = std::nullopt);
    // The service refused the operation with `reason`: it leaves the queue (the ones after it keep
    // their order) for the set-aside list. Long reasons are shortened.
    [[nodiscard]] std::optional<QString> setAside(qint64 id, const QString& reason);
    // The user fixed a set-aside operation: it waits again, in its place by id, with `fixed` as its action.
    [[nodiscard]] std::optional<QString> restore(qint64 id, const JournalAction& fixed);
    // The user gave up a set-aside operation.
    [[nodiscard]] std::optional<QString> discard(qint64 id);

Q_SIGNALS:
    // Any change that was written.
    void changed();

private:
    void load();
    void keepAside(const QString& why);
    // Writes `contents` and, once written, makes it the journal's.
    std::optional<QString> commit(JournalContents contents);

    QString m_filePath;
    const Clock& m_clock;
    JournalContents m_contents;
    // Set when an unreadable file could not be moved aside: writing would destroy it, so nothing is
    // written this run.
    std::optional<QString> m_blocked;
};

} // namespace dorvik
