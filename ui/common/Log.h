#pragma once

#include <QString>

#include <functional>

namespace dorvik {

// The user interface layer's one log facility: one line per message on standard error, starting
// with a level tag ("[ui:info] …"). Control characters never reach the line (line breaks and tabs
// become blanks, the rest go). Registered secret values, also percent-encoded as in a URL, are
// replaced by "[redacted]" in every line as a safety net; callers still never log tokens. Safe to
// call from any thread.
class Log final {
public:
    enum class Level { Debug, Info, Warning, Error };

    // Receives each finished line (redacted, without line break) instead of standard error.
    using Sink = std::function<void(Level level, const QString& line)>;

    Log() = delete;

    // `detail` (an error text, say) is appended after ": " when not empty.
    static void debug(const QString& text, const QString& detail = {});
    static void info(const QString& text, const QString& detail = {});
    static void warning(const QString& text, const QString& detail = {});
    static void error(const QString& text, const QString& detail = {});
    static void write(Level level, const QString& text, const QString& detail = {});

    // Tests capture lines here; an empty function restores standard error. Returns the previous sink.
    static Sink setSink(Sink sink);

    // Counted: a value added twice stays redacted until removed twice. Empty values are ignored.
    static void addSecret(const QString& secret);
    static void removeSecret(const QString& secret);

    [[nodiscard]] static QString levelTag(Level level);
};

} // namespace dorvik
