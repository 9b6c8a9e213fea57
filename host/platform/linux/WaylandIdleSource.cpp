/*
 * Reads idle time from a Wayland compositor over a socket this code opens itself. connect() opens
 * the socket, wraps it in a wl_display and does one round trip, so that onGlobal has seen every
 * global announced so far. start() binds the seat and the chosen idle global, asks for a
 * notification with the timeout, drops the registry and starts a thread running loop(). That
 * thread feeds idled and resumed announcements into the WaylandIdleTime under m_mutex, and
 * idleSeconds() reads it from any thread. The destructor wakes the thread through the eventfd and
 * joins it, then destroys the protocol objects and disconnects.
 */
#include "host/platform/linux/WaylandIdleSource.h"

#include "host/platform/Diagnostics.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <wayland-client.h>

#include "ext-idle-notify-v1-client-protocol.h"
#include "kde-idle-client-protocol.h"

namespace dorvik {
namespace {

using namespace std::chrono;

QString systemError(const char* what)
{
    // errno is read here, so this must be called straight after the failing call, before anything
    // else can change it.
    return QStringLiteral("%1: %2").arg(QLatin1StringView(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// A socket connected to the session's compositor, or -1 with the reason in `error`.
int connectToCompositor(QString* error)
{
    QByteArray name = qgetenv("WAYLAND_DISPLAY");
    if (name.isEmpty())
        name = QByteArrayLiteral("wayland-0");
    QByteArray path = name;
    // An absolute name is the socket path as it stands; a relative one such as "wayland-1" becomes
    // "$XDG_RUNTIME_DIR/wayland-1".
    if (!name.startsWith('/')) {
        const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
        if (runtimeDir.isEmpty()) {
            *error = QStringLiteral("XDG_RUNTIME_DIR is not set");
            return -1;
        }
        path = runtimeDir + '/' + name;
    }
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The test is >= because sun_path needs a byte for the terminating zero, which the
    // zero-initialized address already holds.
    if (static_cast<size_t>(path.size()) >= sizeof(address.sun_path)) {
        *error = QStringLiteral("the Wayland socket's path is too long");
        return -1;
    }
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = systemError("socket");
        return -1;
    }
    // The socket has no other owner yet, so it is closed here on failure.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) < 0) {
        *error = QStringLiteral("cannot connect to %1: %2")
                     .arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return -1;
    }
    return fd;
}

// Dispatches the compositor's events until it has answered everything sent so far, for at most `within`.
bool roundTrip(wl_display* display, milliseconds within, QString* error)
{
    // done lives on this stack frame; the callback is destroyed before the function returns, so
    // nothing writes to it afterwards.
    bool done = false;
    static const wl_callback_listener listener {
        [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; },
    };
    // The sync callback fires only after the compositor has handled every earlier request, which
    // makes done the end of the round trip.
    wl_callback* callback = wl_display_sync(display);
    wl_callback_add_listener(callback, &listener, &done);
    const auto deadline = steady_clock::now() + within;
    bool ok = true;
    while (ok && !done) {
        // prepare_read fails while events are already queued; they are dispatched first, and the
        // loop then tries again.
        if (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0) {
                *error = QStringLiteral("the Wayland connection failed");
                ok = false;
            }
            continue;
        }
        // EAGAIN means the socket buffer is full; the rest is sent on a later pass, so only other
        // errors end the round trip.
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            *error = systemError("writing to the compositor");
            ok = false;
            break;
        }
        // The time left is worked out again on each pass, so EINTR and repeated passes never
        // stretch the deadline.
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        pollfd fd { wl_display_get_fd(display), POLLIN, 0 };
        const int ready = left.count() > 0 ? ::poll(&fd, 1, static_cast<int>(left.count())) : 0;
        if (ready <= 0) {
            // Each successful prepare_read must be followed by read_events or cancel_read, hence
            // the cancel before every exit from this branch.
            wl_display_cancel_read(display);
            if (ready < 0 && errno == EINTR)
                continue;
            *error = ready == 0 ? QStringLiteral("the compositor did not answer within %1 ms").arg(within.count())
                                : systemError("poll");
            ok = false;
            break;
        }
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) {
            *error = QStringLiteral("the Wayland connection failed");
            ok = false;
        }
    }
    // Also destroyed when no answer came, so a late answer cannot fire the listener.
    wl_callback_destroy(callback);
    return ok;
}

} // namespace

