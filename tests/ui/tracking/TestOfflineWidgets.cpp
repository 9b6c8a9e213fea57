/*
 * Drives the offline journal's widgets against an OfflineJournal kept in a temporary file with a
 * fixed manual clock. UnsyncedMark is checked as the journal changes under it: appends, setAside,
 * discard and remove alter its text, accessibility and focus, and a file written directly checks
 * the nearly-full warning. SetAsideList is checked for its one-line descriptions and its fix and
 * discard pages: a fix puts the change back among the waiting operations and emits
 * replayRequested. BlockedFolder makes every journal write fail for a scope, to show that failed
 * fixes and discards keep the change and show an error.
 */
#include "lib/clock/Clock.h"
#include "ui/tracking/JournalFormat.h"
#include "ui/tracking/OfflineJournal.h"
#include "ui/tracking/widgets/SetAsideList.h"
#include "ui/tracking/widgets/UnsyncedMark.h"

#include <QApplication>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace dorvik;

// Lets QFETCH carry JournalAction as a data-driven column in describe.
Q_DECLARE_METATYPE(JournalAction)

namespace {

// A fixed day with only the hour and minute varying, so every formatted time is the same on any
// run.
QDateTime utc(int hour, int minute)
{
    return QDateTime(QDate(2026, 12, 17), QTime(hour, minute), Qt::UTC);
}

// 09:05 in the test's UTC+01:00 zone.
JournalStart start(const QString& notes = QStringLiteral("Planning"))
{
    // Only notes vary between calls. With the existing note's zone, utc(8, 5) is shown as 9:05am.
    return JournalStart { notes, 3, 7, { 1 }, false, utc(8, 5) };
}

// Returns the new operation's id, or -1 when append gives an error string, so a failed append
// shows as a bad id instead of std::get throwing.
qint64 appended(OfflineJournal& journal, const JournalAction& action)
{
    const std::variant<qint64, QString> result = journal.append(action);
    return std::holds_alternative<qint64>(result) ? std::get<qint64>(result) : -1;
}

// True only when the file opens and every byte is written.
bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// The folder moves away and a file takes its place: no write can land until it is put back.
struct BlockedFolder {
    // ok is true only if the folder was moved aside and a plain file now sits at its path, so
    // writes into the folder cannot land.
    explicit BlockedFolder(const QString& journalPath)
        : folder(QFileInfo(journalPath).path())
    {
        ok = QDir().rename(folder, folder + QStringLiteral(".moved")) && writeFile(folder, "in the way");
    }
    ~BlockedFolder()
    {
        // The file must go before the folder is renamed back onto its path.
        QFile::remove(folder);
        QDir().rename(folder + QStringLiteral(".moved"), folder);
    }
    QString folder;
    bool ok = false;
};

} // namespace

