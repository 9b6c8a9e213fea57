#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace dorvik {

// How long this desktop has been without keyboard or mouse input.
class IdleSource {
public:
    virtual ~IdleSource() = default;

    // Whole seconds since the last input, rounded down; nullopt when the system can't tell. Called from
    // the idle watcher thread and from the main thread, so implementations are thread-safe.
    [[nodiscard]] virtual std::optional<quint64> idleSeconds() = 0;

    // What `idle_seconds` answers when a reading fails. The default is the text callers know from the
    // Windows build; a source that can say more (nothing on this desktop reports idle time) says it.
    [[nodiscard]] virtual QString failureText() const { return QStringLiteral("GetLastInputInfo failed"); }
};

} // namespace dorvik
