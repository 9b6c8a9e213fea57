#pragma once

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
};

} // namespace dorvik
