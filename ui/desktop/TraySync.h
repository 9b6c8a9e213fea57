#pragma once

#include "lib/bridge/Bridge.h"
#include "ui/common/HostTypes.h"

#include <QList>
#include <QObject>

#include <optional>

namespace dorvik {

class HostApi;
class RefDataProvider;
class StartStopToggle;
class TrackingProvider;

// Keeps the tray menu in step with the timer while a user is signed in: pushes the tray state once
// at once and again whenever a timer starts or stops, the elapsed whole minutes change or the recent
// entries' ids change (so about once a minute while a timer runs), and turns the tray's start/stop
// and continue choices into timer operations. When it goes (the user signed out), the tray is told
// that nobody is signed in, unless a newer TraySync has taken over meanwhile.
class TraySync final : public QObject {
    Q_OBJECT
public:
    // Every reference must outlive this object, which must go before the tracking provider.
    TraySync(TrackingProvider& tracking, const RefDataProvider& refData, HostApi& host, StartStopToggle& toggle,
        QObject* parent = nullptr);
    ~TraySync() override;

    // How many states were sent to the host.
    [[nodiscard]] int pushCount() const { return m_pushCount; }

private:
    // What a push depends on: whether a timer runs, its whole minutes, the recent items' ids.
    struct PushKey {
        bool running = false;
        qint64 minutes = 0;
        QList<qint64> recentIds;
        bool operator==(const PushKey&) const = default;
    };

    [[nodiscard]] PushKey currentKey() const;
    void setRecent();
    void recentChanged();
    void pushIfChanged();
    void push();

    TrackingProvider& m_tracking;
    const RefDataProvider& m_refData;
    HostApi& m_host;
    QList<TrayRecentItem> m_recent; // follows the recent entries
    QList<qint64> m_recentIds;
    std::optional<PushKey> m_pushedKey;
    int m_pushCount = 0;
    BridgeSubscription m_startStop;
    BridgeSubscription m_continue;
};

} // namespace dorvik