// The protocol's callbacks, which reach the source's private parts.
struct WaylandIdleListeners {
    static constexpr wl_registry_listener registry {
        &WaylandIdleSource::onGlobal,
        &WaylandIdleSource::onGlobalRemove,
    };
    static constexpr ext_idle_notification_v1_listener ext {
        [](void* data, ext_idle_notification_v1*) { static_cast<WaylandIdleSource*>(data)->onIdled(); },
        [](void* data, ext_idle_notification_v1*) { static_cast<WaylandIdleSource*>(data)->onResumed(); },
    };
    static constexpr org_kde_kwin_idle_timeout_listener kde {
        [](void* data, org_kde_kwin_idle_timeout*) { static_cast<WaylandIdleSource*>(data)->onIdled(); },
        [](void* data, org_kde_kwin_idle_timeout*) { static_cast<WaylandIdleSource*>(data)->onResumed(); },
    };
};

std::unique_ptr<WaylandIdleSource> WaylandIdleSource::connect(
    const Clock& clock, QString* error, std::chrono::milliseconds answerTime)
{
    const int fd = connectToCompositor(error);
    if (fd < 0)
        return nullptr;
    // Takes the socket, also when it fails.
    wl_display* display = wl_display_connect_to_fd(fd);
    if (!display) {
        *error = systemError("wl_display_connect_to_fd");
        return nullptr;
    }
    // The constructor is private, so the object is made with new and not make_unique.
    std::unique_ptr<WaylandIdleSource> source(new WaylandIdleSource(clock, display));
    source->m_registry = wl_display_get_registry(display);
    // source.get() is the user data that the static callbacks cast back; the object stays put
    // because it lives on the heap.
    wl_registry_add_listener(source->m_registry, &WaylandIdleListeners::registry, source.get());
    // On failure the unique_ptr's destructor disconnects the display; no thread is running yet and
    // the eventfd is still -1.
    if (!roundTrip(display, answerTime, error))
        return nullptr;
    return source;
}

WaylandIdleSource::WaylandIdleSource(const Clock& clock, wl_display* display)
    : m_clock(clock)
    , m_display(display)
{
}

WaylandIdleSource::~WaylandIdleSource()
{
    // The thread is joinable only after a successful start(); writing to the eventfd ends its
    // endless poll, and a write cut short by EINTR is tried again.
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        while (::write(m_wakeFd, &one, sizeof(one)) < 0 && errno == EINTR) { }
        m_thread.join();
    }
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    // Notification objects go before the globals that made them, and the seat and registry after
    // those.
    if (m_extNotification)
        ext_idle_notification_v1_destroy(m_extNotification);
    if (m_extNotifier)
        ext_idle_notifier_v1_destroy(m_extNotifier);
    if (m_kdeTimeout)
        org_kde_kwin_idle_timeout_release(m_kdeTimeout);
    if (m_kdeIdle)
        org_kde_kwin_idle_destroy(m_kdeIdle);
    if (m_seat)
        wl_seat_destroy(m_seat);
    if (m_registry)
        wl_registry_destroy(m_registry);
    // Sends the destroy requests queued above before the socket closes.
    wl_display_flush(m_display);
    wl_display_disconnect(m_display);
}

void WaylandIdleSource::onGlobal(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version)
{
    auto* self = static_cast<WaylandIdleSource*>(data);
    const std::string_view kind(interface);
    // A name of 0 means none recorded yet, so a later global of the same kind does not replace the
    // first one.
    if (kind == wl_seat_interface.name && self->m_seatName == 0) {
        self->m_seatName = name;
    } else if (kind == ext_idle_notifier_v1_interface.name && self->m_extNotifierName == 0) {
        self->m_extNotifierName = name;
        self->m_extNotifierVersion = version;
    } else if (kind == org_kde_kwin_idle_interface.name && self->m_kdeIdleName == 0) {
        self->m_kdeIdleName = name;
    }
}

void WaylandIdleSource::onGlobalRemove(void* data, wl_registry*, uint32_t name)
{
    // Only before start(): the globals bound by then stay usable as long as the compositor keeps them.
    auto* self = static_cast<WaylandIdleSource*>(data);
    // Clearing the name makes offers() report that protocol, or the seat, as gone.
    for (uint32_t* kept : { &self->m_seatName, &self->m_extNotifierName, &self->m_kdeIdleName }) {
        if (*kept == name)
            *kept = 0;
    }
}

bool WaylandIdleSource::offers(Protocol protocol) const
{
    // Both protocols tie the notification to a seat, so without one neither is offered.
    if (m_seatName == 0)
        return false;
    return protocol == Protocol::ExtIdleNotify ? m_extNotifierName != 0 : m_kdeIdleName != 0;
}

