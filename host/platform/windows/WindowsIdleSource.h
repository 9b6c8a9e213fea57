#pragma once

#include "host/platform/IdleSource.h"

namespace dorvik {

// Idle time on Windows: GetLastInputInfo against GetTickCount, through readIdleSeconds.
class WindowsIdleSource final : public IdleSource {
public:
    [[nodiscard]] std::optional<quint64> idleSeconds() override;
};

} // namespace dorvik
