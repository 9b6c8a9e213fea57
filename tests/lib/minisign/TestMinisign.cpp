// minisign signature checks: known-good vectors of both algorithms, every kind of tampering, malformed
// files, the feed's base64 form, and signatures made by the real minisign tool.
#include "lib/minisign/Minisign.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The data the fixed vectors sign; the real-tool test signs its own generated data.
const QByteArray message = "hello\n"_ba;

// A two-line key file, comment then base64 key, whose comment ends in the key id that the "another
// key id" row expects.
const QByteArray publicKeyText = "untrusted comment: minisign public key 893DF85F64107541\n"
                                 "RWRBdRBkX/g9iUpgCaH1tIhF/gUSXytojrXoncoq905cMKh+vn/tkpAJ\n"_ba;

// A four-line signature file: untrusted comment, base64 signature, trusted comment and base64
// global signature; the rows treat it as the prehashed format.
const QByteArray prehashedText
    = "untrusted comment: signature from minisign secret key\n"
      "RURBdRBkX/g9iZtMw/m7j9aPdMS9f46dgNKoUwDJdwP+WSa1cMbML6zJqJIsEfG0S7/EngpyWmx4+bbh9hgX0L8YPmY45ajpCws=\n"
      "trusted comment: timestamp:1700000000\tfile:msg.txt\thashed\n"
      "7oahi2vgXZMOsPF3L3C//A7E0iple1jBnIVA5fOTTA8eOHMgMdqDZDUMORZDQOpbHM9Na9qEPT8m5q/hC/4mCg==\n"_ba;

// A signature of the same message by the same key in the legacy format, with its own trusted
// comment.
const QByteArray legacyText
    = "untrusted comment: signature from minisign secret key\n"
      "RWRBdRBkX/g9iRNv8dsE++ZWDFVT3SE1uJPxl6s0o54HI1+3V4tK0DhGhfOiNAn4DJ+K3gU4YsMk+zDtV3Sq643+dGFQNpvxcw0=\n"
      "trusted comment: legacy test\n"
      "7jq58ian7z4+PjCrNwA/lMpNtmsn1xLmmc4CV0mQLl1to8fGp1FT87eCs4LUZfJHsYCkXo8OgbFq+AaqoUihAw==\n"_ba;

// Both views point into the QByteArray without copying, so they are valid only while that array
// lives; each argument here outlives the call using it.
std::string_view view(const QByteArray& bytes)
{
    return { bytes.constData(), std::size_t(bytes.size()) };
}

std::span<const std::uint8_t> span(const QByteArray& bytes)
{
    return { reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()) };
}

// The trusted comment, or the error text prefixed with "error: ".
QString check(const QByteArray& key, const QByteArray& signature, const QByteArray& data)
{
    // Each stage returns a variant of its result or minisign::Error, and the first Error returns
    // at once, so a bad key is reported before the signature is parsed.
    const auto parsedKey = minisign::parsePublicKey(view(key));
    if (const auto* error = std::get_if<minisign::Error>(&parsedKey))
        return u"error: "_s + QString::fromStdString(error->text);
    const auto parsedSignature = minisign::parseSignature(view(signature));
    if (const auto* error = std::get_if<minisign::Error>(&parsedSignature))
        return u"error: "_s + QString::fromStdString(error->text);
    // Reached only when neither parse gave an Error; on success verify yields the trusted comment
    // as a std::string.
    const auto result = minisign::verify(
        std::get<minisign::PublicKey>(parsedKey), std::get<minisign::Signature>(parsedSignature), span(data));
    if (const auto* error = std::get_if<minisign::Error>(&result))
        return u"error: "_s + QString::fromStdString(error->text);
    return QString::fromStdString(std::get<std::string>(result));
}

