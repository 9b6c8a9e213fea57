#include "ui/common/Log.h"

#include <QTest>

using namespace dorvik;

class TestLog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_lines.clear();
        m_previousSink = Log::setSink([this](Log::Level, const QString& line) { m_lines.append(line); });
    }

    void cleanup() { Log::setSink(m_previousSink); }

    void oneLineWithLevelTag()
    {
        Log::debug(QStringLiteral("Extracting result"));
        Log::info(QStringLiteral("Hub connected"));
        Log::warning(QStringLiteral("Could not register global hotkey Ctrl+Shift+K"));
        Log::error(QStringLiteral("Failed to start timer"), QStringLiteral("An unexpected server error occurred."));
        Log::error(QStringLiteral("Failed to stop timer\n[ui:info] forged entry"));
        QCOMPARE(m_lines,
            QStringList({QStringLiteral("[ui:debug] Extracting result"), QStringLiteral("[ui:info] Hub connected"),
                QStringLiteral("[ui:warning] Could not register global hotkey Ctrl+Shift+K"),
                QStringLiteral("[ui:error] Failed to start timer: An unexpected server error occurred."),
                QStringLiteral("[ui:error] Failed to stop timer [ui:info] forged entry")}));
    }

    void secretsAreRedacted_data()
    {
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");

        const QString token = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.abc.def");
        QTest::newRow("in the text") << QStringList{token} << QStringList{}
                                     << QStringLiteral("Bearer ") + token + QStringLiteral(" rejected")
                                     << QStringLiteral("[ui:error] Bearer [redacted] rejected");
        QTest::newRow("every occurrence, two secrets")
            << QStringList{QStringLiteral("refresh-123"), QStringLiteral("access-456")} << QStringList{}
            << QStringLiteral("access-456/refresh-123/access-456")
            << QStringLiteral("[ui:error] [redacted]/[redacted]/[redacted]");
        QTest::newRow("a secret inside a longer one")
            << QStringList{QStringLiteral("abc"), QStringLiteral("xxabcxx")} << QStringList{}
            << QStringLiteral("token xxabcxx") << QStringLiteral("[ui:error] token [redacted]");
        QTest::newRow("removed again") << QStringList{QStringLiteral("s3cret")} << QStringList{QStringLiteral("s3cret")}
                                       << QStringLiteral("s3cret") << QStringLiteral("[ui:error] s3cret");
        QTest::newRow("added twice, removed once")
            << QStringList{QStringLiteral("s3cret"), QStringLiteral("s3cret")} << QStringList{QStringLiteral("s3cret")}
            << QStringLiteral("s3cret") << QStringLiteral("[ui:error] [redacted]");
        QTest::newRow("empty secret ignored") << QStringList{QString()} << QStringList{} << QStringLiteral("plain text")
                                              << QStringLiteral("[ui:error] plain text");
        QTest::newRow("in the detail") << QStringList{token} << QStringList{}
                                       << QStringLiteral("refresh failed: ") + token
                                       << QStringLiteral("[ui:error] refresh failed: [redacted]");
    }

    void secretsAreRedacted()
    {
        QFETCH(QStringList, added);
        QFETCH(QStringList, removed);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        for (const QString& s : added)
            Log::addSecret(s);
        for (const QString& s : removed)
            Log::removeSecret(s);
        Log::error(message);
        for (const QString& s : added)
            Log::removeSecret(s);
        QCOMPARE(m_lines, QStringList{expected});
    }

private:
    QStringList m_lines;
    Log::Sink m_previousSink;
};

QTEST_GUILESS_MAIN(TestLog)
#include "TestLog.moc"
