/*
 * Exercises the JSON-file preference store in a fresh temporary folder for each test. A second
 * store on the same path must read back what the first wrote. A corrupt, truncated, non-object or
 * empty file loads as empty with one warning. Non-string members are dropped, and a failed save
 * only logs. init routes every log line into m_lines so tests can count warnings, cleanup restores
 * the previous sink, and spies observe the changed and announced signals.
 */
#include "ui/common/Log.h"
#include "ui/common/PreferenceKeys.h"
#include "ui/common/PreferenceStore.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace dorvik;

namespace {

// Returns an empty array when the file cannot be opened, so a comparison against expected content
// fails instead of aborting.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

class TestPreferenceStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_path = m_dir->filePath(QStringLiteral("preferences.json"));
        m_lines.clear();
        // Keeps the previously installed sink for cleanup to restore; every log line written
        // during the test lands in m_lines.
        m_previousSink = Log::setSink([this](Log::Level, const QString& line) { m_lines.append(line); });
    }

    void cleanup() { Log::setSink(m_previousSink); }

    void roundTripThroughTheFile()
    {
        // The folder does not exist yet: the first write creates it.
        const QString path = m_dir->filePath(QStringLiteral("config/app/preferences.json"));
        {
            PreferenceStore store(path);
            QSignalSpy changed(&store, &PreferenceStore::changed);
            store.set(prefs::theme, QStringLiteral("dark"));
            store.set(prefs::globalHotkey, QStringLiteral("Ctrl+Alt+K"));
            store.set(prefs::apiBaseUrl, QStringLiteral("https://dorvik.example/ünïcode"));
            store.set(prefs::longTimerHours, QStringLiteral("3"));
            store.remove(prefs::longTimerHours);
            store.set(prefs::theme, QStringLiteral("dark")); // unchanged: no signal
            store.remove(prefs::dockHidden); // absent: no signal
            // Five emissions: theme, hotkey, URL, the timer value and its removal; the identical
            // second theme set and the removal of an absent key add none.
            QCOMPARE(changed.count(), 5);
            QCOMPARE(changed.at(0).at(0).toString(), QString(prefs::theme));
        }
        // The first store is gone by now, so this one can only see what reached the file.
        PreferenceStore reopened(path);
        QCOMPARE(reopened.get(prefs::theme).value_or(QString()), QStringLiteral("dark"));
        QCOMPARE(reopened.value(prefs::globalHotkey), QStringLiteral("Ctrl+Alt+K"));
        QCOMPARE(reopened.value(prefs::apiBaseUrl), QStringLiteral("https://dorvik.example/ünïcode"));
        QVERIFY(!reopened.contains(prefs::longTimerHours));
        // An absent key yields the default passed in.
        QCOMPARE(reopened.value(prefs::longTimerHours, QStringLiteral("2")), QStringLiteral("2"));
        // No warning was logged, including while the missing config/app folders were created.
        QVERIFY(m_lines.isEmpty());
    }

    void unreadableFileStartsEmpty_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("corrupt") << QByteArray("dorvik.theme=dark\n");
        QTest::newRow("truncated") << QByteArray("{\n    \"dorvik.globalHotkey\": \"Ctrl+Alt+K\",\n    \"dorvik.th");
        QTest::newRow("not an object") << QByteArray("[\"dorvik.theme\", \"dark\"]");
        QTest::newRow("empty") << QByteArray();
        // The explicit length of 4 keeps the embedded zero byte in the content.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe{", 4);
    }

    void unreadableFileStartsEmpty()
    {
        QFETCH(QByteArray, content);
        writeAll(m_path, content);

        PreferenceStore store(m_path);
        QVERIFY(!store.contains(prefs::globalHotkey));
        QVERIFY(!store.contains(prefs::theme));
        // Exactly one line is logged for the unreadable file, and it carries the warning prefix.
        QCOMPARE(m_lines.size(), 1);
        QVERIFY2(m_lines.first().startsWith(QStringLiteral("[ui:warning] ")), qPrintable(m_lines.first()));
        // Reading and removing leave the file alone; only the next write replaces it.
        store.remove(prefs::theme);
        QCOMPARE(readAll(m_path), content);

        store.set(prefs::theme, QStringLiteral("light"));
        const QJsonObject saved = QJsonDocument::fromJson(readAll(m_path)).object();
        // The saved object holds only the new key: nothing from the unreadable content survives
        // the first write.
        QCOMPARE(saved, QJsonObject({ { QString(prefs::theme), QStringLiteral("light") } }));
    }

    void membersThatAreNotTextAreIgnored()
    {
        // A number and a null sit beside a string; only the string member is loaded.
        writeAll(m_path, R"({"dorvik.theme": "dark", "dorvik.longTimerHours": 4, "dorvik.dockHidden": null})");
        PreferenceStore store(m_path);
        QCOMPARE(store.value(prefs::theme), QStringLiteral("dark"));
        QVERIFY(!store.contains(prefs::longTimerHours));
        QVERIFY(!store.contains(prefs::dockHidden));
    }

    void writesLeaveNoTemporaryFile()
    {
        PreferenceStore store(m_path);
        for (int i = 0; i < 5; ++i)
            store.set(prefs::idleThresholdMinutes, QString::number(i));
        // Hidden entries are listed too, and after five saves the folder still holds only the
        // preferences file.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { QStringLiteral("preferences.json") });
        // A fresh store on the same path reads the last of the five values, the one written when i
        // was 4.
        QCOMPARE(PreferenceStore(m_path).value(prefs::idleThresholdMinutes), QStringLiteral("4"));
    }

    void unwritableFolderOnlyLogs()
    {
        // A plain file where the folder should be: no user, root included, can create the folder.
        writeAll(m_dir->filePath(QStringLiteral("blocked")), "file");
        const QString path = m_dir->filePath(QStringLiteral("blocked/preferences.json"));

        PreferenceStore store(path);
        store.set(prefs::theme, QStringLiteral("dark"));
        QCOMPARE(store.value(prefs::theme), QStringLiteral("dark")); // still holds for this run
        QVERIFY(!QFile::exists(path));
        // One warning for the failed save, naming the target path.
        QCOMPARE(m_lines.size(), 1);
        QVERIFY2(m_lines.first().startsWith(QStringLiteral("[ui:warning] Could not save preferences to ") + path),
            qPrintable(m_lines.first()));
    }

    void announcesChangeEvents()
    {
        PreferenceStore store(m_path);
        QSignalSpy announced(&store, &PreferenceStore::announced);
        store.set(prefs::globalHotkey, QStringLiteral("Ctrl+Shift+K"));
        // Only announce emits announced; the set before it adds no emission of that signal.
        store.announce(prefs::events::hotkeyChanged);
        QCOMPARE(announced.count(), 1);
        QCOMPARE(announced.at(0).at(0).toString(), QStringLiteral("dorvik:hotkey-changed"));
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    QStringList m_lines;
    // Sink that was active before init, put back in cleanup.
    Log::Sink m_previousSink;
};

QTEST_GUILESS_MAIN(TestPreferenceStore)
#include "TestPreferenceStore.moc"
