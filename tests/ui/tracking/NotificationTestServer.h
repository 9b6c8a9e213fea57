#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace dorvik::test {

// A notification server on the test's session bus, on a connection of its own (so calls travel
// through the bus daemon as from any client). It records what it is asked to show and can be told to
// fail. Run the test with DORVIK_TEST_NO_NOTIFY=1 so that no other server holds the name.
class NotificationTestServer final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QStringList hintNames;
        int expireTimeout = 0;
        // The "image-data" hint, when sent.
        int imageWidth = 0;
        int imageHeight = 0;
        int imageRowStride = 0;
        bool imageHasAlpha = false;
        int imageBitsPerSample = 0;
        int imageChannels = 0;
        QByteArray imageData;
    };

    explicit NotificationTestServer(QObject* parent = nullptr);
    ~NotificationTestServer() override;

    // Takes the name org.freedesktop.Notifications; false when it can't.
    [[nodiscard]] bool start();

    QList<Shown> shown;
    int serverInformationCalls = 0;
    QStringList capabilities { QStringLiteral("body") };
    QString failNotifyWith; // when not empty, Notify answers with this error message

public Q_SLOTS:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
        const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    QStringList GetCapabilities();
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);
    void CloseNotification(uint id);

private:
    QDBusConnection m_bus;
    uint m_lastId = 0;
};

} // namespace dorvik::test
