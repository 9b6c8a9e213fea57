#pragma once

#include <QString>

namespace dorvik {

// Which desktop session this program runs in, as far as idle time goes.
enum class SessionKind { X11, Wayland };

// Where idle time comes from on Linux, best first within a session kind.
enum class IdleSourceKind {
    XScreenSaver, // the X server's MIT-SCREEN-SAVER extension
    ExtIdleNotify, // the compositor's ext-idle-notify-v1 global
    KdeIdle, // the compositor's org_kde_kwin_idle global (older KWin, sway 1.7)
    MutterIdleMonitor, // GNOME's org.gnome.Mutter.IdleMonitor on the session bus
    None,
};

// What a Wayland session offers for idle time. The globals count only together with a seat.
struct IdleSourceOffer {
    SessionKind session = SessionKind::X11;
    bool extIdleNotify = false;
    bool kdeIdle = false;
    bool mutterIdleMonitor = false;
};

// A Wayland session is one with a Wayland display or one that says it is, even where DISPLAY is set too
// (XWayland): the X server there sees the input of X clients only.
[[nodiscard]] SessionKind sessionKind(const QString& waylandDisplay, const QString& xdgSessionType);
// The session of this process, from its environment.
[[nodiscard]] SessionKind currentSessionKind();

[[nodiscard]] IdleSourceKind chooseIdleSource(const IdleSourceOffer& offer);

// The name of the source for the log: "ext-idle-notify-v1", "org.gnome.Mutter.IdleMonitor", ….
[[nodiscard]] QString idleSourceName(IdleSourceKind kind);

} // namespace dorvik
