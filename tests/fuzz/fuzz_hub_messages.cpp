// The hub's record splitter and message reading: a byte stream from the server, cut into frames, is
// split into records, the first read as the handshake answer and the rest as hub messages.
//
// Input: one byte n, then n % 5 bytes of frame sizes (none: one frame), then the stream.

#include "FuzzSupport.h"

#include "lib/signalr/HubProtocol.h"
#include "lib/signalr/RecordBuffer.h"

#include <QJsonDocument>
#include <QJsonObject>

using signalr::HubMessage;
using signalr::RecordBuffer;

namespace {

void readRecord(const QByteArray& record, bool first)
{
    if (first) {
        const signalr::HandshakeAnswer answer = signalr::readHandshakeAnswer(record);
        FUZZ_CHECK(answer.accepted == answer.error.isEmpty());
    }
    const HubMessage message = signalr::readHubMessage(record);
    switch (message.kind) {
    case HubMessage::Kind::Invalid:
        FUZZ_CHECK(!message.error.isEmpty());
        break;
    case HubMessage::Kind::Invocation: {
        FUZZ_CHECK(message.error.isEmpty());
        // What the connection does with it: the handlers' lookup and the completion it sends, which
        // must stay one record.
        (void)message.target.toLower();
        if (message.invocationId.isString()) {
            QJsonObject completion;
            completion.insert(QLatin1String("type"), 3);
            completion.insert(QLatin1String("invocationId"), message.invocationId);
            const QByteArray sent = QJsonDocument(completion).toJson(QJsonDocument::Compact);
            FUZZ_CHECK(!sent.contains(RecordBuffer::separator));
        }
        break;
    }
    case HubMessage::Kind::Close:
    case HubMessage::Kind::Other:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const fuzz::FramedStream framed = fuzz::framedStream(data, size);
    const QByteArray& pattern = framed.pattern;
    const QByteArray& stream = framed.stream;

    RecordBuffer buffer;
    QList<QByteArray> records;
    fuzz::inPieces(stream, pattern, [&](const QByteArray& piece) {
        records += buffer.append(piece);
        FUZZ_CHECK(!buffer.overflowed());
    });

    // The records are exactly the stream's pieces between separators, however it was cut.
    QList<QByteArray> expected = stream.split(RecordBuffer::separator);
    const QByteArray rest = expected.takeLast();
    FUZZ_CHECK(records == expected);
    FUZZ_CHECK(buffer.hasPartialRecord() == !rest.isEmpty());

    for (qsizetype i = 0; i < records.size(); ++i)
        readRecord(records.at(i), i == 0);
    return 0;
}
