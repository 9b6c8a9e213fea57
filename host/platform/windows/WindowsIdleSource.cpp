#include "host/platform/windows/WindowsIdleSource.h"

#include "host/platform/windows/WinIdleTime.h"

namespace dorvik {

std::optional<quint64> WindowsIdleSource::idleSeconds()
{
    // A failed reading is "GetLastInputInfo failed" to the caller, which says it itself.
    return readIdleSeconds(systemTickSource()).seconds;
}

} // namespace dorvik
