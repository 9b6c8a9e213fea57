/*
 * Builds the IdleSource for the platform chosen at build time: Windows gets its own source, other
 * non-Linux builds a fake one, and Linux picks by session kind. On Wayland it connects to the
 * compositor once, records which protocols it offers, asks GNOME's D-Bus service only when neither
 * protocol is there, lets chooseIdleSource rank the offer, and logs the outcome once through
 * diag::write. Any path that ends without a working source returns a FakeIdleSource carrying the
 * text callers will see.
 */
#include "host/platform/PlatformFactory.h"

#if defined(Q_OS_LINUX)
#include "host/platform/Diagnostics.h"
#include "host/platform/IdleSourceChoice.h"
#include "host/platform/fake/FakeIdleSource.h"
#include "host/platform/linux/MutterIdleMonitorSource.h"
#include "host/platform/linux/WaylandIdleSource.h"
#include "host/platform/linux/XScreenSaverIdleSource.h"
#elif defined(Q_OS_WIN)
#include "host/platform/windows/WindowsIdleSource.h"
#else
#include "host/platform/fake/FakeIdleSource.h"
#endif

namespace dorvik {

#if defined(Q_OS_LINUX)
namespace {

// Idle time in a Wayland session: the compositor's own protocol where it has one, else GNOME's D-Bus
// service, else none (said once here).
std::unique_ptr<IdleSource> createWaylandIdleSource(const Clock& clock)
{
    QString connectError;
    // A null result means no compositor was reached; connectError then holds why, and the report
    // at the end quotes it.
    std::unique_ptr<WaylandIdleSource> wayland = WaylandIdleSource::connect(clock, &connectError);
    IdleSourceOffer offer;
    offer.session = SessionKind::Wayland;
    // Each flag also checks wayland for null, so a failed connection offers neither protocol.
    offer.extIdleNotify = wayland && wayland->offers(WaylandIdleSource::Protocol::ExtIdleNotify);
    offer.kdeIdle = wayland && wayland->offers(WaylandIdleSource::Protocol::KdeIdle);
    // Asked only where it could matter: GNOME has no Wayland idle protocol.
    if (!offer.extIdleNotify && !offer.kdeIdle)
        offer.mutterIdleMonitor = MutterIdleMonitorSource::isOffered(QDBusConnection::sessionBus());

    const IdleSourceKind kind = chooseIdleSource(offer);
    const QString name = idleSourceName(kind);
    QString startError;
    switch (kind) {
    case IdleSourceKind::ExtIdleNotify:
    case IdleSourceKind::KdeIdle:
        // wayland is non-null here, since either kind needs a flag that required it.
        if (wayland->start(kind == IdleSourceKind::ExtIdleNotify ? WaylandIdleSource::Protocol::ExtIdleNotify
                                                                 : WaylandIdleSource::Protocol::KdeIdle,
                &startError)) {
            diag::write(QStringLiteral("[idle-watch] Wayland session: idle time from %1").arg(name));
            return wayland;
        }
        diag::write(QStringLiteral("[idle-watch] idle time unavailable: Wayland session whose %1 failed: %2")
                        .arg(name, startError));
        // A start failure does not go on to the D-Bus service; the caller gets a fake source with
        // this text.
        return std::make_unique<FakeIdleSource>(
            QStringLiteral("Idle time unavailable: the Wayland compositor refused its idle notification"));
    case IdleSourceKind::MutterIdleMonitor:
        diag::write(QStringLiteral("[idle-watch] Wayland session: idle time from %1").arg(name));
        return std::make_unique<MutterIdleMonitorSource>();
    case IdleSourceKind::XScreenSaver:
    // XScreenSaver cannot come out of a Wayland offer; both fall through to the report below.
    case IdleSourceKind::None:
        break;
    }
    const QString found = wayland
        ? QStringLiteral("a compositor that offers neither ext-idle-notify-v1 nor org_kde_kwin_idle")
        : QStringLiteral("no compositor to reach (%1)").arg(connectError);
    diag::write(QStringLiteral("[idle-watch] idle time unavailable: Wayland session with %1, and no "
                               "org.gnome.Mutter.IdleMonitor on the session bus")
                    .arg(found));
    return std::make_unique<FakeIdleSource>(
        QStringLiteral("Idle time unavailable: this Wayland desktop does not report idle time"));
}

} // namespace
#endif

std::unique_ptr<IdleSource> createIdleSource(const Clock& clock)
{
#if defined(Q_OS_LINUX)
    // The clock is passed on only for Wayland; an X11 session reads idle time from the X server's
    // extension.
    if (currentSessionKind() == SessionKind::Wayland)
        return createWaylandIdleSource(clock);
    return std::make_unique<XScreenSaverIdleSource>();
#elif defined(Q_OS_WIN)
    Q_UNUSED(clock);
    return std::make_unique<WindowsIdleSource>();
#else
    Q_UNUSED(clock);
    return std::make_unique<FakeIdleSource>();
#endif
}

} // namespace dorvik
