#include "lib/signalr/RecordBuffer.h"

namespace signalr {

QList<QByteArray> RecordBuffer::append(const QByteArray& bytes)
{
    QList<QByteArray> records;
    if (m_overflowed)
        return records;
    m_pending += bytes;
    qsizetype start = 0;
    // Bytes scanned by an earlier call held no separator: scanning them again would make a record
    // that arrives in many small pieces cost quadratic time.
    qsizetype from = m_scanned;
    for (;;) {
        const qsizetype end = m_pending.indexOf(separator, from);
        if (end < 0)
            break;
        if (end - start > maxRecordBytes) {
            m_overflowed = true;
            break;
        }
        records.append(m_pending.mid(start, end - start));
        start = end + 1;
        from = start;
    }
    m_pending.remove(0, start);
    m_scanned = m_pending.size();
    if (m_pending.size() > maxRecordBytes)
        m_overflowed = true;
    if (m_overflowed) {
        m_pending.clear();
        m_scanned = 0;
    }
    return records;
}

} // namespace signalr
