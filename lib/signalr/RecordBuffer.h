#pragma once

#include <QByteArray>
#include <QList>

namespace signalr {

// Splits the byte stream of a connection into records ended by the separator 0x1E; a record may
// arrive over several frames and one frame may hold several records.
class RecordBuffer final {
public:
    static constexpr char separator = '\x1e';

    // Appends `bytes` and takes every record completed by them, without its separator.
    [[nodiscard]] QList<QByteArray> append(const QByteArray& bytes);
    [[nodiscard]] bool hasPartialRecord() const { return !m_pending.isEmpty(); }
    void clear() { m_pending.clear(); }

private:
    QByteArray m_pending;
};

} // namespace signalr
