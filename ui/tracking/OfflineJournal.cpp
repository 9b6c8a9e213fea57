/*
 * Keeps the journal's contents in memory and persists each change through commit(): every mutator
 * copies the current contents, edits the copy and hands it over, and commit() serializes it,
 * refuses it when the journal is blocked or the data too large, writes it atomically, and only
 * then swaps it in and emits changed(). Waiting and set-aside operations live in two lists kept in
 * id order, and ids come from a counter saved with them. The file is read once, in the
 * constructor; an unreadable one goes to keepAside(), which renames it or blocks every write for
 * the run.
 */
#include "ui/tracking/OfflineJournal.h"

#include "lib/clock/Clock.h"
#include "lib/files/AtomicWrite.h"
#include "ui/common/Log.h"
#include "ui/tracking/JournalFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

namespace dorvik {

namespace {

void toUtc(QDateTime& time)
{
    time = time.toUTC();
}

// Times are kept in UTC, so that what is read back equals what was recorded.
JournalAction inUtc(JournalAction action)
{
    // Each action's own times are converted: a start has one, a stop its end, an edit only the
    // start it changes (if any), and the remaining alternative both a start and an end.
    std::visit(
        [](auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, JournalStart>) {
                toUtc(a.startedAt);
            } else if constexpr (std::is_same_v<A, JournalStop>) {
                toUtc(a.endedAt);
            } else if constexpr (std::is_same_v<A, JournalEdit>) {
                if (a.startedAt)
                    toUtc(*a.startedAt);
            } else {
                toUtc(a.startedAt);
                toUtc(a.endedAt);
            }
        },
        action);
    return action;
}

// Stops and edits name the entry they act on; other actions name none, so they are never renamed
// by remove().
JournalEntryRef* refOf(JournalAction& action)
{
    if (auto* stop = std::get_if<JournalStop>(&action))
        return &stop->entry;
    if (auto* edit = std::get_if<JournalEdit>(&action))
        return &edit->entry;
    return nullptr;
}

// Linear search; gives -1 when no operation has that id, which callers turn into
// noSuchOperation().
qsizetype indexOf(const QList<JournalOperation>& operations, qint64 id)
{
    for (qsizetype i = 0; i < operations.size(); ++i) {
        if (operations.at(i).id == id)
            return i;
    }
    return -1;
}

qsizetype asideIndexOf(const QList<SetAsideOperation>& setAside, qint64 id)
{
    for (qsizetype i = 0; i < setAside.size(); ++i) {
        if (setAside.at(i).operation.id == id)
            return i;
    }
    return -1;
}

QString noSuchOperation()
{
    return QStringLiteral("That offline change is no longer in the journal.");
}

} // namespace

OfflineJournal::OfflineJournal(QString filePath, const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_filePath(std::move(filePath))
    , m_clock(clock)
{
    // Runs before any mutator can be called, so a blocked state from an unreadable file is already
    // set when the first change arrives.
    load();
}

QString OfflineJournal::defaultFilePath(const QString& appIdentifier)
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // With no writable data location the path is empty, and the caller must handle that.
    if (base.isEmpty())
        return {};
    return QDir(base).filePath(appIdentifier + QStringLiteral("/journal.json"));
}

bool OfflineJournal::isNearlyFull() const
{
    return size() >= journal::nearlyFullAt;
}

const JournalOperation* OfflineJournal::operation(qint64 id) const
{
    const qsizetype at = indexOf(m_contents.operations, id);
    return at < 0 ? nullptr : &m_contents.operations.at(at);
}

