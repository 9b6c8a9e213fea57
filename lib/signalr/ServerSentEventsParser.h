#pragma once

#include "lib/signalr/RecordBuffer.h"

#include <QByteArray>
#include <QString>

namespace signalr {

// Reads the data of the events of a text/event-stream as its bytes arrive: lines end with \n (a \r
// before it is dropped), "data" fields are joined by \n, a blank line ends an event, comments and
// other fields are skipped. Lines and events are bounded, so a stream that never ends a line or an
// event cannot grow the buffers without limit.
class ServerSentEventsParser final {
public:
    // A line holds at most one data field of a whole event; an event at most one whole record.
    static constexpr qsizetype maxEventBytes = RecordBuffer::maxRecordBytes + 1;
    static constexpr qsizetype maxLineBytes = maxEventBytes + 64;

    enum class Step {
        NeedMore, // every whole line has been read
        Event, // the data of one event
        Failed, // the stream broke a limit; error() says which, and nothing more is read
    };

    void append(const QByteArray& bytes);
    // Reads on to the end of the next event; its data goes to `data`.
    [[nodiscard]] Step next(QByteArray& data);
    [[nodiscard]] const QString& error() const { return m_error; }

private:
    Step fail(QString error);

    QByteArray m_lineBuffer;
    qsizetype m_lineStart = 0; // where the next line of m_lineBuffer begins
    qsizetype m_lineScanned = 0; // m_lineBuffer up to here holds no line end after m_lineStart
    QByteArray m_eventData; // data lines of the event being read, joined by \n
    bool m_hasEventData = false;
    QString m_error;
};

} // namespace signalr
