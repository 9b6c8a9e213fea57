#pragma once

// Readings of /proc files for the benchmarks that measure a process.

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QString>

namespace dorvik::bench {

// The whole file, or nothing when it cannot be read.
inline QByteArray readProc(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A "Name:   123 kB" line of a status-like file, in kB; -1 when absent.
inline qint64 kbField(const QByteArray& text, const char* name)
{
    const QRegularExpression re(
        QStringLiteral("^%1:\\s+(\\d+) kB").arg(QLatin1String(name)), QRegularExpression::MultilineOption);
    const auto m = re.match(QString::fromLatin1(text));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

} // namespace dorvik::bench
