#pragma once

#include "host/platform/NotificationBackend.h"

#include <QDBusConnection>
#include <QObject>
#include <QVariant>

#include <optional>

class QDBusMessage;

namespace dorvik {

// Notifications through the freedesktop notification server (org.freedesktop.Notifications) on the
// session bus, which may start the server on demand. Every call is asynchronous, so a slow or hung
// server never blocks the main thread. Lives on the thread that created it.
class FreedesktopNotifier final : public NotificationBackend {
public:
    explicit FreedesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus());
    ~FreedesktopNotifier() override;

    void checkServer(ServerAnswer done) override;
    void show(const QString& title, const QString& body, ShowResult done) override;

    // The icon sent with every notification, as the "image-data" hint (width, height, row stride,
    // alpha, bits per sample, channels, RGBA bytes).
    static constexpr int iconSize = 128;

private:
    void call(const QString& method, const QVariantList& args, std::function<void(const QDBusMessage&)> handler);
    void sendNotify(const QString& title, const QString& body, ShowResult done);

    QDBusConnection m_bus;
    QObject m_calls; // parent of the watchers of calls in flight: they go when the notifier goes
    std::optional<QVariant> m_icon; // from the first notification on; invalid when the image could not be read
};

} // namespace dorvik
