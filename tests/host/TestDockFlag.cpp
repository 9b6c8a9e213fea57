/*
 * Checks the dock-visibility command that registerDockCommand adds to a HostBridge: a valid call
 * stores a dock_hidden flag in the given config folder and then passes the visible value to the
 * apply callback. init gives every test a fresh temporary folder and routes diagnostic lines into
 * m_lines. The callback records each value in m_applied, so a test can check both what was stored
 * and what was applied. Storage failures, an empty folder path and a mistyped argument each have
 * their own test.
 */
#include "host/DockFlag.h"
#include "host/HostBridge.h"
#include "host/platform/Diagnostics.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace dorvik;

class TestDockFlag : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Both lists are members, so they are emptied here for every test function and every data
        // row.
        m_lines.clear();
        m_applied.clear();
        diag::setSink([this](const QString& line) { m_lines << line; });
        // emplace destroys the previous test's temporary folder, with its contents, before making
        // a new one, so no test sees files another one left.
        m_tmp.emplace();
        QVERIFY(m_tmp->isValid());
    }
    // An empty sink detaches the lambda, which captures this and writes into m_lines.
    void cleanup() { diag::setSink({}); }

    void writesTheFlagThenApplies()
    {
        // A nested path that does not exist yet, so the command has to create the folders itself
        // before writing.
        const QString dir = m_tmp->filePath(QStringLiteral("config/com.karvelin.dorvik.desktop"));
        HostBridge bridge;
        registerDockCommand(bridge, dir, [this](bool visible) { m_applied << visible; });

        BridgeAnswer a = test::callSync(bridge, QStringLiteral("set_dock_visible"), { { "visible", false } });
        QVERIFY(a.ok);
        QVERIFY(a.value.isNull());
        // The flag holds whether the dock is hidden, the inverse of the argument: visible false is
        // stored as "1" and visible true as "0".
        QCOMPARE(contents(dir), QByteArray("1"));
        a = test::callSync(bridge, QStringLiteral("set_dock_visible"), { { "visible", true } });
        QVERIFY(a.ok);
        QCOMPARE(contents(dir), QByteArray("0"));
        // The callback gets the visible value itself, in call order, not the stored flag.
        QCOMPARE(m_applied, (QList<bool> { false, true }));
        QVERIFY(m_lines.isEmpty());
        // Nothing but the flag is left behind (no temporary files).
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList { QStringLiteral("dock_hidden") });
    }

    void storageFailuresAreOnlyLogged_data()
    {
        QTest::addColumn<QString>("blocker"); // a file or folder put in the way, relative to the temp dir
        QTest::addColumn<bool>("blockerIsFolder");
        QTest::addColumn<QString>("configDir");
        QTest::addColumn<QString>("linePrefix");
        // A plain file named config stands where the parent folder must go, so creating the config
        // folder fails.
        QTest::newRow("folder can't be created") << "config" << false << "config/com.karvelin.dorvik.desktop"
                                                 << "[dock] config dir create failed: ";
        // Making config/dock_hidden/inside turns dock_hidden into a directory, so the folder
        // exists but writing the flag file fails.
        QTest::newRow("flag can't be written") << "config/dock_hidden/inside" << true << "config"
                                               << "[dock] persist failed: ";
    }

    void storageFailuresAreOnlyLogged()
    {
        QFETCH(QString, blocker);
        QFETCH(bool, blockerIsFolder);
        QFETCH(QString, configDir);
        QFETCH(QString, linePrefix);
        const QString blockerPath = m_tmp->filePath(blocker);
        if (blockerIsFolder) {
            QVERIFY(QDir().mkpath(blockerPath));
        } else {
            // Opening for writing creates an empty file, which is closed when file goes out of
            // scope.
            QFile file(blockerPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        HostBridge bridge;
        registerDockCommand(bridge, m_tmp->filePath(configDir), [this](bool visible) { m_applied << visible; });
        const BridgeAnswer a = test::callSync(bridge, QStringLiteral("set_dock_visible"), { { "visible", false } });
        // A storage failure still answers ok with a null value. It leaves exactly one line: the
        // prefix followed by a non-empty reason.
        QVERIFY(a.ok);
        QVERIFY(a.value.isNull());
        QCOMPARE(m_lines.size(), 1);
        QVERIFY2(m_lines.first().startsWith(linePrefix), qPrintable(m_lines.first()));
        QVERIFY(m_lines.first().size() > linePrefix.size());
        // The callback runs even though nothing could be stored.
        QCOMPARE(m_applied, QList<bool> { false });
    }

    void unknownConfigFolderIsSkippedSilently()
    {
        HostBridge bridge;
        // With an empty folder path nothing is written and nothing is logged, but the callback
        // still runs.
        registerDockCommand(bridge, QString(), [this](bool visible) { m_applied << visible; });
        const BridgeAnswer a = test::callSync(bridge, QStringLiteral("set_dock_visible"), { { "visible", true } });
        QVERIFY(a.ok);
        QVERIFY(m_lines.isEmpty());
        QCOMPARE(m_applied, QList<bool> { true });
    }

    void argumentErrorChangesNothing()
    {
        const QString dir = m_tmp->filePath(QStringLiteral("args"));
        HostBridge bridge;
        registerDockCommand(bridge, dir, [this](bool visible) { m_applied << visible; });
        // The string "false" is not a boolean, so the call is rejected.
        const BridgeAnswer a = test::callSync(bridge, QStringLiteral("set_dock_visible"), { { "visible", "false" } });
        QVERIFY(!a.ok);
        QCOMPARE(a.error,
            QStringLiteral("invalid args `visible` for command `set_dock_visible`: invalid type: "
                           "string \"false\", expected a boolean"));
        // The rejection comes before any folder is created or the callback is called.
        QVERIFY(!QFile::exists(dir));
        QVERIFY(m_applied.isEmpty());
    }

private:
    static QByteArray contents(const QString& dir)
    {
        QFile file(QDir(dir).filePath(QStringLiteral("dock_hidden")));
        // "<missing>" makes a failed QCOMPARE show that the file was absent, rather than showing
        // an empty value.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Optional, so init can destroy and recreate the folder for each test.
    std::optional<QTemporaryDir> m_tmp;
    QStringList m_lines;
    QList<bool> m_applied;
};

QTEST_GUILESS_MAIN(TestDockFlag)
#include "TestDockFlag.moc"
