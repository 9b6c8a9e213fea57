#include "host/platform/windows/WinIdleTime.h"

#include <windows.h>

namespace dorvik {
namespace {

class SystemTickSource final : public WinTickSource {
public:
    std::optional<std::uint32_t> lastInputTick() override
    {
        LASTINPUTINFO info {};
        info.cbSize = sizeof(info);
        if (!GetLastInputInfo(&info))
            return std::nullopt;
        return static_cast<std::uint32_t>(info.dwTime);
    }

    std::uint32_t tickCount() override { return static_cast<std::uint32_t>(GetTickCount()); }
};

} // namespace

WinTickSource& systemTickSource()
{
    static SystemTickSource source;
    return source;
}

WinIdleReading readIdleSeconds(WinTickSource& ticks)
{
    // The last input first: read the other way round, an input between the two reads would come out
    // as "now" lying before it, and the difference as almost 50 days.
    const std::optional<std::uint32_t> lastInput = ticks.lastInputTick();
    if (!lastInput)
        return { std::nullopt, "GetLastInputInfo failed" };
    const std::uint32_t now = ticks.tickCount();
    const std::uint32_t idleMs = now - *lastInput;
    return { idleMs / 1000u, {} };
}

} // namespace dorvik
