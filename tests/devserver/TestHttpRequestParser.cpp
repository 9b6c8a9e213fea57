#include "devserver/HttpRequestParser.h"

#include <QTest>

using namespace dorvik::devserver;

namespace {

QByteArray chunkedPost(const QByteArray& sizeLine)
{
    return "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + sizeLine + "\r\nhello\r\n0\r\n\r\n";
}

// A head of exactly `bytes` bytes before its closing empty line.
QByteArray headOf(qsizetype bytes)
{
    QByteArray head = "GET /x HTTP/1.1\r\nX-Fill: ";
    head += QByteArray(bytes - head.size(), 'a');
    return head + "\r\n\r\n";
}

} // namespace

// The parser alone: the stand-in service's answer to a request must not depend on how the client's
// bytes were cut into segments on the way.
class TestHttpRequestParser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void outcomeDoesNotDependOnArrival_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status"); // 0: the request is read
        constexpr qsizetype line = HttpRequestParser::maxChunkLineBytes;
        QTest::newRow("chunk size line at the limit") << chunkedPost("5;e=" + QByteArray(line - 4, 'x')) << 0;
        QTest::newRow("chunk size line over the limit") << chunkedPost("5;e=" + QByteArray(line - 3, 'x')) << 400;
        QTest::newRow("head at the limit") << headOf(HttpRequestParser::maxHeaderBytes) << 0;
        QTest::newRow("head over the limit") << headOf(HttpRequestParser::maxHeaderBytes + 1) << 431;
        QTest::newRow("chunk size past any body")
            << QByteArray("POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n7fffffffffffffff\r\n")
            << 413;
    }
    void outcomeDoesNotDependOnArrival()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        const HttpParse whole = HttpRequestParser::parse(bytes);
        if (status == 0) {
            QCOMPARE(whole.outcome, HttpParse::Outcome::Request);
            QCOMPARE(whole.consumed, bytes.size());
        } else {
            QCOMPARE(whole.outcome, HttpParse::Outcome::Refused);
            QCOMPARE(whole.status, status);
        }
        // Every prefix up to the last few bytes around each line break waits for more when the
        // whole is read, and is either waiting or refused the same way when the whole is refused.
        QList<qsizetype> cuts;
        for (qsizetype at = bytes.indexOf("\r\n"); at >= 0; at = bytes.indexOf("\r\n", at + 1)) {
            for (qsizetype cut = at - 3; cut <= at + 3; ++cut)
                cuts.append(cut);
        }
        for (qsizetype cut = 4096; cut < bytes.size(); cut += 4096)
            cuts.append(cut);
        for (const qsizetype cut : cuts) {
            if (cut < 1 || cut >= bytes.size())
                continue;
            const HttpParse part = HttpRequestParser::parse(bytes.left(cut));
            if (status == 0)
                QVERIFY2(part.outcome == HttpParse::Outcome::Incomplete, qPrintable(QString::number(cut)));
            else if (part.outcome == HttpParse::Outcome::Refused)
                QCOMPARE(part.status, status);
        }
    }
};

QTEST_GUILESS_MAIN(TestHttpRequestParser)
#include "TestHttpRequestParser.moc"