bool WaylandIdleSource::start(Protocol protocol, QString* error, std::chrono::milliseconds timeout)
{
    // A null registry also catches an earlier start() that dropped the registry and then failed,
    // which left no thread behind.
    if (m_thread.joinable() || !m_registry) {
        *error = QStringLiteral("already started");
        return false;
    }
    if (!offers(protocol)) {
        *error = QStringLiteral("the compositor does not offer it");
        return false;
    }
    // Lowest versions: nothing of the seat is needed but its identity.
    m_seat = static_cast<wl_seat*>(wl_registry_bind(m_registry, m_seatName, &wl_seat_interface, 1));
    const auto timeoutMs = static_cast<uint32_t>(timeout.count());
    if (protocol == Protocol::ExtIdleNotify) {
        m_extNotifier = static_cast<ext_idle_notifier_v1*>(
            wl_registry_bind(m_registry, m_extNotifierName, &ext_idle_notifier_v1_interface, 1));
        m_extNotification = ext_idle_notifier_v1_get_idle_notification(m_extNotifier, timeoutMs, m_seat);
        ext_idle_notification_v1_add_listener(m_extNotification, &WaylandIdleListeners::ext, this);
    } else {
        m_kdeIdle = static_cast<org_kde_kwin_idle*>(
            wl_registry_bind(m_registry, m_kdeIdleName, &org_kde_kwin_idle_interface, 1));
        m_kdeTimeout = org_kde_kwin_idle_get_idle_timeout(m_kdeIdle, m_seat, timeoutMs);
        org_kde_kwin_idle_timeout_add_listener(m_kdeTimeout, &WaylandIdleListeners::kde, this);
    }
    // Nothing else of the registry is needed; its later announcements are dropped.
    wl_registry_destroy(m_registry);
    m_registry = nullptr;
    // The compositor has taken the request (or refused it with an error) once it answers a round trip.
    if (!roundTrip(m_display, defaultAnswerTime, error))
        return false;
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        *error = systemError("eventfd");
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        // m_time is set only once everything else has succeeded, so idleSeconds() returns nullopt
        // after any failed start().
        m_time.emplace(timeout);
    }
    // Before this line the round trip dispatched on the calling thread while m_time was empty, so
    // onIdled and onResumed dropped anything that came then; from here on only the thread reads
    // the display.
    m_thread = std::thread([this] { loop(); });
    return true;
}

void WaylandIdleSource::onIdled()
{
    // The clock is read before locking, so the stamp is not delayed by a reader holding the mutex.
    const qint64 now = m_clock.nowMs();
    std::lock_guard lock(m_mutex);
    if (m_time)
        m_time->idled(now);
}

void WaylandIdleSource::onResumed()
{
    const qint64 now = m_clock.nowMs();
    std::lock_guard lock(m_mutex);
    if (m_time)
        m_time->resumed(now);
}

// Uses the same read sequence as roundTrip, but with no deadline and with the eventfd as a second
// descriptor to wake on.
void WaylandIdleSource::loop()
{
    const int fd = wl_display_get_fd(m_display);
    for (;;) {
        while (wl_display_prepare_read(m_display) != 0) {
            if (wl_display_dispatch_pending(m_display) < 0)
                return connectionLost();
        }
        // A failed flush shows up as a failed read below.
        wl_display_flush(m_display);
        pollfd fds[2] = { { fd, POLLIN, 0 }, { m_wakeFd, POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0) {
            wl_display_cancel_read(m_display);
            if (errno == EINTR)
                continue;
            return connectionLost();
        }
        // A wake from the destructor wins over pending compositor data, so that the thread stops.
        if (fds[1].revents != 0) {
            wl_display_cancel_read(m_display);
            return;
        }
        if (fds[0].revents == 0) {
            wl_display_cancel_read(m_display);
            continue;
        }
        // Dispatching runs onIdled and onResumed on this thread.
        if (wl_display_read_events(m_display) < 0 || wl_display_dispatch_pending(m_display) < 0)
            return connectionLost();
        // A closed socket stays readable for ever: after what it still held, nothing more comes.
        if ((fds[0].revents & (POLLHUP | POLLERR)) != 0)
            return connectionLost();
    }
}

void WaylandIdleSource::connectionLost()
{
    {
        std::lock_guard lock(m_mutex);
        // Once set, idleSeconds() returns nullopt for good; loop() returns after this call, so the
        // destructor's join finishes at once.
        m_lost = true;
    }
    diag::write(QStringLiteral("[idle-watch] idle time unavailable: the Wayland compositor closed the connection"));
}

std::optional<quint64> WaylandIdleSource::idleSeconds()
{
    const qint64 now = m_clock.nowMs();
    std::lock_guard lock(m_mutex);
    if (!m_time || m_lost)
        return std::nullopt;
    // With a 1000 ms timeout and "idled" at 60000 ms, the last input is put at 59000; a reading at
    // 65500 gives 6500 ms, which is 6 seconds.
    return m_time->idleSeconds(now);
}

QString WaylandIdleSource::failureText() const
{
    return QStringLiteral("Idle time unavailable: the connection to the Wayland compositor was lost");
}

} // namespace dorvik
