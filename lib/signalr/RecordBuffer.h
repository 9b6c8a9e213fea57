#pragma once

#include <QByteArray>
#include <QList>

namespace signalr {

// Splits the byte stream of a connection into records ended by the separator 0x1E; a record may
// arrive over several frames and one frame may hold several records. A record larger than
// maxRecordBytes is refused, so a stream without separators cannot grow the buffer without limit.
class RecordBuffer final {
public:
    static constexpr char separator = '\x1e';
    static constexpr qsizetype maxRecordBytes = 1024 * 1024;

    // Appends `bytes` and takes every record completed by them, without its separator. Sets
    // overflowed() instead (and takes nothing more) once a record would pass the limit.
    [[nodiscard]] QList<QByteArray> append(const QByteArray& bytes);
    [[nodiscard]] bool hasPartialRecord() const { return !m_pending.isEmpty(); }
    [[nodiscard]] bool overflowed() const { return m_overflowed; }
    void clear()
    {
        m_pending.clear();
        m_scanned = 0;
        m_overflowed = false;
    }

private:
    QByteArray m_pending;
    qsizetype m_scanned = 0; // bytes of m_pending already known to hold no separator
    bool m_overflowed = false;
};

} // namespace signalr
