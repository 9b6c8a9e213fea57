/*
 * Checks how Log formats lines, using a sink swapped in by init and restored by cleanup. It covers
 * the level tag, the detail joined with ": ", line breaks and control characters turned into
 * blanks or removed, and the redaction of registered secrets. Redaction also covers
 * percent-encoded forms, and secrets are counted so that each add needs its own remove.
 */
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

    // Puts back the sink that was active before init, so later tests and other code log as before.
    void cleanup() { Log::setSink(m_previousSink); }

    void oneLineWithLevelTag()
    {
        Log::debug(QStringLiteral("Extracting result"));
        Log::info(QStringLiteral("Hub connected"));
        Log::warning(QStringLiteral("Could not register global hotkey Ctrl+Shift+K"));
        Log::error(QStringLiteral("Failed to start timer"), QStringLiteral("An unexpected server error occurred."));
        // The newline becomes a blank, so the forged tag stays inside the same entry.
        Log::error(QStringLiteral("Failed to stop timer\n[ui:info] forged entry"));
        QCOMPARE(m_lines,
            QStringList({ QStringLiteral("[ui:debug] Extracting result"), QStringLiteral("[ui:info] Hub connected"),
                QStringLiteral("[ui:warning] Could not register global hotkey Ctrl+Shift+K"),
                QStringLiteral("[ui:error] Failed to start timer: An unexpected server error occurred."),
                QStringLiteral("[ui:error] Failed to stop timer [ui:info] forged entry") }));
    }

    // Terminal control characters from service texts must not reach a terminal or forge entries.
    void controlCharactersAreStripped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("expected");
        // Builds a one-character string from a code point that has no short literal here.
        const auto u = [](char16_t c) { return QString(QChar(c)); };
        // The \r and \n each become a blank and so does the tab, giving "a  b c".
        QTest::newRow("line breaks and tab become blanks")
            << QStringLiteral("a\r\nb\tc") << QString() << QStringLiteral("[ui:error] a  b c");
        // ESC and BEL are removed, while the printable characters of the sequences stay.
        QTest::newRow("escape sequence in the detail")
            << QStringLiteral("Failed to load tags") << QStringLiteral("\x1b[2J\x1b]0;title\aboom\x1b[0m")
            << QStringLiteral("[ui:error] Failed to load tags: [2J]0;titleboom[0m");
        // NUL, backspace and DEL are removed outright, not turned into blanks.
        QTest::newRow("NUL, backspace, DEL") << QStringLiteral("x") + u(0) + QStringLiteral("y\bz\x7f!") << QString()
                                             << QStringLiteral("[ui:error] xyz!");
        // CSI and the last C1 character are removed, while next-line becomes a blank like a line
        // break.
        QTest::newRow("C1: CSI and next-line") << QStringLiteral("red") + u(0x9b) + QStringLiteral("31m") + u(0x85)
                + QStringLiteral("[ui:info] forged")
                + u(0x9f) << QString() << QStringLiteral("[ui:error] red31m [ui:info] forged");
        // The no-break space is the first code point past C1, and it is kept along with the
        // accented letter, the dash and the emoji.
        QTest::newRow("printable text beyond C1 kept")
            << QStringLiteral("caf") + u(0xe9) + QStringLiteral(" ") + u(0xa0) + QStringLiteral("\u2014 \U0001F600")
            << QString()
            << QStringLiteral("[ui:error] caf") + u(0xe9) + QStringLiteral(" ") + u(0xa0)
                + QStringLiteral("\u2014 \U0001F600");
    }

    void controlCharactersAreStripped()
    {
        QFETCH(QString, text);
        QFETCH(QString, detail);
        QFETCH(QString, expected);
        Log::error(text, detail);
        QCOMPARE(m_lines, QStringList { expected });
    }

    void secretsAreRedacted_data()
    {
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");

        const QString token = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.abc.def");
        QTest::newRow("in the text") << QStringList { token } << QStringList {}
                                     << QStringLiteral("Bearer ") + token + QStringLiteral(" rejected")
                                     << QStringLiteral("[ui:error] Bearer [redacted] rejected");
        QTest::newRow("every occurrence, two secrets")
            << QStringList { QStringLiteral("refresh-123"), QStringLiteral("access-456") } << QStringList {}
            << QStringLiteral("access-456/refresh-123/access-456")
            << QStringLiteral("[ui:error] [redacted]/[redacted]/[redacted]");
        // The longer secret is redacted whole, with no "xx" left around a shorter match.
        QTest::newRow("a secret inside a longer one")
            << QStringList { QStringLiteral("abc"), QStringLiteral("xxabcxx") } << QStringList {}
            << QStringLiteral("token xxabcxx") << QStringLiteral("[ui:error] token [redacted]");
        QTest::newRow("removed again") << QStringList { QStringLiteral("s3cret") }
                                       << QStringList { QStringLiteral("s3cret") } << QStringLiteral("s3cret")
                                       << QStringLiteral("[ui:error] s3cret");
        // Two adds need two removes, so after one remove the secret is still redacted.
        QTest::newRow("added twice, removed once")
            << QStringList { QStringLiteral("s3cret"), QStringLiteral("s3cret") }
            << QStringList { QStringLiteral("s3cret") } << QStringLiteral("s3cret")
            << QStringLiteral("[ui:error] [redacted]");
        // Adding an empty secret registers nothing, so the text passes unchanged.
        QTest::newRow("empty secret ignored")
            << QStringList { QString() } << QStringList {} << QStringLiteral("plain text")
            << QStringLiteral("[ui:error] plain text");
        // A token as it travels in a query: "+", "/" and "=" percent-encoded, in either case of hex digits.
        const QString b64 = QStringLiteral("ab+cd/ef==");
        QTest::newRow("percent-encoded")
            << QStringList { b64 } << QStringList {}
            << QStringLiteral("POST /api/TokenAuth/RefreshToken?refreshToken=ab%2Bcd%2Fef%3D%3D failed")
            << QStringLiteral("[ui:error] POST /api/TokenAuth/RefreshToken?refreshToken=[redacted] failed");
        // Each character may be raw or escaped, and the escapes may use either case of hex digits.
        QTest::newRow("percent-encoded, lower-case hex, partly raw")
            << QStringList { b64 } << QStringList {} << QStringLiteral("t=ab%2bcd/ef%3d= and ab+cd%2fef%3D%3d")
            << QStringLiteral("[ui:error] t=[redacted] and [redacted]");
        QTest::newRow("letters encoded too")
            << QStringList { b64 } << QStringList {} << QStringLiteral("%61%62%2B%63d%2F%65f%3D=")
            << QStringLiteral("[ui:error] [redacted]");
        // Both strings are only partial encodings of the secret, one a character short and one cut
        // off, so they stay as they are.
        QTest::newRow("other escapes untouched")
            << QStringList { b64 } << QStringList {} << QStringLiteral("ab%2Bcd%2Fef%3D and ab%2Bcd%2Fe")
            << QStringLiteral("[ui:error] ab%2Bcd%2Fef%3D and ab%2Bcd%2Fe");
        // The secret's non-ASCII characters are matched through their UTF-8 percent escapes.
        QTest::newRow("non-ASCII secret, UTF-8 escapes")
            << QStringList { QStringLiteral("cl\u00e9\U0001F511") } << QStringList {}
            << QStringLiteral("k=cl%C3%A9%F0%9F%94%91&x") << QStringLiteral("[ui:error] k=[redacted]&x");
        QTest::newRow("in the detail") << QStringList { token } << QStringList {}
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
        // Every added secret is removed again after logging, so the following rows do not inherit
        // it.
        for (const QString& s : added)
            Log::removeSecret(s);
        QCOMPARE(m_lines, QStringList { expected });
    }

private:
    QStringList m_lines;
    // Saved by init so that cleanup can restore it.
    Log::Sink m_previousSink;
};

QTEST_GUILESS_MAIN(TestLog)
#include "TestLog.moc"