class TestOfflineWidgets : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The journal sits in a data subfolder so BlockedFolder can move that folder instead of the
    // temporary root.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("data"))));
        m_path = m_dir->filePath(QStringLiteral("data/journal.json"));
    }

    // Hidden while nothing waits; counts what waits; takes the focus and opens the list only while
    // something is set aside, by click, Enter and Space.
    void markFollowsTheJournal()
    {
        OfflineJournal journal(m_path, m_clock);
        QWidget screen;
        // Parented to screen, which deletes it.
        UnsyncedMark& mark = *new UnsyncedMark(journal, &screen);
        screen.show();
        QSignalSpy open(&mark, &UnsyncedMark::openSetAsideRequested);
        QVERIFY(mark.isHidden());

        const qint64 first = appended(journal, start());
        QVERIFY(mark.isVisible());
        QCOMPARE(mark.mark()->text(), QStringLiteral("Not synced yet · 1"));
        QCOMPARE(mark.mark()->accessibleName(), QStringLiteral("Not synced yet"));
        QCOMPARE(mark.mark()->accessibleDescription(), QStringLiteral("1 change waits to be sent"));
        // Nothing is set aside yet, so the mark takes no focus and a click emits nothing.
        QCOMPARE(mark.mark()->focusPolicy(), Qt::NoFocus);
        QTest::mouseClick(mark.mark(), Qt::LeftButton);
        QCOMPARE(open.size(), 0);
        QVERIFY(mark.warning()->isHidden());

        // The stop refers to the first start by its local id. The third operation is then set
        // aside.
        appended(journal, JournalStop { { {}, first }, utc(9, 40) });
        const qint64 third = appended(journal, start(QStringLiteral("Review")));
        QCOMPARE(journal.setAside(third, QStringLiteral("Project is required")), std::nullopt);
        QVERIFY(mark.mark()->text().startsWith(QStringLiteral("Not synced yet")));
        // The count includes the set-aside operation: 3, not 2.
        QCOMPARE(mark.mark()->text(), QStringLiteral("Not synced yet · 3"));
        QCOMPARE(mark.mark()->accessibleDescription(), QStringLiteral("3 changes wait to be sent"));
        QCOMPARE(mark.mark()->focusPolicy(), Qt::StrongFocus);
        QVERIFY(mark.mark()->toolTip().contains(QStringLiteral("1 of them was not accepted")));
        QTest::mouseClick(mark.mark(), Qt::LeftButton);
        QTest::keyClick(mark.mark(), Qt::Key_Return);
        QTest::keyClick(mark.mark(), Qt::Key_Space);
        // Click, Return and Space each emit openSetAsideRequested once, giving 3.
        QCOMPARE(open.size(), 3);

        QCOMPARE(journal.discard(third), std::nullopt);
        // Discarding the only set-aside change takes the focus away again.
        QCOMPARE(mark.mark()->focusPolicy(), Qt::NoFocus);
        QCOMPARE(journal.remove(first, 41), std::nullopt);
        // Removes the stop appended second, which leaves nothing waiting and hides the mark.
        QCOMPARE(journal.remove(2), std::nullopt);
        QVERIFY(mark.isHidden());
    }

    void nearlyFullWarning_data()
    {
        QTest::addColumn<qsizetype>("count");
        QTest::addColumn<bool>("warned");
        // Checks both sides of the mark: one below shows no warning, and exactly at it shows one.
        QTest::newRow("one below") << journal::nearlyFullAt - 1 << false;
        QTest::newRow("at the mark") << journal::nearlyFullAt << true;
    }
    void nearlyFullWarning()
    {
        QFETCH(qsizetype, count);
        QFETCH(bool, warned);
        JournalContents contents;
        // Writes count operations with ids 1..count straight to the file, with nextId past the
        // last, instead of appending them one by one.
        for (qsizetype i = 0; i < count; ++i)
            contents.operations.append(JournalOperation { i + 1, utc(9, 0), JournalState::Waiting, start() });
        contents.nextId = count + 1;
        QVERIFY(writeFile(m_path, journal::journalJson(contents)));
        OfflineJournal journal(m_path, m_clock);
        UnsyncedMark mark(journal);
        mark.show();
        QCOMPARE(mark.warning()->isVisible(), warned);
        if (warned) {
            QCOMPARE(mark.warning()->text(),
                QStringLiteral("The offline journal is nearly full (9,000 of 10,000 changes). Connect to Dorvik so "
                               "that they can be sent."));
            QCOMPARE(mark.warning()->accessibleName(), mark.warning()->text());
        }
        QCOMPARE(
            mark.mark()->text(), QStringLiteral("Not synced yet · %1").arg(QLocale(QLocale::English).toString(count)));
    }

    void describe_data()
    {
        QTest::addColumn<JournalAction>("action");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << JournalAction(start()) << "Timer started 9:05am · Planning";
        // Notes of only spaces drop the "· notes" part entirely.
        QTest::newRow("start without description")
            << JournalAction(start(QStringLiteral("  "))) << "Timer started 9:05am";
        // utc(9, 40) in UTC+01:00 is 10:40am.
        QTest::newRow("stop") << JournalAction(JournalStop { { 12, {} }, utc(9, 40) }) << "Stop at 10:40am";
        QTest::newRow("change") << JournalAction(JournalEdit { { 12, {} }, QStringLiteral("Call"), {}, {}, {},
            utc(8, 0) }) << "Change to the running timer · start 9:00am · Call";
        QTest::newRow("manual entry") << JournalAction(JournalManualEntry { QStringLiteral("Notes"), {}, {}, {}, false,
            utc(8, 5), utc(9, 40) }) << "Entry 9:05am–10:40am · Notes";
    }
    void describe()
    {
        QFETCH(JournalAction, action);
        QFETCH(QString, text);
        QCOMPARE(SetAsideList::describe(action), text);
    }

    // Fix: the description changes, the start stays to the millisecond, the change waits again in its
    // place and a replay is asked for; the list then says nothing is left.
    void fixPutsTheChangeBack()
    {
        OfflineJournal journal(m_path, m_clock);
        JournalStart refused = start(QString());
        refused.startedAt = refused.startedAt.addMSecs(123);
        const qint64 id = appended(journal, refused);
        QCOMPARE(journal.setAside(id, QStringLiteral("Description is required")), std::nullopt);
        SetAsideList dialog(journal);
        QSignalSpy replay(&dialog, &SetAsideList::replayRequested);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QCOMPARE(dialog.list()->count(), 1);
        QVERIFY(dialog.list()->item(0)->text().contains(QStringLiteral("Not accepted: Description is required")));
        // The only set-aside change is selected when the dialog opens.
        QCOMPARE(dialog.selectedId(), std::optional<qint64>(id));

        // Tab order: the list, Fix, Discard, Close.
        QTRY_VERIFY(dialog.list()->hasFocus());
        QStringList order;
        for (int i = 0; i < 3; ++i) {
            // Three Tabs from the list record the objectName of each widget reached.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(order, (QStringList { "fix", "discard", "close" }));

        // Enter on the chosen change opens it for fixing, and saves nothing yet.
        dialog.list()->setFocus();
        // Return only opens the fix page. Nothing is saved and no replay is asked for until the
        // notes are submitted.
        QTest::keyClick(dialog.list(), Qt::Key_Return);
        auto* notes = dialog.findChild<QLineEdit*>(QStringLiteral("fixNotes"));
        QTRY_VERIFY(notes->hasFocus());
        QCOMPARE(journal.setAside().size(), 1);
        QCOMPARE(replay.size(), 0);
        dialog.findChild<QPushButton*>(QStringLiteral("fixCancel"))->click();
        QTRY_VERIFY(dialog.list()->hasFocus());

        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("fix")), Qt::LeftButton);
        QTRY_VERIFY(notes->hasFocus());
        QVERIFY(dialog.findChild<QDateTimeEdit*>(QStringLiteral("fixStart"))->isVisible());
        // A timer start has no end, so only the start field shows. The manual entry in the next
        // test uses fixEnd.
        QVERIFY(!dialog.findChild<QDateTimeEdit*>(QStringLiteral("fixEnd"))->isVisible());
        QTest::keyClicks(notes, QStringLiteral("Weekly planning"));
        QTest::keyClick(notes, Qt::Key_Return);

        QCOMPARE(replay.size(), 1);
        QVERIFY(journal.setAside().isEmpty());
        QCOMPARE(journal.operations().size(), 1);
        JournalStart expected = refused;
        expected.notes = QStringLiteral("Weekly planning");
        QVERIFY(journal.operations().first().action == JournalAction(expected));
        QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("setAsideEmpty"))->isVisible());
        QVERIFY(!dialog.findChild<QPushButton*>(QStringLiteral("fix"))->isEnabled());
    }

    // A fix the journal refuses (an end before its start) or cannot write is said, and nothing is lost.
    void fixRefusedOrUnwritable()
    {
        OfflineJournal journal(m_path, m_clock);
        const JournalManualEntry entry { QStringLiteral("Notes"), {}, {}, {}, false, utc(8, 5), utc(9, 40) };
        const qint64 id = appended(journal, entry);
        QCOMPARE(journal.setAside(id, QStringLiteral("Week is locked")), std::nullopt);
        SetAsideList dialog(journal);
        dialog.findChild<QPushButton*>(QStringLiteral("fix"))->click();
        auto* end = dialog.findChild<QDateTimeEdit*>(QStringLiteral("fixEnd"));
        // 7:00, before the entry's 8:05 start, so the journal refuses the fix.
        end->setDateTime(utc(7, 0).toLocalTime());
        dialog.findChild<QPushButton*>(QStringLiteral("fixSave"))->click();
        auto* error = dialog.findChild<QLabel*>(QStringLiteral("setAsideError"));
        QVERIFY(!error->isHidden());
        QVERIFY2(error->text().startsWith(QStringLiteral("This change cannot be kept offline: ")),
            qPrintable(error->text()));
        QCOMPARE(error->accessibleName(), error->text());
        QCOMPARE(journal.setAside().size(), 1);
        // The refused fix leaves the set-aside action exactly as it was.
        QVERIFY(journal.setAside().first().operation.action == JournalAction(entry));

        end->setDateTime(utc(10, 0).toLocalTime());
        {
            // While blocked, saving fails with a write error. Leaving the scope puts the folder
            // back.
            BlockedFolder blocked(m_path);
            QVERIFY(blocked.ok);
            dialog.findChild<QPushButton*>(QStringLiteral("fixSave"))->click();
            QVERIFY2(error->text().startsWith(QStringLiteral("The offline change could not be saved: ")),
                qPrintable(error->text()));
            QCOMPARE(journal.setAside().size(), 1);
        }
        // Once it can be written, the same fix goes through.
        dialog.findChild<QPushButton*>(QStringLiteral("fixSave"))->click();
        QVERIFY(error->isHidden());
        QCOMPARE(journal.operations().size(), 1);
        // The end survives the round trip through local time as utc(10, 0).
        QCOMPARE(std::get<JournalManualEntry>(journal.operations().first().action).endedAt, utc(10, 0));
    }

    // Discard asks first; Cancel keeps the change, a failed write keeps it and says so.
    void discardAsksFirst()
    {
        OfflineJournal journal(m_path, m_clock);
        const qint64 first = appended(journal, JournalStop { { 12, {} }, utc(9, 40) });
        const qint64 second = appended(journal, start());
        QCOMPARE(journal.setAside(first, QStringLiteral("Entry not found")), std::nullopt);
        QCOMPARE(journal.setAside(second, QStringLiteral("Project is required")), std::nullopt);
        SetAsideList dialog(journal);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // Selects the second change so Discard acts on it and not on the first.
        dialog.select(second);

        auto* discard = dialog.findChild<QPushButton*>(QStringLiteral("discard"));
        discard->click();
        auto* question = dialog.findChild<QLabel*>(QStringLiteral("discardQuestion"));
        QCOMPARE(question->text(),
            QStringLiteral("Discard “Timer started 9:05am · Planning”? It will not be sent to Dorvik, and this can't "
                           "be undone."));
        QTRY_VERIFY(dialog.findChild<QPushButton*>(QStringLiteral("discardCancel"))->hasFocus());
        // Space on the focused Cancel backs out, and both changes stay set aside.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(journal.setAside().size(), 2);

        discard->click();
        {
            BlockedFolder blocked(m_path);
            QVERIFY(blocked.ok);
            dialog.findChild<QPushButton*>(QStringLiteral("discardConfirm"))->click();
            auto* error = dialog.findChild<QLabel*>(QStringLiteral("setAsideError"));
            QVERIFY(error->text().startsWith(QStringLiteral("The offline change could not be saved: ")));
            QCOMPARE(journal.setAside().size(), 2);
            // A failed discard keeps the selection on the same change.
            QCOMPARE(dialog.selectedId(), std::optional<qint64>(second));
        }
        discard->click();
        dialog.findChild<QPushButton*>(QStringLiteral("discardConfirm"))->click();
        QCOMPARE(journal.setAside().size(), 1);
        // Only the chosen change goes. The first one stays, and the list shows it alone.
        QCOMPARE(journal.setAside().first().operation.id, first);
        QCOMPARE(dialog.list()->count(), 1);

        // Escape closes the dialog, whichever page shows.
        discard->click();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(journal.setAside().size(), 1);
    }

private:
    // Passed to every journal in these tests, so nothing reads the wall clock.
    ManualClock m_clock { 1797498000000 };
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

QTEST_MAIN(TestOfflineWidgets)
#include "TestOfflineWidgets.moc"