std::variant<qint64, QString> OfflineJournal::append(const JournalAction& action)
{
    // The bound counts waiting and set-aside operations together, so set-aside ones still take
    // room until discarded.
    if (size() >= journal::maxOperations) {
        return QStringLiteral("The offline journal is full (%1 changes): connect to Dorvik so that they can be sent.")
            .arg(QLocale(QLocale::English).toString(journal::maxOperations));
    }
    if (m_contents.nextId >= journal::maxId)
        return QStringLiteral("The offline journal has run out of ids.");
    JournalOperation operation;
    operation.id = m_contents.nextId;
    // The action is converted before it is checked, so bounds on times are judged in UTC.
    operation.action = inUtc(action);
    if (const std::optional<QString> problem = journal::checkOperation(operation))
        return QStringLiteral("This change cannot be kept offline: %1.").arg(*problem);
    operation.recordedAt = QDateTime::fromMSecsSinceEpoch(m_clock.nowMs(), Qt::UTC);
    // Checked after checkOperation(); a clock outside the range refuses the change rather than
    // stamping a time the reader would reject.
    if (m_clock.nowMs() < journal::earliestMs || m_clock.nowMs() >= journal::latestMs)
        return QStringLiteral("The clock is out of range; this change cannot be kept offline.");

    // Edits go to a copy: if commit() fails, m_contents and the counter are unchanged, so the id
    // is reused by the next append.
    JournalContents next = m_contents;
    next.nextId = operation.id + 1;
    next.operations.append(std::move(operation));
    if (std::optional<QString> error = commit(std::move(next)))
        return *error;
    // After a successful commit the appended operation is the last one, so its id is the one given
    // back.
    return m_contents.operations.last().id;
}

std::optional<QString> OfflineJournal::markSent(qint64 id)
{
    const qsizetype at = indexOf(m_contents.operations, id);
    if (at < 0)
        return noSuchOperation();
    // Marking an already sent operation again writes nothing and succeeds.
    if (m_contents.operations.at(at).state == JournalState::Sent)
        return std::nullopt;
    JournalContents next = m_contents;
    next.operations[at].state = JournalState::Sent;
    return commit(std::move(next));
}

std::optional<QString> OfflineJournal::remove(qint64 id, std::optional<qint64> serviceEntryId)
{
    return remove(QList<qint64> { id }, serviceEntryId);
}

std::optional<QString> OfflineJournal::remove(const QList<qint64>& ids, std::optional<qint64> serviceEntryId)
{
    // Checked before anything is removed, so a bad id refuses the whole call with nothing written.
    if (serviceEntryId && (*serviceEntryId < 1 || *serviceEntryId > journal::maxId))
        return QStringLiteral("The entry id is out of range.");
    JournalContents next = m_contents;
    QList<qint64> starts;
    // Any missing id, including one listed twice (its second lookup fails), abandons the copy:
    // none of the operations is removed.
    for (qint64 id : ids) {
        const qsizetype at = indexOf(next.operations, id);
        if (at < 0)
            return noSuchOperation();
        if (std::holds_alternative<JournalStart>(next.operations.at(at).action))
            starts.append(id);
        next.operations.removeAt(at);
    }
    // Later stops and edits that pointed at a removed start by its operation id now point at the
    // service entry instead, so they can still be sent once the start is gone.
    if (serviceEntryId && !starts.isEmpty()) {
        const auto rename = [&](JournalAction& action) {
            JournalEntryRef* ref = refOf(action);
            if (ref && ref->startOperationId && starts.contains(*ref->startOperationId))
                *ref = JournalEntryRef { serviceEntryId, std::nullopt };
        };
        for (JournalOperation& operation : next.operations)
            rename(operation.action);
        // Set-aside operations are renamed too, so one restored later still names the right entry.
        for (SetAsideOperation& aside : next.setAside)
            rename(aside.operation.action);
    }
    return commit(std::move(next));
}

std::optional<QString> OfflineJournal::setAside(qint64 id, const QString& reason)
{
    const qsizetype at = indexOf(m_contents.operations, id);
    if (at < 0)
        return noSuchOperation();
    JournalContents next = m_contents;
    // The operation leaves the waiting list here and is stamped with the time it was set aside.
    SetAsideOperation aside { next.operations.takeAt(at), reason.left(journal::maxReasonLength),
        QDateTime::fromMSecsSinceEpoch(m_clock.nowMs(), Qt::UTC) };
    // Kept in id order, which the file's reader insists on.
    qsizetype to = 0;
    // Finds the first set-aside operation with a larger id and inserts before it, keeping the list
    // sorted.
    while (to < next.setAside.size() && next.setAside.at(to).operation.id < id)
        ++to;
    next.setAside.insert(to, std::move(aside));
    return commit(std::move(next));
}

