#include "lib/signalr/RecordBuffer.h"

namespace signalr {

QList<QByteArray> RecordBuffer::append(const QByteArray& bytes)
{
    QList<QByteArray> records;
    m_pending += bytes;
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = m_pending.indexOf(separator, start);
        if (end < 0)
            break;
        records.append(m_pending.mid(start, end - start));
        start = end + 1;
    }
    m_pending.remove(0, start);
    return records;
}

} // namespace signalr
