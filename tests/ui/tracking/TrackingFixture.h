#pragma once

#include "lib/clock/Clock.h"
#include "lib/clock/Timing.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/ServiceStack.h"
#include "ui/common/Log.h"
#include "ui/common/Notifier.h"
#include "ui/common/Toasts.h"
#include "ui/tracking/TrackingProvider.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <memory>

namespace dorvik::test {

// Every toast posted, as "info: text", "error: text", … in the order they appeared.
class ToastRecorder {
public:
    explicit ToastRecorder(Toasts& toasts)
        : m_toasts(toasts)
    {
        QObject::connect(&toasts, &Toasts::visibleChanged, &toasts, [this] { collect(); });
    }
    [[nodiscard]] const QStringList& seen() const { return m_seen; }
    void clear() { m_seen.clear(); }

private:
    void collect()
    {
        for (Toasts::Id id : m_toasts.visibleIds()) {
            if (m_ids.contains(id))
                continue;
            m_ids.insert(id);
            const Toast* toast = m_toasts.find(id);
            static const char* kinds[] = { "plain", "info", "success", "error" };
            m_seen.append(QStringLiteral("%1: %2").arg(QLatin1StringView(kinds[int(toast->kind)]), toast->title));
        }
    }
    Toasts& m_toasts;
    QSet<Toasts::Id> m_ids;
    QStringList m_seen;
};

// Log lines while it lives, as "[ui:level] text…".
class LogRecorder {
public:
    LogRecorder()
    {
        m_previous = Log::setSink([this](Log::Level, const QString& line) { m_lines.append(line); });
    }
    ~LogRecorder() { Log::setSink(m_previous); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    // Lines of that level that start with `text` (a detail may follow after ": ").
    [[nodiscard]] int count(Log::Level level, const QString& text) const
    {
        const QString prefix = Log::levelTag(level) + QLatin1Char(' ') + text;
        int n = 0;
        for (const QString& line : m_lines) {
            if (line == prefix || line.startsWith(prefix + QStringLiteral(": ")))
                ++n;
        }
        return n;
    }
    // Lines of that level that begin with `text`, whatever follows: for "none of these" checks of a
    // line whose real text goes on (as "Timer hub connect failed (attempt 3): …" does).
    [[nodiscard]] int countStartingWith(Log::Level level, const QString& text) const
    {
        const QString prefix = Log::levelTag(level) + QLatin1Char(' ') + text;
        return static_cast<int>(std::count_if(
            m_lines.cbegin(), m_lines.cend(), [&](const QString& line) { return line.startsWith(prefix); }));
    }
    [[nodiscard]] const QStringList& lines() const { return m_lines; }
    // The warning and error lines.
    [[nodiscard]] QStringList problems() const
    {
        QStringList found;
        for (const QString& line : m_lines) {
            if (line.startsWith(Log::levelTag(Log::Level::Warning))
                || line.startsWith(Log::levelTag(Log::Level::Error)))
                found.append(line);
        }
        return found;
    }

private:
    Log::Sink m_previous;
    QStringList m_lines;
};

// Periods for tests: polls far apart unless a test asks otherwise.
inline Timing quietTiming()
{
    Timing t;
    t.pollWithoutHub = std::chrono::minutes(10);
    t.pollWithHub = std::chrono::minutes(10);
    return t;
}

// A tracking provider on a signed-in service stack, with its own toasts; with a journal file, timer
// changes without an answer are kept offline.
struct Tracker {
    Tracker(ServiceStack& stack, Bridge& hostBridge, const Timing& timing, const Clock& clock = Clock::system(),
        const QString& journalPath = {})
        : notifier(hostBridge)
        , recorder(toasts)
        , provider(std::make_unique<TrackingProvider>(
              stack.services, stack.sessions, toasts, notifier, clock, timing, journalPath))
    {
    }
    Toasts toasts { std::chrono::minutes(10) };
    Notifier notifier;
    ToastRecorder recorder;
    std::unique_ptr<TrackingProvider> provider;

    TrackingProvider* operator->() const { return provider.get(); }
};

// A stand-in service on a database file of its own, which can be restarted on the same address with
// other arguments: "--fail-share 1" makes it answer every service request with an error status, no
// arguments bring it back as it was (users, tokens and entries are kept in the file).
struct RestartableServer {
    RestartableServer()
        : database(dir.filePath(QStringLiteral("service.sqlite")))
        , process(std::make_unique<DevServerProcess>(QStringList { QStringLiteral("--db"), database }))
        , baseUrl(process->baseUrl())
    {
    }
    [[nodiscard]] bool isStarted() const { return process && process->isStarted(); }
    bool restart(const QStringList& extra = {})
    {
        if (process)
            process->stop();
        process.reset();
        process
            = std::make_unique<DevServerProcess>(QStringList { QStringLiteral("--db"), database,
                                                     QStringLiteral("--port"), baseUrl.section(QLatin1Char(':'), -1) }
                + extra);
        return process->isStarted() && process->baseUrl() == baseUrl;
    }
    bool failEverything() { return restart({ QStringLiteral("--fail-share"), QStringLiteral("1") }); }

    QTemporaryDir dir;
    QString database;
    std::unique_ptr<DevServerProcess> process;
    QString baseUrl;
};

inline QJsonObject bodyOf(const HttpRequest& request)
{
    return QJsonDocument::fromJson(request.body.value_or(QByteArray())).object();
}

} // namespace dorvik::test