std::optional<QString> OfflineJournal::restore(qint64 id, const JournalAction& fixed)
{
    const qsizetype at = asideIndexOf(m_contents.setAside, id);
    if (at < 0)
        return noSuchOperation();
    JournalContents next = m_contents;
    JournalOperation operation = next.setAside.takeAt(at).operation;
    // The user's fixed action replaces the old one and is converted and checked like a new append;
    // a refused fix leaves the operation set aside.
    operation.action = inUtc(fixed);
    // A restored operation waits again even if it had been marked sent before it was refused.
    operation.state = JournalState::Waiting;
    if (const std::optional<QString> problem = journal::checkOperation(operation))
        return QStringLiteral("This change cannot be kept offline: %1.").arg(*problem);
    // Same ordered insert as setAside(), into the waiting list, so it keeps its place among
    // operations recorded before and after it.
    qsizetype to = 0;
    while (to < next.operations.size() && next.operations.at(to).id < id)
        ++to;
    next.operations.insert(to, std::move(operation));
    return commit(std::move(next));
}

std::optional<QString> OfflineJournal::discard(qint64 id)
{
    const qsizetype at = asideIndexOf(m_contents.setAside, id);
    if (at < 0)
        return noSuchOperation();
    JournalContents next = m_contents;
    next.setAside.removeAt(at);
    return commit(std::move(next));
}

void OfflineJournal::load()
{
    QFile file(m_filePath);
    // No file means an empty journal, not an error; nothing is set aside or blocked.
    if (!file.exists())
        return;
    if (QFileInfo(file).size() > journal::maxFileBytes) {
        keepAside(QStringLiteral("larger than %1 bytes").arg(journal::maxFileBytes));
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        keepAside(file.errorString());
        return;
    }
    // Read one byte past the bound: a file that grew since it was measured is still refused.
    const QByteArray data = file.read(journal::maxFileBytes + 1);
    file.close();
    // Any read or parse problem takes the same path: the file is moved aside and the journal stays
    // empty.
    std::variant<JournalContents, QString> read = journal::readJournal(data);
    if (const QString* why = std::get_if<QString>(&read)) {
        keepAside(*why);
        return;
    }
    m_contents = std::move(std::get<JournalContents>(read));
}

void OfflineJournal::keepAside(const QString& why)
{
    // The stamp is the current UTC time to the second, so two failures within one second collide
    // and need the suffixes below.
    const QString stamp
        = QDateTime::fromMSecsSinceEpoch(m_clock.nowMs(), Qt::UTC).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString aside = m_filePath + QStringLiteral(".unreadable-") + stamp;
    // Tries "<path>.unreadable-<stamp>", then the same with -2, -3 up to -99; if all of those
    // exist, the rename below is not attempted.
    for (int n = 2; QFile::exists(aside) && n < 100; ++n)
        aside = m_filePath + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
    // The existence check also guards against renaming over an earlier set-aside file when every
    // suffix is taken.
    if (!QFile::exists(aside) && QFile::rename(m_filePath, aside)) {
        Log::error(QStringLiteral("Offline journal could not be read; kept aside as %1").arg(aside), why);
        return;
    }
    // From here commit() refuses every change, since writing would overwrite the file that could
    // not be kept aside.
    m_blocked = QStringLiteral("The offline journal %1 could not be read nor moved aside.").arg(m_filePath);
    Log::error(QStringLiteral("Offline journal could not be read nor moved aside; offline changes are off"), why);
}

std::optional<QString> OfflineJournal::commit(JournalContents contents)
{
    if (m_blocked)
        return m_blocked;
    const QByteArray data = journal::journalJson(contents);
    // What is written must read back: a file beyond the reader's bound would be lost at the next start.
    if (data.size() > journal::maxFileBytes)
        return QStringLiteral("The offline journal is full: connect to Dorvik so that its changes can be sent.");
    // Only after the write succeeds does the journal change in memory, so memory and disk never
    // disagree.
    if (const std::optional<QString> error = writeFileAtomically(m_filePath, data))
        return QStringLiteral("The offline change could not be saved: %1").arg(*error);
    m_contents = std::move(contents);
    Q_EMIT changed();
    return std::nullopt;
}

} // namespace dorvik
