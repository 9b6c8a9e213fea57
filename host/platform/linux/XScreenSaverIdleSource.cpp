#include "host/platform/linux/XScreenSaverIdleSource.h"

#include "host/platform/Diagnostics.h"

#include <QByteArray>
#include <QtGlobal>

// Xlib defines macros (None, Bool, Status, …) that clash with Qt: it comes after every Qt header.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace dorvik {
namespace {

bool isWaylandSession()
{
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1StringView("wayland"), Qt::CaseInsensitive) == 0;
}

} // namespace

XScreenSaverIdleSource::~XScreenSaverIdleSource()
{
    if (m_display)
        XCloseDisplay(m_display);
}

bool XScreenSaverIdleSource::ensureConnection()
{
    if (m_tried)
        return m_display != nullptr;
    m_tried = true;

    // Under XWayland the X server sees only the input of X clients, so its idle time would lie.
    if (isWaylandSession()) {
        diag::write(QStringLiteral("[idle-watch] idle time unavailable: Wayland session without X11 idle support"));
        return false;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        diag::write(QStringLiteral("[idle-watch] idle time unavailable: cannot open X display \"%1\"")
                        .arg(qEnvironmentVariable("DISPLAY")));
        return false;
    }
    int eventBase = 0;
    int errorBase = 0;
    if (!XScreenSaverQueryExtension(display, &eventBase, &errorBase)) {
        diag::write(QStringLiteral("[idle-watch] idle time unavailable: X server lacks MIT-SCREEN-SAVER"));
        XCloseDisplay(display);
        return false;
    }
    m_display = display;
    return true;
}

std::optional<quint64> XScreenSaverIdleSource::idleSeconds()
{
    std::lock_guard lock(m_mutex);
    if (!ensureConnection())
        return std::nullopt;
    XScreenSaverInfo info {};
    if (!XScreenSaverQueryInfo(m_display, DefaultRootWindow(m_display), &info))
        return std::nullopt;
    return static_cast<quint64>(info.idle / 1000);
}

} // namespace dorvik
