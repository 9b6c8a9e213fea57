#include "ui/common/BenchMarks.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QSet>

#include <cstdio>
#include <ctime>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

namespace dorvik {

namespace {

// Milliseconds since this process started (its start time in /proc is in clock ticks since boot), or
// -1 where that cannot be read.
double msSinceProcessStart()
{
#ifdef Q_OS_LINUX
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The command name may hold spaces and parentheses: fields are counted after its closing one.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 20)
        return -1;
    const double startS = fields.at(19).toDouble() / static_cast<double>(sysconf(_SC_CLK_TCK));
    timespec now {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 - startS) * 1000.0;
#else
    return -1;
#endif
}

} // namespace

void benchMark(const char* name)
{
    static const bool enabled = qEnvironmentVariable("DORVIK_BENCH_MARKS") == QLatin1String("1");
    if (!enabled)
        return;
    static QSet<QByteArray> seen;
    if (seen.contains(name))
        return;
    seen.insert(name);
    std::fprintf(stderr, "[bench] %s %.0f\n", name, msSinceProcessStart());
    std::fflush(stderr);
}

} // namespace dorvik
