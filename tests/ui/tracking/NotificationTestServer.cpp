/*
 * Runs a D-Bus notification server for tests on its own named session-bus connection, so
 * notification calls reach it through the bus daemon. start() exports this object's slots at the
 * standard path and then claims the service name; the destructor releases both before dropping the
 * connection. Each Notify call either answers with the configured error or records the request,
 * with any image hint decoded, in shown and returns a fresh id.
 */
#include "NotificationTestServer.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>

namespace dorvik::test {

NotificationTestServer::NotificationTestServer(QObject* parent)
    : QObject(parent)
    , m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("test-notifications")))
{
}

NotificationTestServer::~NotificationTestServer()
{
    // The path and name are released while the named connection still exists, then the connection
    // itself is dropped.
    m_bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    m_bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    QDBusConnection::disconnectFromBus(QStringLiteral("test-notifications"));
}

bool NotificationTestServer::start()
{
    // Short-circuits: nothing is exported on a failed connection, and no name is claimed when the
    // path could not be exported.
    return m_bus.isConnected()
        && m_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportAllSlots)
        && m_bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

uint NotificationTestServer::Notify(const QString& appName, uint replacesId, const QString& appIcon,
    const QString& summary, const QString& body, const QStringList& actions, const QVariantMap& hints,
    int expireTimeout)
{
    if (!failNotifyWith.isEmpty()) {
        // The call's reply becomes this error, so the 0 returned is not sent and nothing is
        // recorded.
        sendErrorReply(QDBusError::Failed, failNotifyWith);
        return 0;
    }
    Shown s { appName, replacesId, appIcon, summary, body, actions, hints.keys(), expireTimeout };
    if (hints.contains(QStringLiteral("image-data"))) {
        const auto image = hints.value(QStringLiteral("image-data")).value<QDBusArgument>();
        image.beginStructure();
        image >> s.imageWidth >> s.imageHeight >> s.imageRowStride >> s.imageHasAlpha >> s.imageBitsPerSample
            >> s.imageChannels >> s.imageData;
        image.endStructure();
    }
    shown.append(s);
    // Ids start at 1 and rise by one per recorded notification, whatever replacesId asks for.
    return ++m_lastId;
}

QStringList NotificationTestServer::GetCapabilities()
{
    return capabilities;
}

QString NotificationTestServer::GetServerInformation(QString& vendor, QString& version, QString& specVersion)
{
    ++serverInformationCalls;
    vendor = QStringLiteral("Dorvik tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("test-notifications");
}

void NotificationTestServer::CloseNotification(uint) { }

} // namespace dorvik::test
