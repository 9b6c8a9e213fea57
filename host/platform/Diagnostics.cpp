/*
 * Sends each diagnostic line either to a test's sink or to standard error, with one mutex guarding
 * both the sink and the writing.
 */
#include "host/platform/Diagnostics.h"

#include <QMutex>

#include <cstdio>

namespace dorvik::diag {
namespace {
QMutex& mutex()
{
    static QMutex m;
    return m;
}
Sink& sink()
{
    static Sink s;
    return s;
}
} // namespace

void write(const QString& line)
{
    // The lock is held through the sink call too, so lines from different threads never
    // interleave.
    QMutexLocker lock(&mutex());
    if (sink()) {
        sink()(line);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

Sink setSink(Sink s)
{
    QMutexLocker lock(&mutex());
    return std::exchange(sink(), std::move(s));
}

} // namespace dorvik::diag
