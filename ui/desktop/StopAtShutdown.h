#pragma once

#include "lib/bridge/Bridge.h"

#include <QDateTime>
#include <QObject>

#include <QCoroTask>

#include <optional>

namespace dorvik {

class HostApi;
class PreferenceStore;
class TrackingProvider;

// "Stop the timer when the computer shuts down" ("dorvik.stopAtShutdown", "1" for on, off by
// default), announced with "dorvik:stop-at-shutdown-changed" on every write.
namespace stopAtShutdown {

[[nodiscard]] bool read(const PreferenceStore& preferences);
void write(PreferenceStore& preferences, bool on);

} // namespace stopAtShutdown

// Stops the running timer at the moment the computer begins to shut down, while the preference is
// on. Asks the host to hold shutdowns back while it is on (and no longer when it goes off, or at
// sign-out); on the host's announcement it stops the timer at that moment through the tracking
// context, waiting first for a start or stop in flight, and then tells the host the shutdown may go
// on, also when nothing ran or the stop failed (which is logged; the tracking context shows its own
// error). The host lets the shutdown go on after a few seconds whatever happens here.
class StopAtShutdown final : public QObject {
    Q_OBJECT
public:
    // Every reference must outlive this object, which must go before the tracking provider.
    StopAtShutdown(TrackingProvider& tracking, HostApi& host, PreferenceStore& preferences, QObject* parent = nullptr);
    ~StopAtShutdown() override;

    [[nodiscard]] bool isEnabled() const { return m_enabled; }
    // A shutdown has been announced and its answer is not given yet.
    [[nodiscard]] bool isHandling() const { return m_shutdownAt.has_value(); }

private:
    void follow();
    void onShuttingDown(const QDateTime& at);
    void stopWhenIdle();
    QCoro::Task<> stopThenAnswer(QDateTime at);
    void answer();

    TrackingProvider& m_tracking;
    HostApi& m_host;
    PreferenceStore& m_preferences;
    BridgeSubscription m_shuttingDown;
    QMetaObject::Connection m_waitForIdle;
    std::optional<QDateTime> m_shutdownAt;
    bool m_enabled = false;
    bool m_asked = false; // the host was asked to hold shutdowns back
};

} // namespace dorvik
