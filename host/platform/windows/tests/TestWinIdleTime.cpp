/*
 * Tests readIdleSeconds through a WinTickSource substitute that returns fixed tick values and logs
 * the order of its calls, plus one reading from the system source. The expected idle time is the
 * 32-bit tick difference in whole seconds, taken modulo 2^32, so a wrap of the tick counter still
 * gives a small result.
 */
#include "Check.h"

#include "host/platform/windows/WinIdleTime.h"

#include <vector>

using dorvik::readIdleSeconds;
using dorvik::WinTickSource;
using dorvik::test::Row;

namespace {

class FixedTicks final : public WinTickSource {
public:
    std::optional<std::uint32_t> lastInput;
    std::uint32_t now = 0;
    std::vector<char> calls; // 'l' for the last input, 't' for the tick count, in call order

    std::optional<std::uint32_t> lastInputTick() override
    {
        calls.push_back('l');
        return lastInput;
    }
    std::uint32_t tickCount() override
    {
        calls.push_back('t');
        return now;
    }
};

// The largest 32-bit tick value, used to put readings just before the wrap.
constexpr std::uint32_t maxTick = 0xFFFFFFFFu;

} // namespace

WINDOWS_TEST(idleSecondsFromTickCounts)
{
    struct Case {
        const char* label;
        std::uint32_t lastInput;
        std::uint32_t now;
        std::uint64_t seconds;
    };
    // Across the wrap, from maxTick - 6999 to 5000 is 7,000 ms up to 0 plus 5,000 after, 12,000
    // ms, so 12 seconds; from 1 to 0 is 2^32 - 1 ms, the longest span, 4,294,967 seconds after
    // truncation.
    const Case cases[] = {
        { "all zero", 0, 0, 0 },
        { "999 ms round down", 0, 999, 0 },
        { "59,999 ms round down", 1000, 60999, 59 },
        { "one minute", 5000, 65000, 60 },
        { "near the top, no wrap", maxTick - 10000, maxTick, 10 },
        { "input at the last tick before the wrap", maxTick, maxTick, 0 },
        { "1 ms across the wrap", maxTick, 0, 0 },
        { "across the wrap", maxTick - 6999, 5000, 12 },
        { "the longest difference", 1, 0, maxTick / 1000 },
    };
    for (const Case& c : cases) {
        const Row row(c.label);
        FixedTicks ticks;
        ticks.lastInput = c.lastInput;
        ticks.now = c.now;
        const dorvik::WinIdleReading reading = readIdleSeconds(ticks);
        CHECK_EQ(reading.seconds, std::optional<std::uint64_t>(c.seconds));
        CHECK_EQ(reading.error, std::string());
        // Now is read after the last input, never before it.
        CHECK(ticks.calls == std::vector<char>({ 'l', 't' }));
    }
}

WINDOWS_TEST(failedLastInputReadingGivesItsText)
{
    // lastInput is left empty, so the last-input reading fails and the reading must carry only the
    // error text.
    FixedTicks ticks;
    ticks.now = 12345;
    const dorvik::WinIdleReading reading = readIdleSeconds(ticks);
    CHECK_EQ(reading.seconds, std::optional<std::uint64_t>());
    CHECK_EQ(reading.error, std::string("GetLastInputInfo failed"));
}

WINDOWS_TEST(systemTicksGiveAReading)
{
    const dorvik::WinIdleReading reading = readIdleSeconds(dorvik::systemTickSource());
    CHECK_EQ(reading.error, std::string());
    // Only the bounds are checked, because the real idle time varies; no reading can exceed the
    // longest 32-bit span in seconds.
    CHECK(reading.seconds.has_value() && *reading.seconds <= maxTick / 1000);
}
