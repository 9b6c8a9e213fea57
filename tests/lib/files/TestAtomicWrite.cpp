/*
 * Checks writeFileAtomically, which returns nullopt on success and an error text on failure. One
 * test writes, replaces and empties a file in folders that must be created, then checks no
 * temporary file remains beside it. The data-driven test blocks the write with a file where a
 * folder is needed, or a folder where the file goes, and checks the error text and that the
 * blocker is left as it was.
 */
#include "lib/files/AtomicWrite.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace dorvik;

namespace {

// nullopt for a file that cannot be opened keeps a missing file distinct from an empty one, which
// the empty write relies on.
std::optional<QByteArray> contentOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

} // namespace

class TestAtomicWrite : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // emplace() destroys the previous folder and creates a new one before each test.
        m_dir.emplace();
        QVERIFY(m_dir->isValid());
    }

    void writesAndReplaces()
    {
        // Missing folders on the way are made.
        const QString path = m_dir->filePath(QStringLiteral("a/b/state.json"));
        QCOMPARE(writeFileAtomically(path, "first"), std::nullopt);
        QCOMPARE(contentOf(path), QByteArray("first"));
        QCOMPARE(writeFileAtomically(path, "second, longer"), std::nullopt);
        QCOMPARE(contentOf(path), QByteArray("second, longer"));
        // An empty write must leave an existing empty file, not remove it.
        QCOMPARE(writeFileAtomically(path, QByteArray()), std::nullopt);
        QCOMPARE(contentOf(path), QByteArray());
        // No temporary file is left beside it.
        QCOMPARE(QDir(m_dir->filePath(QStringLiteral("a/b"))).entryList(QDir::Files | QDir::Hidden),
            QStringList { QStringLiteral("state.json") });
    }

    void failuresSayWhyAndChangeNothing_data()
    {
        QTest::addColumn<QString>("blocker"); // a file where a folder is needed, or a folder where the file goes
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error"); // the start of the error text; empty: any text
        // "config" is written as a file, so the folder config/sub cannot be made and the error
        // must name the folder.
        QTest::newRow("folder cannot be made") << "config"
                                               << "config/sub/state.json"
                                               << "cannot create folder ";
        // An empty blocker means a folder is made at the file's own path; any non-empty error text
        // is accepted.
        QTest::newRow("file cannot be opened") << ""
                                               << "state.json"
                                               << "";
    }

    void failuresSayWhyAndChangeNothing()
    {
        QFETCH(QString, blocker);
        QFETCH(QString, path);
        QFETCH(QString, error);
        if (blocker.isEmpty()) {
            // A folder stands where the file would go.
            QVERIFY(QDir(m_dir->path()).mkpath(path));
        } else {
            QFile file(m_dir->filePath(blocker));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("kept");
        }
        const std::optional<QString> failure = writeFileAtomically(m_dir->filePath(path), "new");
        QVERIFY(failure);
        // startsWith with an empty prefix always holds, so for that row only the non-empty text is
        // checked.
        QVERIFY2(!failure->isEmpty() && failure->startsWith(error), qPrintable(*failure));
        if (blocker.isEmpty())
            QVERIFY(QFileInfo(m_dir->filePath(path)).isDir());
        else
            QCOMPARE(contentOf(m_dir->filePath(blocker)), QByteArray("kept"));
    }

private:
    std::optional<QTemporaryDir> m_dir;
};

QTEST_GUILESS_MAIN(TestAtomicWrite)
#include "TestAtomicWrite.moc"
