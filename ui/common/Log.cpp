#include "ui/common/Log.h"

#include <QHash>
#include <QMutex>

#include <algorithm>
#include <cstdio>

namespace dorvik {
namespace {

struct LogState {
    QMutex mutex;
    Log::Sink sink;
    QHash<QString, int> secrets;  // value -> number of holders
};

LogState& state()
{
    static LogState s;
    return s;
}

// Longest first, so a secret that contains another one is replaced whole.
QString redact(QString line, const QHash<QString, int>& secrets)
{
    if (secrets.isEmpty())
        return line;
    QStringList values = secrets.keys();
    std::sort(values.begin(), values.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& value : values)
        line.replace(value, QStringLiteral("[redacted]"));
    return line;
}

} // namespace

QString Log::levelTag(Level level)
{
    switch (level) {
    case Level::Debug:
        return QStringLiteral("[ui:debug]");
    case Level::Info:
        return QStringLiteral("[ui:info]");
    case Level::Warning:
        return QStringLiteral("[ui:warning]");
    case Level::Error:
        return QStringLiteral("[ui:error]");
    }
    return QStringLiteral("[ui]");
}

void Log::debug(const QString& text, const QString& detail) { write(Level::Debug, text, detail); }
void Log::info(const QString& text, const QString& detail) { write(Level::Info, text, detail); }
void Log::warning(const QString& text, const QString& detail) { write(Level::Warning, text, detail); }
void Log::error(const QString& text, const QString& detail) { write(Level::Error, text, detail); }

void Log::write(Level level, const QString& text, const QString& detail)
{
    QString message = detail.isEmpty() ? text : text + QStringLiteral(": ") + detail;
    // One message, one line: a line break inside a text must not forge a second entry.
    message.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));

    QString line;
    Sink sink;
    {
        LogState& s = state();
        QMutexLocker lock(&s.mutex);
        line = redact(levelTag(level) + QLatin1Char(' ') + message, s.secrets);
        sink = s.sink;
    }
    // Outside the lock, so that a sink may log again.
    if (sink) {
        sink(level, line);
        return;
    }
    // Debug lines reach standard error only on request (DORVIK_LOG_DEBUG=1); a sink gets them all.
    static const bool debugWanted = qEnvironmentVariableIntValue("DORVIK_LOG_DEBUG") != 0;
    if (level == Level::Debug && !debugWanted)
        return;
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

Log::Sink Log::setSink(Sink sink)
{
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    return std::exchange(s.sink, std::move(sink));
}

void Log::addSecret(const QString& secret)
{
    if (secret.isEmpty())
        return;
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    ++s.secrets[secret];
}

void Log::removeSecret(const QString& secret)
{
    LogState& s = state();
    QMutexLocker lock(&s.mutex);
    const auto it = s.secrets.find(secret);
    if (it == s.secrets.end())
        return;
    if (--it.value() <= 0)
        s.secrets.erase(it);
}

} // namespace dorvik
