#pragma once

// Helpers shared by the fuzz targets.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

// A property every input must keep; a failure is reported as a crash with the broken property.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", __FILE__, __LINE__, #condition);                  \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

namespace fuzz {

// The input without a copy; valid for the call only.
inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
}

// A fixed zone with daylight-saving changes, so that local readings are the same on every machine.
inline void useFixedZone()
{
    qputenv("TZ", "Europe/Berlin");
    tzset();
}

// Equal in every respect a reader decides: validity, instant, offset and time spec.
inline bool sameDateTime(const QDateTime& a, const QDateTime& b)
{
    if (a.isValid() != b.isValid())
        return false;
    if (!a.isValid())
        return true;
    return a.toMSecsSinceEpoch() == b.toMSecsSinceEpoch() && a.offsetFromUtc() == b.offsetFromUtc()
        && a.timeSpec() == b.timeSpec();
}

inline bool sameDateTime(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || sameDateTime(*a, *b);
}

// Splits `stream` into pieces whose sizes follow `pattern` (each byte a size of 1 to 16), the way a
// network delivers a stream in frames of its own choosing.
template <class Each> void inPieces(const QByteArray& stream, const QByteArray& pattern, Each&& each)
{
    qsizetype at = 0;
    for (qsizetype i = 0; at < stream.size(); ++i) {
        const qsizetype size
            = pattern.isEmpty() ? stream.size() : 1 + (static_cast<unsigned char>(pattern[i % pattern.size()]) % 16);
        each(stream.mid(at, size));
        at += size;
    }
}

// A fuzz input read as a frame pattern (its first byte says how long, 0 to 4 bytes) and the stream
// that follows, for targets that feed `inPieces`.
struct FramedStream {
    QByteArray pattern;
    QByteArray stream;
};
inline FramedStream framedStream(const uint8_t* data, size_t size)
{
    const qsizetype patternSize = std::min<qsizetype>(data[0] % 5, qsizetype(size) - 1);
    return { bytes(data + 1, size_t(patternSize)), bytes(data + 1 + patternSize, size - 1 - size_t(patternSize)) };
}

} // namespace fuzz
