/*
 * Sends notifications over D-Bus to the freedesktop notification service. show first asks
 * GetCapabilities, escaping the body when the server reads markup, then sendNotify issues Notify
 * with the bundled icon as image-data. Every request goes through call, whose watchers are
 * children of m_calls, so destroying the notifier deletes pending watchers and their handlers
 * never run.
 */
#include "host/platform/linux/FreedesktopNotifier.h"

#include "assets/BundledImages.h"
#include "host/AppIdentity.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QImage>

namespace dorvik::detail {

// The "image-data" hint of the notification protocol, signature (iiibiiay).
struct NotificationImage {
    int width = 0;
    int height = 0;
    int rowStride = 0;
    bool hasAlpha = true;
    int bitsPerSample = 8;
    int channels = 4;
    QByteArray data;
};

QDBusArgument& operator<<(QDBusArgument& out, const NotificationImage& image)
{
    // beginStructure and endStructure wrap the fields as one D-Bus struct, so they must stream in
    // the exact order of the (iiibiiay) signature.
    out.beginStructure();
    out << image.width << image.height << image.rowStride << image.hasAlpha << image.bitsPerSample << image.channels
        << image.data;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, NotificationImage& image)
{
    in.beginStructure();
    in >> image.width >> image.height >> image.rowStride >> image.hasAlpha >> image.bitsPerSample >> image.channels
        >> image.data;
    in.endStructure();
    return in;
}

} // namespace dorvik::detail

// Lets QVariant carry the image; loadIcon registers its D-Bus marshalling before building the
// first one.
Q_DECLARE_METATYPE(dorvik::detail::NotificationImage)

namespace dorvik {
namespace {

const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
const QString interfaceName = QStringLiteral("org.freedesktop.Notifications");
constexpr QLatin1StringView iconResource { ":/dorvik/icons/dorvik-256.png" };

QVariant loadIcon()
{
    qDBusRegisterMetaType<detail::NotificationImage>();
    QImage image = readBundledPng(iconResource);
    if (image.isNull())
        return {};
    // Fits within 128×128 keeping the aspect, so a non-square image gets one shorter side;
    // RGBA8888 gives 8 bits and 4 channels, matching the hint's defaults.
    image = image
                .scaled(FreedesktopNotifier::iconSize, FreedesktopNotifier::iconSize, Qt::KeepAspectRatio,
                    Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_RGBA8888);
    detail::NotificationImage hint;
    hint.width = image.width();
    hint.height = image.height();
    hint.rowStride = static_cast<int>(image.bytesPerLine());
    hint.data = QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    return QVariant::fromValue(hint);
}

QString errorText(const QDBusMessage& reply)
{
    const QString message = reply.errorMessage();
    return message.isEmpty() ? reply.errorName() : message;
}

} // namespace

FreedesktopNotifier::FreedesktopNotifier(QDBusConnection bus)
    : m_bus(std::move(bus))
{
}

FreedesktopNotifier::~FreedesktopNotifier() = default;

void FreedesktopNotifier::call(
    const QString& method, const QVariantList& args, std::function<void(const QDBusMessage&)> handler)
{
    QDBusMessage message = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, method);
    message.setArguments(args);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), &m_calls);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &m_calls,
        [handler = std::move(handler)](QDBusPendingCallWatcher* finished) {
            // deleteLater rather than delete, since the watcher is still emitting finished; the
            // reply is read before it goes.
            finished->deleteLater();
            handler(finished->reply());
        });
}

void FreedesktopNotifier::checkServer(ServerAnswer done)
{
    // Any real reply counts as answered; an error reply, including one for a service that isn't
    // there, counts as not.
    call(QStringLiteral("GetServerInformation"), {},
        [done = std::move(done)](const QDBusMessage& reply) { done(reply.type() == QDBusMessage::ReplyMessage); });
}

void FreedesktopNotifier::show(const QString& title, const QString& body, ShowResult done)
{
    // A server that reads markup in the body would take "<" and "&" of plain text as markup, so ask first.
    call(QStringLiteral("GetCapabilities"), {},
        [this, title, body, done = std::move(done)](const QDBusMessage& reply) mutable {
            // An error reply or an empty argument list counts as no markup, so the body is then
            // sent unescaped.
            const bool markup = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                && reply.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
            // Capturing this relies on the watcher being a child of m_calls, so the handler never
            // runs after the notifier is gone.
            sendNotify(title, markup ? body.toHtmlEscaped() : body, std::move(done));
        });
}

void FreedesktopNotifier::sendNotify(const QString& title, const QString& body, ShowResult done)
{
    // Made at the first notification: most runs show none, and it would be 64 kB kept all along.
    if (!m_icon)
        m_icon = loadIcon();
    QVariantMap hints;
    if (m_icon->isValid())
        hints.insert(QStringLiteral("image-data"), *m_icon);
    // Notify takes the app name, replaces id 0 for a new notification, an empty app icon, the
    // summary, the body, no actions, the hints, and timeout -1 for the server's default.
    const QVariantList args { QString(identity::productName), 0u, QString(), title, body, QStringList(), hints, -1 };
    call(QStringLiteral("Notify"), args, [done = std::move(done)](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ReplyMessage)
            done(std::nullopt);
        else
            done(errorText(reply));
    });
}

} // namespace dorvik
