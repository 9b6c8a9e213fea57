/*
 * Tests OfflineJournal, which keeps offline changes (starts, stops, edits, manual entries) in a
 * file, gives each one an id and writes every change to disk as it is made. Before each test, init
 * supplies a fresh temporary folder and a manual clock set to a fixed instant, so recorded and
 * set-aside times can be predicted. Most tests open a journal, change it, let it go out of scope
 * and open the same path again, which checks the file and not only memory. Helpers build journal
 * files directly through journal::journalJson, and log output is captured by swapping the log sink
 * and then putting the previous one back.
 */
#include "lib/clock/Clock.h"
#include "ui/common/Log.h"
#include "ui/tracking/JournalFormat.h"
#include "ui/tracking/OfflineJournal.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <functional>
#include <optional>

using namespace dorvik;

// JournalAction must be known to the meta-type system before it can serve as a QTest data column
// and be read back with QFETCH.
Q_DECLARE_METATYPE(JournalAction)

namespace {

// 2026-12-17T09:00:00Z
constexpr qint64 nineOClockMs = 1797498000000;

// Builds an instant on the day named in the comment on nineOClockMs, in UTC, so utc(9, 0) equals
// the clock's time and later hours come after it.
QDateTime utc(int hour, int minute)
{
    return QDateTime(QDate(2026, 12, 17), QTime(hour, minute), Qt::UTC);
}

// Gives nullopt when the file cannot be opened, for example when it does not exist, so a
// comparison tells a missing file apart from an empty one.
std::optional<QByteArray> contentOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// Opening WriteOnly truncates any existing file; the result is true only if the open worked and
// every byte was written.
bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Project 3, task 7, tags 1 and 2, billable flag set, started 9:05 UTC; only the notes vary, so
// tests can tell starts apart after a reread.
JournalStart someStart(const QString& notes = QStringLiteral("Planning"))
{
    return JournalStart { notes, 3, 7, { 1, 2 }, true, utc(9, 5) };
}

// Gives the new id, or -1 when the journal refuses, and warns with the reason so a failed
// comparison shows why; real ids start at 1, so -1 never matches one.
qint64 appended(OfflineJournal& journal, const JournalAction& action)
{
    const std::variant<qint64, QString> result = journal.append(action);
    if (const QString* error = std::get_if<QString>(&result))
        qWarning("append refused: %s", qPrintable(*error));
    return std::holds_alternative<qint64>(result) ? std::get<qint64>(result) : -1;
}

// Ids in journal order, so one comparison checks both which operations are left and their order.
QList<qint64> idsOf(const QList<JournalOperation>& operations)
{
    QList<qint64> ids;
    for (const JournalOperation& operation : operations)
        ids.append(operation.id);
    return ids;
}

// A valid journal file of `count` waiting starts, written without going through the journal.
QByteArray journalOfStarts(qsizetype count)
{
    // Ids run from 1 to count and nextId is set one past the last, so the file passes the reader's
    // check that nextId lies beyond every id.
    JournalContents contents;
    for (qsizetype i = 0; i < count; ++i)
        contents.operations.append(JournalOperation { i + 1, utc(9, 0), JournalState::Waiting, someStart() });
    contents.nextId = count + 1;
    return journal::journalJson(contents);
}

// Gives a path only when exactly one set-aside copy exists; with none or several it gives an empty
// string, which makes the later comparisons fail.
QString unreadableCopy(const QDir& dir)
{
    const QStringList names = dir.entryList({ QStringLiteral("journal.json.unreadable-*") }, QDir::Files);
    return names.size() == 1 ? dir.filePath(names.first()) : QString();
}

} // namespace

