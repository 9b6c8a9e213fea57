#pragma once

#include "host/platform/IdleSource.h"

#include <mutex>

struct _XDisplay;

namespace dorvik {

// Idle time from the X server's MIT-SCREEN-SAVER extension, on an X connection of its own (opened on
// first use). Outside X11 (a Wayland session, no display) every reading fails, which is said once on
// standard error.
class XScreenSaverIdleSource final : public IdleSource {
public:
    XScreenSaverIdleSource() = default;
    ~XScreenSaverIdleSource() override;
    XScreenSaverIdleSource(const XScreenSaverIdleSource&) = delete;
    XScreenSaverIdleSource& operator=(const XScreenSaverIdleSource&) = delete;

    [[nodiscard]] std::optional<quint64> idleSeconds() override;

private:
    // Opens the connection once; false (for good) when there is no usable X server.
    [[nodiscard]] bool ensureConnection();

    // One Xlib connection used from two threads: every use holds this lock.
    std::mutex m_mutex;
    _XDisplay* m_display = nullptr;
    bool m_tried = false;
};

} // namespace dorvik
