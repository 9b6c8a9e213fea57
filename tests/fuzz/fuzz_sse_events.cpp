// The Server-Sent Events parser: the events read from a stream cut into frames must be the ones a
// plain reading of the whole stream gives.
//
// Input: one byte n, then n % 5 bytes of frame sizes (none: one frame), then the stream.

#include "FuzzSupport.h"

#include "lib/signalr/ServerSentEventsParser.h"

using signalr::ServerSentEventsParser;

namespace {

// The event stream format read line by line, without limits or buffers of its own.
QList<QByteArray> plainReading(const QByteArray& stream)
{
    QList<QByteArray> events;
    QList<QByteArray> lines = stream.split('\n');
    lines.removeLast(); // not ended by a line break yet
    std::optional<QByteArray> event;
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty()) {
            if (event)
                events.append(*std::exchange(event, std::nullopt));
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon == 0 || (colon < 0 ? line : line.left(colon)) != "data")
            continue;
        QByteArray value = colon < 0 ? QByteArray() : line.mid(colon + 1);
        if (value.startsWith(' '))
            value.remove(0, 1);
        event = event ? *event + '\n' + value : value;
    }
    return events;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const fuzz::FramedStream framed = fuzz::framedStream(data, size);
    const QByteArray& pattern = framed.pattern;
    const QByteArray& stream = framed.stream;

    ServerSentEventsParser parser;
    QList<QByteArray> events;
    fuzz::inPieces(stream, pattern, [&](const QByteArray& piece) {
        parser.append(piece);
        for (;;) {
            QByteArray event;
            const ServerSentEventsParser::Step step = parser.next(event);
            // The inputs are far below the limits.
            FUZZ_CHECK(step != ServerSentEventsParser::Step::Failed);
            if (step == ServerSentEventsParser::Step::NeedMore)
                break;
            events.append(event);
        }
    });
    FUZZ_CHECK(events == plainReading(stream));
    return 0;
}
