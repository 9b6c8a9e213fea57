#pragma once

#include "host/platform/IdleSource.h"
#include "host/platform/linux/WaylandIdleTime.h"
#include "lib/clock/Clock.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct ext_idle_notifier_v1;
struct ext_idle_notification_v1;
struct org_kde_kwin_idle;
struct org_kde_kwin_idle_timeout;

namespace dorvik {

// Idle time from the Wayland compositor's idle notification (ext-idle-notify-v1 or org_kde_kwin_idle),
// on a Wayland connection of its own, so it works whether Qt draws through Wayland or XWayland. After
// start() a thread of its own receives the announcements; readings come from any thread.
class WaylandIdleSource final : public IdleSource {
public:
    enum class Protocol { ExtIdleNotify, KdeIdle };

    // The compositor announces "idle" after this long without input. Short, so that an onset is seen at
    // any threshold down to one second and an active user never reads as idle for a whole second; the
    // price is two wake-ups for every pause of a second or more in the user's input.
    static constexpr std::chrono::milliseconds defaultTimeout { 1000 };
    // Time the compositor has to answer a round trip. Asked once at start, when a compositor still busy
    // bringing up the session can take seconds to come round to a new client.
    static constexpr std::chrono::milliseconds defaultAnswerTime { 10'000 };

    // Connects to the session's compositor (WAYLAND_DISPLAY, else "wayland-0", inside XDG_RUNTIME_DIR
    // unless it is a path) and lists its globals. Null, with the reason in `error`, when there is no
    // compositor to reach or it does not answer within `answerTime`. The connection is made here, not
    // through WAYLAND_SOCKET, which belongs to the toolkit.
    [[nodiscard]] static std::unique_ptr<WaylandIdleSource> connect(
        const Clock& clock, QString* error, std::chrono::milliseconds answerTime = defaultAnswerTime);

    ~WaylandIdleSource() override;
    WaylandIdleSource(const WaylandIdleSource&) = delete;
    WaylandIdleSource& operator=(const WaylandIdleSource&) = delete;

    // Whether the compositor offers the protocol's global and a seat to watch.
    [[nodiscard]] bool offers(Protocol protocol) const;

    // Registers the idle notification of `protocol` and follows it. False, with the reason in `error`,
    // when the compositor does not offer it or the request did not reach it. Call once, before any
    // reading.
    [[nodiscard]] bool start(Protocol protocol, QString* error, std::chrono::milliseconds timeout = defaultTimeout);

    // nullopt before start() and once the compositor has closed the connection.
    [[nodiscard]] std::optional<quint64> idleSeconds() override;
    [[nodiscard]] QString failureText() const override;

private:
    friend struct WaylandIdleListeners;

    WaylandIdleSource(const Clock& clock, wl_display* display);

    // The registry's globals until start(); only the first of each kind is kept.
    static void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
    static void onGlobalRemove(void* data, wl_registry* registry, uint32_t name);
    void onIdled();
    void onResumed();

    void loop();
    void connectionLost();

    const Clock& m_clock;
    wl_display* m_display;
    wl_registry* m_registry = nullptr;
    uint32_t m_seatName = 0;
    uint32_t m_extNotifierName = 0;
    uint32_t m_extNotifierVersion = 0;
    uint32_t m_kdeIdleName = 0;

    wl_seat* m_seat = nullptr;
    ext_idle_notifier_v1* m_extNotifier = nullptr;
    ext_idle_notification_v1* m_extNotification = nullptr;
    org_kde_kwin_idle* m_kdeIdle = nullptr;
    org_kde_kwin_idle_timeout* m_kdeTimeout = nullptr;

    // Wakes the thread to stop it.
    int m_wakeFd = -1;
    std::thread m_thread;

    // Written by the thread, read by anyone.
    mutable std::mutex m_mutex;
    std::optional<WaylandIdleTime> m_time;
    bool m_lost = false;
};

} // namespace dorvik