// `text` with line `line` (from 0) replaced.
QByteArray withLine(const QByteArray& text, int line, const QByteArray& replacement)
{
    // split leaves an empty last element after a final newline, so join restores the ending; line
    // must be within the split list.
    QList<QByteArray> lines = text.split('\n');
    lines[line] = replacement;
    return lines.join('\n');
}

// The base64 line `line` of `text` with one bit of the decoded byte at `offset` flipped.
QByteArray withFlippedByte(const QByteArray& text, int line, int offset)
{
    // Decoding and re-encoding keeps the line valid base64, so only the decoded content changes;
    // offset must be below the decoded length.
    QByteArray bytes = QByteArray::fromBase64(text.split('\n').at(line));
    bytes[offset] = char(bytes[offset] ^ 0x01);
    return withLine(text, line, bytes.toBase64());
}

} // namespace

class TestMinisign : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void knownSignatures_data()
    {
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("expected");
        const QString hashed = u"timestamp:1700000000\tfile:msg.txt\thashed"_s;
        QTest::newRow("prehashed") << prehashedText << message << hashed;
        QTest::newRow("legacy") << legacyText << message << u"legacy test"_s;
        // Every line end becomes CRLF and two empty lines follow; the parser must still find four
        // lines and the same trusted comment.
        QTest::newRow("CRLF and trailing empty lines") << QByteArray(prehashedText).replace("\n", "\r\n") + "\r\n\n"
                                                       << message << hashed;
        // chopped(1) drops the final newline.
        QTest::newRow("no final line end") << prehashedText.chopped(1) << message << hashed;

        // One changed byte, a changed last byte, or one byte added all break the file signature
        // for both formats.
        QTest::newRow("a changed byte in the file")
            << prehashedText << "hellO\n"_ba << u"error: The signature does not match the file"_s;
        QTest::newRow("a changed byte in the file (legacy)")
            << legacyText << "hello\r"_ba << u"error: The signature does not match the file"_s;
        QTest::newRow("a byte more in the file")
            << prehashedText << "hello\n\n"_ba << u"error: The signature does not match the file"_s;
        // Byte 40 of the 74 decoded bytes lies past the algorithm and key id, inside the signature
        // itself.
        QTest::newRow("a changed byte in the signature")
            << withFlippedByte(prehashedText, 1, 40) << message << u"error: The signature does not match the file"_s;
        // Changing one digit of the trusted comment is caught by the global signature, which
        // covers it, not by the file signature.
        QTest::newRow("a changed byte in the trusted comment")
            << withLine(prehashedText, 2, "trusted comment: timestamp:1700000001\tfile:msg.txt\thashed"_ba) << message
            << u"error: The trusted comment does not match its signature"_s;
        QTest::newRow("a changed byte in the global signature") << withFlippedByte(
            prehashedText, 3, 10) << message << u"error: The trusted comment does not match its signature"_s;
        // Setting the second algorithm byte to 'D' relabels the legacy signature as prehashed; it
        // still parses, but the file check then fails.
        QTest::newRow("legacy bytes labelled prehashed") << withLine(legacyText, 1, [] {
            QByteArray bytes = QByteArray::fromBase64(legacyText.split('\n').at(1));
            bytes[1] = 'D';
            return bytes.toBase64();
        }()) << message << u"error: The signature does not match the file"_s;
        // Flipping the low bit of byte 2, the first key id byte, turns the printed id's last digit
        // from 1 to 0, so that byte is printed as the lowest.
        QTest::newRow("another key id") << withFlippedByte(prehashedText, 1, 2) << message
                                        << u"error: The signature was made with another key (key id 893DF85F64107540, "
                                           "expected 893DF85F64107541)"_s;
    }
    void knownSignatures()
    {
        QFETCH(QByteArray, signature);
        QFETCH(QByteArray, data);
        QFETCH(QString, expected);
        QCOMPARE(check(publicKeyText, signature, data), expected);
    }

    void malformedFiles_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<QString>("expected");
        const QByteArray sigLine = prehashedText.split('\n').at(1);
        const QByteArray keyLine = publicKeyText.split('\n').at(1);
        const auto sig
            = [](int line, const QByteArray& replacement) { return withLine(prehashedText, line, replacement); };
        const auto key = [](const QByteArray& replacement) { return withLine(publicKeyText, 1, replacement); };

        // An empty file counts as having the wrong number of lines.
        QTest::newRow("empty signature")
            << publicKeyText << QByteArray()
            << u"error: The signature is not a minisign signature (it must have four lines)"_s;
        QTest::newRow("three lines") << publicKeyText << prehashedText.split('\n').mid(0, 3).join('\n')
                                     << u"error: The signature is not a minisign signature (it must have four lines)"_s;
        // The appended "extra\n" makes a real fifth line; trailing empty lines alone are allowed,
        // as the CRLF row shows.
        QTest::newRow("five lines") << publicKeyText << prehashedText + "extra\n"
                                    << u"error: The signature is not a minisign signature (it must have four lines)"_s;
        QTest::newRow("no untrusted comment") << publicKeyText << sig(0, "comment: x")
                                              << u"error: The signature does not start with an untrusted comment"_s;
        QTest::newRow("untrusted comment too long")
            << publicKeyText << sig(0, "untrusted comment: " + QByteArray(1100, 'x'))
            << u"error: The signature's untrusted comment is too long"_s;
        // 60 base64 characters decode to 45 bytes, short of the 74 required.
        QTest::newRow("signature line truncated")
            << publicKeyText << sig(1, sigLine.left(60))
            << u"error: The signature line is not the base64 of a 74-byte signature"_s;
        // Three extra bytes give 77 decoded bytes, re-encoded so the line stays valid base64 and
        // only the length is wrong.
        QTest::newRow("signature line oversized")
            << publicKeyText << sig(1, QByteArray(QByteArray::fromBase64(sigLine) + "xyz").toBase64())
            << u"error: The signature line is not the base64 of a 74-byte signature"_s;
        // A '%' at character 10 is outside the base64 alphabet.
        QTest::newRow("signature line not base64")
            << publicKeyText << sig(1, QByteArray(sigLine).replace(10, 1, "%"))
            << u"error: The signature line is not the base64 of a 74-byte signature"_s;
        // A trailing space is rejected rather than trimmed.
        QTest::newRow("signature line with a space")
            << publicKeyText << sig(1, sigLine + " ")
            << u"error: The signature line is not the base64 of a 74-byte signature"_s;
        // 'X' in the first decoded byte makes an algorithm the parser does not know.
        QTest::newRow("unknown algorithm") << publicKeyText << sig(1, [&] {
            QByteArray bytes = QByteArray::fromBase64(sigLine);
            bytes[0] = 'X';
            return bytes.toBase64();
        }()) << u"error: The signature's algorithm is not supported"_s;
        // The third line lacks the "trusted comment: " prefix.
        QTest::newRow("no trusted comment") << publicKeyText << sig(2, "timestamp:1700000000")
                                            << u"error: The signature's third line is not a trusted comment"_s;
        QTest::newRow("trusted comment too long")
            << publicKeyText << sig(2, "trusted comment: " + QByteArray(8200, 'x'))
            << u"error: The signature's trusted comment is too long"_s;
        // 16 characters decode to 12 bytes, short of 64.
        QTest::newRow("global signature truncated")
            << publicKeyText << sig(3, "7oahi2vgXZMOsPF3")
            << u"error: The global signature is not the base64 of a 64-byte signature"_s;
        // Only empty lines are added, yet the size error is what is reported.
        QTest::newRow("signature file too long")
            << publicKeyText << prehashedText + QByteArray(20'000, '\n') << u"error: The signature is too long"_s;

        // A bare key line without its comment line fails the two-line count first.
        QTest::newRow("key with one line")
            << QByteArray(keyLine) << prehashedText
            << u"error: The public key is not a minisign public key (it must have two lines)"_s;
        QTest::newRow("key without comment") << withLine(publicKeyText, 0, "minisign public key") << prehashedText
                                             << u"error: The public key does not start with an untrusted comment"_s;
        // 40 characters decode to 30 bytes, short of 42.
        QTest::newRow("key truncated") << key(keyLine.left(40)) << prehashedText
                                       << u"error: The public key is not the base64 of a 42-byte key"_s;
        QTest::newRow("key not base64") << key("not base64 at all!") << prehashedText
                                        << u"error: The public key is not the base64 of a 42-byte key"_s;
        // 'D' in the second algorithm byte gives a key an algorithm label other than the one
        // public keys must carry.
        QTest::newRow("key of another algorithm") << key([&] {
            QByteArray bytes = QByteArray::fromBase64(keyLine);
            bytes[1] = 'D';
            return bytes.toBase64();
        }()) << prehashedText << u"error: The public key is not an Ed25519 key"_s;
    }
    void malformedFiles()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, signature);
        QFETCH(QString, expected);
        QCOMPARE(check(key, signature, message), expected);
    }

    void feedConvention_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<QString>("expected");
        // The feed carries the whole two-line key file in base64, which the next line checks.
        const QByteArray feedKey
            = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgODkzREY4NUY2NDEwNzU0MQpSV1JCZFJCa1gvZzlp"
              "VXBnQ2FIMXRJaEYvZ1VTWHl0b2pyWG9uY29xOTA1Y01LaCt2bi90a3BBSgo="_ba;
        QCOMPARE(feedKey, publicKeyText.toBase64());
        QTest::newRow("both encoded") << feedKey << prehashedText.toBase64()
                                      << u"timestamp:1700000000\tfile:msg.txt\thashed"_s;
        // A line end after the base64 is tolerated on both inputs.
        QTest::newRow("trailing newline after the base64") << feedKey
                + "\n" << legacyText.toBase64() + "\r\n" << u"legacy test"_s;
        // '#' and '!' are outside the base64 alphabet.
        QTest::newRow("key not base64") << "#!"_ba << prehashedText.toBase64()
                                        << u"error: The public key is not valid base64"_s;
        QTest::newRow("signature not base64") << feedKey << "@@@@"_ba << u"error: The signature is not valid base64"_s;
        // The plain four-line file, with its spaces and colons, is not accepted where base64 is
        // expected.
        QTest::newRow("signature given as plain text")
            << feedKey << prehashedText << u"error: The signature is not valid base64"_s;
        // 40000 'A' characters are valid base64, so only the size limit can reject them.
        QTest::newRow("signature too long")
            << feedKey << QByteArray(40'000, 'A') << u"error: The signature is too long"_s;
        // Tampering inside the encoding is still caught by the global signature once decoded.
        QTest::newRow("tampered inside the encoding")
            << feedKey << withLine(prehashedText, 2, "trusted comment: forged"_ba).toBase64()
            << u"error: The trusted comment does not match its signature"_s;
    }
    void feedConvention()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, signature);
        QFETCH(QString, expected);
        // verifyEncoded takes both inputs in base64 and yields the same trusted-comment-or-Error
        // variant as verify.
        const auto result = minisign::verifyEncoded(view(key), view(signature), span(message));
        const auto* error = std::get_if<minisign::Error>(&result);
        QCOMPARE(error ? u"error: "_s + QString::fromStdString(error->text)
                       : QString::fromStdString(std::get<std::string>(result)),
            expected);
    }

    // Signatures of the minisign tool itself, over a file of a package's size, in both formats.
    void signaturesOfTheRealTool_data()
    {
        QTest::addColumn<bool>("legacy");
        QTest::newRow("prehashed") << false;
        QTest::newRow("legacy") << true;
    }
    void signaturesOfTheRealTool()
    {
        QFETCH(bool, legacy);
        QTemporaryDir dir;
        const QString pub = dir.filePath(u"key.pub"_s);
        const QString sec = dir.filePath(u"key.sec"_s);
        // The name only looks like a package; its contents are generated below.
        const QString file = dir.filePath(u"dorvik_0.1.6_amd64.deb"_s);
        // 3 MiB of deterministic, non-uniform bytes, far larger than the fixed message.
        QByteArray data(3 * 1024 * 1024, '\0');
        for (qsizetype i = 0; i < data.size(); ++i)
            data[i] = char((i * 7919) >> 5);
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(data);
        }
        const auto run = [](const QStringList& arguments) {
            QProcess tool;
            tool.start(u"minisign"_s, arguments);
            // Closing standard input means the tool reads end of input instead of waiting for
            // anything typed.
            tool.closeWriteChannel();
            // 30 seconds per run; a tool that fails to start makes waitForFinished return false,
            // so the QVERIFY fails.
            return tool.waitForFinished(30'000) && tool.exitCode() == 0;
        };
        QVERIFY(run({ u"-G"_s, u"-W"_s, u"-p"_s, pub, u"-s"_s, sec }));
        // The -t text is the trusted comment that check() must return; -l is added for the legacy
        // format.
        QStringList sign { u"-S"_s, u"-s"_s, sec, u"-m"_s, file, u"-t"_s, u"release 0.1.6"_s };
        if (legacy)
            sign.append(u"-l"_s);
        QVERIFY(run(sign));

        QFile keyFile(pub);
        QFile signatureFile(file + u".minisig"_s);
        QVERIFY(keyFile.open(QIODevice::ReadOnly) && signatureFile.open(QIODevice::ReadOnly));
        const QByteArray key = keyFile.readAll();
        const QByteArray signature = signatureFile.readAll();
        QCOMPARE(check(key, signature, data), u"release 0.1.6"_s);
        const auto parsed = minisign::parseSignature(view(signature));
        // The parsed prehashed flag must match the format requested from the tool.
        QCOMPARE(std::get<minisign::Signature>(parsed).prehashed, !legacy);
        // The key id in the key's comment is the one the library reads. The tool writes it without
        // leading zeros (one key in sixteen has fewer than 16 digits), so the two are compared as numbers.
        const auto parsedKey = minisign::parsePublicKey(view(key));
        // The last space-separated word of the key's first line is the key id in hex.
        const QByteArray commentId = key.left(key.indexOf('\n')).split(' ').last().trimmed();
        bool commentOk = false;
        bool libraryOk = false;
        const qulonglong fromComment = commentId.toULongLong(&commentOk, 16);
        const qulonglong fromLibrary
            = QByteArray::fromStdString(minisign::keyIdText(std::get<minisign::PublicKey>(parsedKey).keyId))
                  .toULongLong(&libraryOk, 16);
        QVERIFY(commentOk && libraryOk);
        QCOMPARE(fromLibrary, fromComment);

        // Flipping the top bit of the middle byte must break the signature over the large file.
        data[data.size() / 2] = char(data[data.size() / 2] ^ 0x80);
        QCOMPARE(check(key, signature, data), u"error: The signature does not match the file"_s);
        // What the feed carries verifies the same way.
        data[data.size() / 2] = char(data[data.size() / 2] ^ 0x80);
        // The byte is flipped back first, so this checks only that the base64 forms verify the
        // unchanged data.
        const auto encoded = minisign::verifyEncoded(view(key.toBase64()), view(signature.toBase64()), span(data));
        QCOMPARE(QString::fromStdString(std::get<std::string>(encoded)), u"release 0.1.6"_s);
    }
};

// QTEST_APPLESS_MAIN creates no application object; nothing in this test needs one.
QTEST_APPLESS_MAIN(TestMinisign)
#include "TestMinisign.moc"
