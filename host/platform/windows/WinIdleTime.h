#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dorvik {

// The two tick counts an idle reading needs, behind a seam so that tests choose them.
class WinTickSource {
public:
    virtual ~WinTickSource() = default;

    // The tick count (milliseconds since boot, modulo 2^32) of the last keyboard or mouse input on
    // this desktop; nothing when the system can't tell.
    [[nodiscard]] virtual std::optional<std::uint32_t> lastInputTick() = 0;
    // The tick count now.
    [[nodiscard]] virtual std::uint32_t tickCount() = 0;
};

// GetLastInputInfo and GetTickCount. Thread-safe.
[[nodiscard]] WinTickSource& systemTickSource();

struct WinIdleReading {
    std::optional<std::uint64_t> seconds;
    std::string error; // set when `seconds` is empty
};

// Whole seconds since the last input, rounded down, or "GetLastInputInfo failed". The difference of the
// two tick counts is taken modulo 2^32, so one wrap of the counter (every 49.7 days) between the input
// and now still gives the right value.
[[nodiscard]] WinIdleReading readIdleSeconds(WinTickSource& ticks);

} // namespace dorvik
