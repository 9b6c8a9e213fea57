#pragma once

#include "host/InstanceMessage.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDeadlineTimer>
#include <QObject>

namespace dorvik {

// The hand-over channel on the session bus: the running program owns a well-known name (ownership is
// atomic, and the bus drops it with the process) and serves HandOver(as arguments) -> s on an object
// under it. The session bus admits only the user's own processes.
class InstanceBusChannel final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.karvelin.dorvik.desktop.Instance")
public:
    static constexpr QLatin1StringView objectPath { "/com/karvelin/dorvik/desktop" };
    static constexpr QLatin1StringView interfaceName { "com.karvelin.dorvik.desktop.Instance" };
    static constexpr QLatin1StringView refusedError { "com.karvelin.dorvik.desktop.Instance.Refused" };

    struct Settings {
        QDBusConnection bus { QString() };
        QString name;
        InstanceLimits limits;
    };

    explicit InstanceBusChannel(Settings settings, QObject* parent = nullptr);
    ~InstanceBusChannel() override;

    // Publishes the object, then asks for the name without queueing for it.
    [[nodiscard]] InstanceClaim claim(QString* error);
    // Gives the name up (first, so that no call reaches a half-gone object) and the object.
    void release();
    void setSink(InstanceRequestSink sink) { m_sink = std::move(sink); }

    // Calls the name's owner with `arguments`, waiting at most until `deadline`. Runs the event loop
    // while it waits.
    [[nodiscard]] static InstanceHandOverResult handOver(
        const Settings& settings, const QStringList& arguments, QDeadlineTimer deadline);

public Q_SLOTS:
    Q_SCRIPTABLE QString HandOver(const QStringList& arguments);

private:
    Settings m_settings;
    InstanceRequestSink m_sink;
    bool m_objectRegistered = false;
    bool m_nameOwned = false;
};

} // namespace dorvik
