#include "ui/common/Log.h"

#include <QHash>
#include <QMutex>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace dorvik {
namespace {

struct LogState {
    QMutex mutex;
    Log::Sink sink;
    QHash<QString, int> secrets; // value -> number of holders
};

LogState& state()
{
    static LogState s;
    return s;
}

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// The length of the text at `pos` that spells `secret`, each character either as itself or as the
// percent-escaped bytes of its UTF-8 form (as in a URL query), in either case of hex digits; 0 when
// it does not.
qsizetype matchAt(const QString& line, qsizetype pos, const QString& secret)
{
    qsizetype at = pos;
    for (qsizetype i = 0; i < secret.size();) {
        const qsizetype units = secret.at(i).isHighSurrogate() && i + 1 < secret.size() ? 2 : 1;
        const QStringView raw = QStringView(secret).mid(i, units);
        i += units;
        if (QStringView(line).mid(at).startsWith(raw)) {
            at += units;
            continue;
        }
        const QByteArray bytes = raw.toUtf8();
        for (const char byte : bytes) {
            if (at + 2 >= line.size() || line.at(at) != QLatin1Char('%'))
                return 0;
            const int high = hexValue(line.at(at + 1));
            const int low = hexValue(line.at(at + 2));
            if (high < 0 || low < 0 || static_cast<char>(high * 16 + low) != byte)
                return 0;
            at += 3;
        }
    }
    return at - pos;
}

// Every stretch of the line that spells a secret, raw or percent-encoded, becomes one "[redacted]";
// overlapping secrets are covered whole.
QString redact(const QString& line, const QHash<QString, int>& secrets)
{
    if (secrets.isEmpty())
        return line;
    std::vector<bool> covered(static_cast<size_t>(line.size()), false);
    bool any = false;
    for (auto it = secrets.cbegin(); it != secrets.cend(); ++it) {
        const QString& secret = it.key();
        for (qsizetype pos = 0; pos < line.size(); ++pos) {
            const qsizetype length = matchAt(line, pos, secret);
            if (length == 0)
                continue;
            std::fill_n(covered.begin() + pos, length, true);
            any = true;
        }
    }
    if (!any)
        return line;
    QString out;
    out.reserve(line.size());
    for (qsizetype pos = 0; pos < line.size(); ++pos) {
        if (!covered[static_cast<size_t>(pos)])
            out += line.at(pos);
        else if (pos == 0 || !covered[static_cast<size_t>(pos - 1)])
            out += QStringLiteral("[redacted]");
    }
    return out;
}

// One message, one line, nothing a terminal acts on: line breaks and tabs become blanks, every other
// control character (C0, DEL, C1) goes.
QString withoutControls(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n' || u == u'\r' || u == u'\t' || u == u'\v' || u == u'\f' || u == 0x85)
            out += QLatin1Char(' ');
        else if (u >= 0x20 && (u < 0x7f || u > 0x9f))
            out += c;
    }
    return out;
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

void Log::debug(const QString& text, const QString& detail)
{
    write(Level::Debug, text, detail);
}
void Log::info(const QString& text, const QString& detail)
{
    write(Level::Info, text, detail);
}
void Log::warning(const QString& text, const QString& detail)
{
    write(Level::Warning, text, detail);
}
void Log::error(const QString& text, const QString& detail)
{
    write(Level::Error, text, detail);
}

void Log::write(Level level, const QString& text, const QString& detail)
{
    // Stripped before the secrets are looked for, so that a control character cannot split one.
    const QString message = withoutControls(detail.isEmpty() ? text : text + QStringLiteral(": ") + detail);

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