class TestOfflineJournal : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // init runs before every test function and every data row: emplace deletes the previous
    // temporary folder with its files, so no journal carries over. The data subfolder is not
    // created here; tests that write a file themselves must create it first. The clock is reset
    // because some tests advance it.
    void init()
    {
        m_dir.emplace();
        QVERIFY(m_dir->isValid());
        m_path = m_dir->filePath(QStringLiteral("data/journal.json"));
        m_clock.setNowMs(nineOClockMs);
    }

    // One row per kind of action, including starts with every optional field empty and a start
    // given in another zone, so the file format has to carry each shape.
    void everyKindComesBackAfterARestart_data()
    {
        QTest::addColumn<JournalAction>("action");
        // 10:05 at an offset of one hour is the same instant as utc(9, 5).
        const QDateTime plusOne(QDate(2026, 12, 17), QTime(10, 5), Qt::OffsetFromUTC, 3600);
        QTest::newRow("start with everything") << JournalAction(someStart());
        QTest::newRow("start with nothing") << JournalAction(JournalStart { {}, {}, {}, {}, false, utc(9, 5) });
        QTest::newRow("start in another zone") << JournalAction(JournalStart { {}, {}, {}, {}, false, plusOne });
        // An entry reference names either an online entry id (first part) or an offline start id
        // (second part); the rows below show that one and only one may be set.
        QTest::newRow("stop of an online entry") << JournalAction(JournalStop { { 41, {} }, utc(10, 40) });
        QTest::newRow("stop of an offline start") << JournalAction(JournalStop { { {}, 1 }, utc(10, 40) });
        // Project and task are given as explicitly empty optionals with an empty tag list, unlike
        // the fields left as {} in the next row, and must come back the same.
        QTest::newRow("edit clearing project and task") << JournalAction(JournalEdit { { 41, {} },
            QStringLiteral("Review"), std::optional<qint64>(), std::optional<qint64>(), QList<qint64> {}, {} });
        QTest::newRow("edit of the start only") << JournalAction(JournalEdit { { {}, 1 }, {}, {}, {}, {}, utc(8, 50) });
        QTest::newRow("edit picking a project") << JournalAction(
            JournalEdit { { 41, {} }, {}, std::optional<qint64>(3), std::optional<qint64>(7), {}, {} });
        // Non-ASCII letters, quotes and a newline in the notes check that escaping survives the
        // round trip.
        QTest::newRow("manual entry") << JournalAction(JournalManualEntry {
            QStringLiteral("Call «ünïcode» \"quoted\"\n"), 3, {}, { 5 }, false, utc(7, 0), utc(8, 15) });
    }

    // The inner scope destroys the first journal before reread opens the path, so reread sees only
    // what reached the file. The first append gives start 1, so any row naming offline start 1
    // names an earlier operation and is accepted.
    void everyKindComesBackAfterARestart()
    {
        QFETCH(JournalAction, action);
        {
            OfflineJournal journal(m_path, m_clock);
            QCOMPARE(appended(journal, someStart()), 1);
            QCOMPARE(appended(journal, action), 2);
        }
        OfflineJournal reread(m_path, m_clock);
        QCOMPARE(reread.operations().size(), 2);
        const JournalOperation& back = reread.operations().at(1);
        QCOMPARE(back.id, 2);
        // recordedAt comes from the clock when appending, not from any time inside the action.
        QCOMPARE(back.recordedAt, QDateTime::fromMSecsSinceEpoch(nineOClockMs, Qt::UTC));
        QCOMPARE(back.state, JournalState::Waiting);
        QVERIFY(back.action == action); // same instants, whatever zone they were given in
        QVERIFY(reread.setAside().isEmpty());
    }

    // Four starts get ids 1 to 4 with notes "0" to "3"; removing 4 and 2 leaves 1 and 3, and id 3
    // carries notes "2". The next append gives 5, so nextId is stored and not worked out from the
    // ids that are left.
    void orderAndIdsHoldAcrossRestarts()
    {
        {
            OfflineJournal journal(m_path, m_clock);
            for (int i = 0; i < 4; ++i)
                QCOMPARE(appended(journal, someStart(QString::number(i))), i + 1);
            QCOMPARE(journal.remove(4), std::nullopt);
            QCOMPARE(journal.remove(2), std::nullopt);
        }
        OfflineJournal journal(m_path, m_clock);
        QCOMPARE(idsOf(journal.operations()), (QList<qint64> { 1, 3 }));
        QCOMPARE(std::get<JournalStart>(journal.operations().at(1).action).notes, QStringLiteral("2"));
        // Ids are never reused, also those of the last operations removed.
        QCOMPARE(appended(journal, someStart()), 5);
        QCOMPARE(journal.remove(99), QStringLiteral("That offline change is no longer in the journal."));
    }

    // markSent changes only the state of that one operation, and the new state is written; the
    // stop after it stays waiting.
    void sentSurvivesARestart()
    {
        {
            OfflineJournal journal(m_path, m_clock);
            appended(journal, someStart());
            appended(journal, JournalStop { { {}, 1 }, utc(10, 0) });
            QCOMPARE(journal.markSent(1), std::nullopt);
        }
        OfflineJournal journal(m_path, m_clock);
        QCOMPARE(journal.operations().at(0).state, JournalState::Sent);
        QCOMPARE(journal.operations().at(1).state, JournalState::Waiting);
    }

    // remove(1, 77) takes off start 1 as done by entry 77: the stop still waiting and the edit
    // already set aside both named offline start 1, and after a reread both name entry 77.
    void aStartDoneGivesItsEntryToWhatNamedIt()
    {
        {
            OfflineJournal journal(m_path, m_clock);
            appended(journal, someStart());
            appended(journal, JournalEdit { { {}, 1 }, QStringLiteral("Later"), {}, {}, {}, {} });
            appended(journal, JournalStop { { {}, 1 }, utc(10, 0) });
            QCOMPARE(journal.setAside(2, QStringLiteral("Description is required")), std::nullopt);
            QCOMPARE(journal.remove(1, 77), std::nullopt);
        }
        OfflineJournal journal(m_path, m_clock);
        QCOMPARE(std::get<JournalStop>(journal.operations().at(0).action).entry, (JournalEntryRef { 77, {} }));
        QCOMPARE(std::get<JournalEdit>(journal.setAside().at(0).operation.action).entry, (JournalEntryRef { 77, {} }));
    }

    // A start with its changes, done as one: taken off in one write, or not at all.
    void severalGoTogetherOrNotAtAll()
    {
        {
            // Start 1 with an edit and a stop naming it, then an unrelated start 4.
            OfflineJournal journal(m_path, m_clock);
            appended(journal, someStart());
            appended(journal, JournalEdit { { {}, 1 }, QStringLiteral("Later"), {}, {}, {}, {} });
            appended(journal, JournalStop { { {}, 1 }, utc(10, 0) });
            appended(journal, someStart(QStringLiteral("Next")));
            // Unknown id 99 makes the whole list fail: ids 1 and 2 stay, as the next line checks.
            // Without 99, both go in one write and the stop, now first, names entry 77.
            QCOMPARE(journal.remove(QList<qint64> { 1, 2, 99 }, 77),
                QStringLiteral("That offline change is no longer in the journal."));
            QCOMPARE(idsOf(journal.operations()), (QList<qint64> { 1, 2, 3, 4 }));
            QCOMPARE(journal.remove(QList<qint64> { 1, 2 }, 77), std::nullopt);
        }
        OfflineJournal journal(m_path, m_clock);
        QCOMPARE(idsOf(journal.operations()), (QList<qint64> { 3, 4 }));
        QCOMPARE(std::get<JournalStop>(journal.operations().at(0).action).entry, (JournalEntryRef { 77, {} }));
    }

    // Operation 2 is sent before it is set aside, so a sent operation can be refused too. The
    // clock moves one minute so setAsideAt differs from recordedAt.
    void aRefusedOperationStepsAsideAndTheRestKeepsItsOrder()
    {
        {
            OfflineJournal journal(m_path, m_clock);
            for (int i = 0; i < 4; ++i)
                appended(journal, someStart(QString::number(i)));
            QCOMPARE(journal.markSent(2), std::nullopt);
            m_clock.advanceMs(60000);
            QCOMPARE(journal.setAside(2, QStringLiteral("This week is locked.")), std::nullopt);
            // A 5000-character reason is cut to maxReasonLength, as the check further down shows.
            QCOMPARE(journal.setAside(1, QString(5000, QLatin1Char('x'))), std::nullopt);
            QCOMPARE(idsOf(journal.operations()), (QList<qint64> { 3, 4 }));
        }
        OfflineJournal journal(m_path, m_clock);
        QCOMPARE(idsOf(journal.operations()), (QList<qint64> { 3, 4 }));
        QCOMPARE(journal.setAside().size(), 2);
        // 2 was set aside before 1, yet index 0 holds 1 and index 1 holds 2: the set-aside list is
        // kept in id order, not in the order operations were set aside.
        const SetAsideOperation& locked = journal.setAside().at(1);
        QCOMPARE(locked.operation.id, 2);
        QCOMPARE(locked.reason, QStringLiteral("This week is locked."));
        QCOMPARE(locked.setAsideAt, QDateTime::fromMSecsSinceEpoch(nineOClockMs + 60000, Qt::UTC));
        QCOMPARE(journal.setAside().at(0).reason.size(), journal::maxReasonLength);

        // Fixed, it waits again in its place, as never sent; discarded, it is gone.
        QCOMPARE(journal.restore(2, JournalStop { { {}, 3 }, utc(10, 0) }),
            QStringLiteral("This change cannot be kept offline: it names a start recorded after it."));
        // The refused restore leaves both set-aside operations in place.
        QCOMPARE(journal.setAside().size(), 2);
        JournalStart fixed = someStart(QStringLiteral("fixed"));
        // Restored, id 2 goes back in front of 3 and 4 and is waiting again, although it had been
        // sent.
        QCOMPARE(journal.restore(2, fixed), std::nullopt);
        QCOMPARE(journal.discard(1), std::nullopt);
        QCOMPARE(journal.discard(1), QStringLiteral("That offline change is no longer in the journal."));
        // The first journal is still open here; a second one reading the same path sees every
        // change, because each one has already been written.
        OfflineJournal reread(m_path, m_clock);
        QCOMPARE(idsOf(reread.operations()), (QList<qint64> { 2, 3, 4 }));
        QVERIFY(reread.operations().at(0).action == JournalAction(fixed));
        QCOMPARE(reread.operations().at(0).state, JournalState::Waiting);
        QVERIFY(reread.setAside().isEmpty());
    }

    // A file written directly with nearlyFullAt - 1 starts is under the mark; one more append
    // reaches nearlyFullAt and isNearlyFull turns true, so the mark counts as reached when size
    // equals it.
    void theBoundAndNearlyFull()
    {
        QVERIFY(QDir().mkpath(QFileInfo(m_path).path()));
        QVERIFY(writeFile(m_path, journalOfStarts(journal::nearlyFullAt - 1)));
        {
            OfflineJournal journal(m_path, m_clock);
            QCOMPARE(journal.size(), journal::nearlyFullAt - 1);
            QVERIFY(!journal.isNearlyFull());
            QCOMPARE(appended(journal, someStart()), journal::nearlyFullAt);
            QVERIFY(journal.isNearlyFull());
        }
        // Set-aside operations count too.
        JournalContents full = std::get<JournalContents>(journal::readJournal(journalOfStarts(journal::maxOperations)));
        // One of maxOperations starts is moved to the set-aside list, so operations hold one
        // fewer, yet size still reports maxOperations.
        full.setAside.append(SetAsideOperation { full.operations.takeFirst(), QStringLiteral("refused"), utc(9, 0) });
        QVERIFY(writeFile(m_path, journal::journalJson(full)));
        const QByteArray before = *contentOf(m_path);
        OfflineJournal journal(m_path, m_clock);
        QCOMPARE(journal.size(), journal::maxOperations);
        // The refusal leaves the size and the file's bytes unchanged. Id 1 was set aside, so id 2
        // is the first waiting operation, and removing it frees room for one append.
        const std::variant<qint64, QString> refused = journal.append(someStart());
        QCOMPARE(std::get<QString>(refused),
            QStringLiteral(
                "The offline journal is full (10,000 changes): connect to Dorvik so that they can be sent."));
        QCOMPARE(journal.size(), journal::maxOperations);
        QCOMPARE(contentOf(m_path), before);
        // Once some are done, there is room again.
        QCOMPARE(journal.remove(2), std::nullopt);
        QVERIFY(std::holds_alternative<qint64>(journal.append(someStart())));
    }

    // Each row pairs an action with the reason text that the refusal message carries after its
    // fixed opening.
    void fieldsOutOfBoundsAreRefused_data()
    {
        QTest::addColumn<JournalAction>("action");
        QTest::addColumn<QString>("why");
        // maxTags + 1 copies of tag 4, one over the limit.
        const QList<qint64> manyTags(journal::maxTags + 1, 4);
        QTest::newRow("description too long")
            << JournalAction(someStart(QString(journal::maxNotesLength + 1, QLatin1Char('d'))))
            << "description longer than 2000 characters";
        QTest::newRow("too many tags") << JournalAction(JournalStart { {}, {}, {}, manyTags, false, utc(9, 0) })
                                       << "more than 100 tags";
        // A project id of 0 counts as out of range.
        QTest::newRow("project 0") << JournalAction(JournalStart { {}, 0, {}, {}, false, utc(9, 0) })
                                   << "project or task id out of range";
        QTest::newRow("invalid time") << JournalAction(JournalStart { {}, {}, {}, {}, false, QDateTime() })
                                      << "time invalid or out of range";
        // A valid but old time gets the same message as an invalid one.
        QTest::newRow("last century") << JournalAction(
            JournalStop { { 1, {} }, QDateTime(QDate(1999, 12, 31), QTime(23, 0), Qt::UTC) })
                                      << "time invalid or out of range";
        QTest::newRow("stop of no entry") << JournalAction(JournalStop { {}, utc(9, 0) }) << "names no entry, or two";
        QTest::newRow("stop of two entries")
            << JournalAction(JournalStop { { 4, 1 }, utc(9, 0) }) << "names no entry, or two";
        // In an empty journal the stop itself would get id 1, so start 1 could only be recorded
        // later, and the stop is refused.
        QTest::newRow("stop of a start yet to come")
            << JournalAction(JournalStop { { {}, 1 }, utc(9, 0) }) << "it names a start recorded after it";
        QTest::newRow("edit of a start yet to come")
            << JournalAction(JournalEdit { { {}, 1 }, {}, {}, {}, {}, utc(9, 0) })
            << "it names a start recorded after it";
        // An edit naming an entry but setting no field is refused.
        QTest::newRow("edit of nothing") << JournalAction(JournalEdit { { 4, {} }, {}, {}, {}, {}, {} })
                                         << "an edit that changes nothing";
        QTest::newRow("edit with a long description") << JournalAction(
            JournalEdit { { 4, {} }, QString(journal::maxNotesLength + 1, QLatin1Char('d')), {}, {}, {}, {} })
                                                      << "description longer than 2000 characters";
        // An end equal to the start is refused: the end must come strictly after.
        QTest::newRow("manual entry ending at its start")
            << JournalAction(JournalManualEntry { {}, {}, {}, {}, false, utc(9, 0), utc(9, 0) })
            << "the end is not after the start";
    }

    // After a refusal the journal stays empty and no file is created, so checks run before
    // anything is written.
    void fieldsOutOfBoundsAreRefused()
    {
        QFETCH(JournalAction, action);
        QFETCH(QString, why);
        OfflineJournal journal(m_path, m_clock);
        QCOMPARE(std::get<QString>(journal.append(action)),
            QStringLiteral("This change cannot be kept offline: %1.").arg(why));
        QVERIFY(journal.isEmpty());
        QVERIFY(!QFile::exists(m_path));
    }

    // The path's parent is a plain file, so the data folder cannot be created; append reports the
    // save failure, nothing is kept in memory and changed is not emitted.
    void noFolderNoJournalChange()
    {
        // A file stands where the folder should be: even root cannot write there.
        const QString blocked = m_dir->filePath(QStringLiteral("blocker/journal.json"));
        QVERIFY(writeFile(m_dir->filePath(QStringLiteral("blocker")), "not a folder"));
        OfflineJournal journal(blocked, m_clock);
        QSignalSpy changed(&journal, &OfflineJournal::changed);
        const std::variant<qint64, QString> result = journal.append(someStart());
        QVERIFY(std::get<QString>(result).startsWith(QStringLiteral("The offline change could not be saved: ")));
        QVERIFY(journal.isEmpty());
        QCOMPARE(changed.count(), 0);
    }

    // Each row is a change that would work with a writable folder; append's variant is turned into
    // an optional error so every row has the same signature.
    void aFailedWriteLeavesMemoryAndDiskAsTheyWere_data()
    {
        QTest::addColumn<std::function<std::optional<QString>(OfflineJournal&)>>("change");
        using Change = std::function<std::optional<QString>(OfflineJournal&)>;
        QTest::newRow("append") << Change([](OfflineJournal& j) {
            const auto result = j.append(someStart());
            return std::holds_alternative<QString>(result) ? std::optional(std::get<QString>(result)) : std::nullopt;
        });
        QTest::newRow("mark sent") << Change([](OfflineJournal& j) { return j.markSent(1); });
        QTest::newRow("remove") << Change([](OfflineJournal& j) { return j.remove(1, 9); });
        QTest::newRow("set aside") << Change([](OfflineJournal& j) { return j.setAside(2, QStringLiteral("no")); });
        QTest::newRow("restore") << Change([](OfflineJournal& j) { return j.restore(3, someStart()); });
        QTest::newRow("discard") << Change([](OfflineJournal& j) { return j.discard(3); });
    }

    // Start 1, a stop of 1, and start 3 set aside make every row valid: mark sent 1, remove 1 as
    // entry 9, set aside 2, restore 3, discard 3. Memory and disk are saved before the folder is
    // blocked.
    void aFailedWriteLeavesMemoryAndDiskAsTheyWere()
    {
        QFETCH(std::function<std::optional<QString>(OfflineJournal&)>, change);
        OfflineJournal journal(m_path, m_clock);
        appended(journal, someStart());
        appended(journal, JournalStop { { {}, 1 }, utc(10, 0) });
        appended(journal, someStart());
        QCOMPARE(journal.setAside(3, QStringLiteral("refused")), std::nullopt);
        const QList<JournalOperation> operations = journal.operations();
        const QList<SetAsideOperation> setAside = journal.setAside();
        const QByteArray onDisk = *contentOf(m_path);

        // The folder moves away and a file takes its place: the next write cannot land.
        const QString folder = QFileInfo(m_path).path();
        QVERIFY(QDir().rename(folder, folder + QStringLiteral(".moved")));
        QVERIFY(writeFile(folder, "in the way"));
        QSignalSpy changed(&journal, &OfflineJournal::changed);
        const std::optional<QString> failure = change(journal);
        QVERIFY(failure.has_value());
        QVERIFY2(failure->startsWith(QStringLiteral("The offline change could not be saved: ")), qPrintable(*failure));
        // No signal, and operations and the set-aside list equal the copies: memory is changed
        // only after a write succeeds.
        QCOMPARE(changed.count(), 0);
        QCOMPARE(journal.operations(), operations);
        QCOMPARE(journal.setAside(), setAside);

        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().rename(folder + QStringLiteral(".moved"), folder));
        QCOMPARE(contentOf(m_path), onDisk);
        // With the folder back, the same change goes through.
        QCOMPARE(change(journal), std::nullopt);
        QCOMPARE(changed.count(), 1);
    }

    // Each row is file content the reader must reject.
    void anUnreadableFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Starts from a valid two-start file and changes its root object.
        const auto with = [](const std::function<void(QJsonObject&)>& edit) {
            QJsonObject root = QJsonDocument::fromJson(journalOfStarts(2)).object();
            edit(root);
            return QJsonDocument(root).toJson();
        };
        // Changes only the second operation and puts it back, so each row breaks one field of an
        // otherwise valid file.
        const auto withOperation = [&](const std::function<void(QJsonObject&)>& edit) {
            return with([&](QJsonObject& root) {
                QJsonArray operations = root.value(QLatin1String("operations")).toArray();
                QJsonObject second = operations.at(1).toObject();
                edit(second);
                operations[1] = second;
                root.insert(QLatin1String("operations"), operations);
            });
        };
        QTest::newRow("empty") << QByteArray();
        // Cut-off JSON that contains "private", which the test checks never reaches the log.
        QTest::newRow("bad JSON") << QByteArray("{\"format\":1,\"nextId\":3,\"operations\":[{\"notes\":\"private");
        QTest::newRow("not an object") << QByteArray("[]");
        QTest::newRow("wrong version") << with([](QJsonObject& r) { r.insert(QLatin1String("format"), 2); });
        QTest::newRow("no version") << with([](QJsonObject& r) { r.remove(QLatin1String("format")); });
        QTest::newRow("unknown member") << with([](QJsonObject& r) { r.insert(QLatin1String("private"), true); });
        // The last id is 2, so a nextId of 2 is not past it.
        QTest::newRow("nextId not past the ids") << with([](QJsonObject& r) { r.insert(QLatin1String("nextId"), 2); });
        QTest::newRow("unknown kind") << withOperation(
            [](QJsonObject& o) { o.insert(QLatin1String("kind"), "private"); });
        QTest::newRow("unknown state") << withOperation([](QJsonObject& o) { o.insert(QLatin1String("state"), "?"); });
        // Giving the second operation id 1 repeats the first id and breaks the rising order.
        QTest::newRow("ids out of order") << withOperation([](QJsonObject& o) { o.insert(QLatin1String("id"), 1); });
        QTest::newRow("id not whole") << withOperation([](QJsonObject& o) { o.insert(QLatin1String("id"), 1.5); });
        QTest::newRow("description too long") << withOperation(
            [](QJsonObject& o) { o.insert(QLatin1String("notes"), QString(journal::maxNotesLength + 1, 'n')); });
        // In the file only the form ending in Z is accepted, although actions given in another
        // zone are taken and written.
        QTest::newRow("time with an offset") << withOperation(
            [](QJsonObject& o) { o.insert(QLatin1String("startedAt"), "2026-12-17T10:05:00.000+01:00"); });
        QTest::newRow("time out of range")
            << withOperation([](QJsonObject& o) { o.insert(QLatin1String("startedAt"), "2100-01-01T00:00:00.000Z"); });
        // The second operation becomes a stop naming start 5, which does not come before it.
        QTest::newRow("stop naming a later start") << withOperation([](QJsonObject& o) {
            o = QJsonObject { { "id", 2 }, { "recordedAt", "2026-12-17T09:00:00.000Z" }, { "state", "waiting" },
                { "kind", "stop" }, { "startId", 5 }, { "endedAt", "2026-12-17T10:00:00.000Z" } };
        });
        QTest::newRow("too many operations") << journalOfStarts(journal::maxOperations + 1);
        QByteArray huge = journalOfStarts(1);
        // maxFileBytes trailing spaces make the file larger than the limit while its JSON stays
        // the same, so size alone makes it unreadable.
        huge.append(QByteArray(journal::maxFileBytes, ' '));
        QTest::newRow("too large") << huge;
    }

    // The bad file is renamed, never deleted: the original path is gone, the copy holds the same
    // bytes, and exactly one error line names the copy without quoting the content or the notes.
    void anUnreadableFileIsKeptAside()
    {
        QFETCH(QByteArray, content);
        QVERIFY(QDir().mkpath(QFileInfo(m_path).path()));
        QVERIFY(writeFile(m_path, content));
        QStringList lines;
        const Log::Sink previous = Log::setSink([&](Log::Level, const QString& line) { lines.append(line); });
        OfflineJournal journal(m_path, m_clock);
        Log::setSink(previous);

        QVERIFY(journal.isEmpty());
        QVERIFY(!QFile::exists(m_path));
        const QString aside = unreadableCopy(QFileInfo(m_path).dir());
        // The suffix is the clock's instant in compact UTC form, to the second, taken from the
        // manual clock.
        QCOMPARE(QFileInfo(aside).fileName(), QStringLiteral("journal.json.unreadable-20261217T090000Z"));
        QCOMPARE(contentOf(aside), content);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(
                     QStringLiteral("[ui:error] Offline journal could not be read; kept aside as %1: ").arg(aside)),
            qPrintable(lines.first()));
        QVERIFY(
            !lines.first().contains(QStringLiteral("private")) && !lines.first().contains(QStringLiteral("Planning")));

        // The journal starts afresh, and a second unreadable file the same second does not replace the first.
        QCOMPARE(appended(journal, someStart()), 1);
        // This overwrites the file the fresh journal just wrote; the same clock second would give
        // the same name, so the new copy gets "-2" and the first stays untouched.
        QVERIFY(writeFile(m_path, "{"));
        OfflineJournal again(m_path, m_clock);
        QVERIFY(again.isEmpty());
        QCOMPARE(contentOf(aside), content);
        QCOMPARE(contentOf(aside + QStringLiteral("-2")), QByteArray("{"));
    }

    // The file lies straight in the temporary folder, so the count below covers every file the
    // journal could have made there.
    void anUnreadableFileThatCannotMoveIsNeverOverwritten()
    {
        // A name so long that the name aside would pass the file system's limit: the rename fails.
        const QString path = m_dir->filePath(QString(240, QLatin1Char('j')));
        QVERIFY(writeFile(path, "{\"format\":"));
        QStringList lines;
        const Log::Sink previous = Log::setSink([&](Log::Level, const QString& line) { lines.append(line); });
        OfflineJournal journal(path, m_clock);
        Log::setSink(previous);
        QVERIFY(journal.isEmpty());
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().startsWith(
            QStringLiteral("[ui:error] Offline journal could not be read nor moved aside; offline changes are off")));

        // With the file neither read nor moved, appends are refused and name the path; the bad
        // bytes stay, and no copy or second file appears.
        const std::variant<qint64, QString> refused = journal.append(someStart());
        QCOMPARE(std::get<QString>(refused),
            QStringLiteral("The offline journal %1 could not be read nor moved aside.").arg(path));
        QCOMPARE(contentOf(path), QByteArray("{\"format\":"));
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files).size(), 1);
    }

private:
    // Optional so that init can replace the folder before each test.
    std::optional<QTemporaryDir> m_dir;
    QString m_path;
    // Time moves only when a test sets or advances it; every journal a test opens reads this
    // clock.
    ManualClock m_clock;
};

QTEST_GUILESS_MAIN(TestOfflineJournal)
#include "TestOfflineJournal.moc"
