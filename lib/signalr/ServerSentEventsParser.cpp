/*
 * Parses the event stream as its bytes arrive: append() only buffers them, and next() is called
 * again and again until it returns NeedMore. Once fail() has recorded an error, all buffers are
 * emptied and both calls do nothing more.
 */
#include "lib/signalr/ServerSentEventsParser.h"

#include <algorithm>
#include <utility>

namespace signalr {

void ServerSentEventsParser::append(const QByteArray& bytes)
{
    if (m_error.isEmpty())
        m_lineBuffer += bytes;
}

ServerSentEventsParser::Step ServerSentEventsParser::fail(QString error)
{
    m_error = std::move(error);
    m_lineBuffer.clear();
    m_lineStart = 0;
    m_lineScanned = 0;
    m_eventData.clear();
    m_hasEventData = false;
    return Step::Failed;
}

ServerSentEventsParser::Step ServerSentEventsParser::next(QByteArray& data)
{
    if (!m_error.isEmpty())
        return Step::Failed;
    // Lines are taken by position and the buffer is compacted once all whole lines are read: removing
    // each line from the front would copy the rest of the buffer once per line.
    for (;;) {
        // Scanning from m_lineScanned skips bytes already known to lack '\n', so a line that
        // arrives in many small pieces is scanned only once.
        const qsizetype end = m_lineBuffer.indexOf('\n', std::max(m_lineStart, m_lineScanned));
        if (end < 0) {
            m_lineScanned = m_lineBuffer.size();
            // Only the unfinished line after m_lineStart counts; the limit is 1,048,641 bytes,
            // which is maxEventBytes plus 64.
            if (m_lineBuffer.size() - m_lineStart > maxLineBytes)
                return fail(QStringLiteral("The event stream sent a line longer than %1 bytes.").arg(maxLineBytes));
            // Compaction happens only here, once per call that runs out of whole lines, and
            // m_lineScanned is shifted along with the data.
            m_lineBuffer.remove(0, m_lineStart);
            m_lineScanned -= m_lineStart;
            m_lineStart = 0;
            return Step::NeedMore;
        }
        // The view points into m_lineBuffer, which is not changed before the line has been
        // handled, so the view stays valid.
        QByteArrayView line(m_lineBuffer.constData() + m_lineStart, end - m_lineStart);
        m_lineStart = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty()) {
            // A blank line ends the event.
            if (!m_hasEventData)
                continue;
            // std::exchange also leaves m_eventData empty for the next event.
            data = std::exchange(m_eventData, {});
            m_hasEventData = false;
            return Step::Event;
        }
        if (line.startsWith(':'))
            continue; // a comment
        const qsizetype colon = line.indexOf(':');
        // A line with no colon is a field name with an empty value, so a bare "data" line adds an
        // empty data line.
        const QByteArrayView field = colon < 0 ? line : line.first(colon);
        if (field != "data")
            continue;
        QByteArrayView value = colon < 0 ? QByteArrayView() : line.sliced(colon + 1);
        if (value.startsWith(' '))
            value = value.sliced(1);
        // The +1 counts the '\n' that joins this value to an earlier line.
        if (m_eventData.size() + value.size() + 1 > maxEventBytes)
            return fail(QStringLiteral("The event stream sent an event larger than %1 bytes.").arg(maxEventBytes));
        if (m_hasEventData)
            m_eventData += '\n';
        m_eventData.append(value);
        m_hasEventData = true;
    }
}

} // namespace signalr
