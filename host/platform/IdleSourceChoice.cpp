/*
 * Decisions about idle-time sources with no side effects: the session kind from two environment
 * values, the source to use from what a session offers, and a log name for each source.
 */
#include "host/platform/IdleSourceChoice.h"

#include <QtGlobal>

namespace dorvik {

SessionKind sessionKind(const QString& waylandDisplay, const QString& xdgSessionType)
{
    // A non-empty WAYLAND_DISPLAY alone decides; otherwise XDG_SESSION_TYPE must equal "wayland"
    // in any letter case, so "Wayland" counts too.
    if (!waylandDisplay.isEmpty() || xdgSessionType.compare(QLatin1StringView("wayland"), Qt::CaseInsensitive) == 0)
        return SessionKind::Wayland;
    return SessionKind::X11;
}

SessionKind currentSessionKind()
{
    return sessionKind(qEnvironmentVariable("WAYLAND_DISPLAY"), qEnvironmentVariable("XDG_SESSION_TYPE"));
}

IdleSourceKind chooseIdleSource(const IdleSourceOffer& offer)
{
    // An X11 session takes XScreenSaver whatever the flags say; the flags are ranked only for
    // Wayland.
    if (offer.session == SessionKind::X11)
        return IdleSourceKind::XScreenSaver;
    if (offer.extIdleNotify)
        return IdleSourceKind::ExtIdleNotify;
    if (offer.kdeIdle)
        return IdleSourceKind::KdeIdle;
    if (offer.mutterIdleMonitor)
        return IdleSourceKind::MutterIdleMonitor;
    return IdleSourceKind::None;
}

QString idleSourceName(IdleSourceKind kind)
{
    switch (kind) {
    case IdleSourceKind::XScreenSaver:
        return QStringLiteral("MIT-SCREEN-SAVER");
    case IdleSourceKind::ExtIdleNotify:
        return QStringLiteral("ext-idle-notify-v1");
    case IdleSourceKind::KdeIdle:
        return QStringLiteral("org_kde_kwin_idle");
    case IdleSourceKind::MutterIdleMonitor:
        return QStringLiteral("org.gnome.Mutter.IdleMonitor");
    case IdleSourceKind::None:
        break;
    }
    // Reached for None.
    return QStringLiteral("none");
}

} // namespace dorvik
