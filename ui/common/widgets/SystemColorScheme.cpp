/*
 * Tracks the desktop's dark-scheme preference over the session D-Bus. It subscribes to the
 * portal's SettingChanged signal, then sends one asynchronous Read for the same key. The object
 * settles at most once: when that read returns or fails, or straight away when there is no bus.
 * settle() emits settled(), and waitUntilSettled() can block on it. setDark() is the only place
 * the preference changes, and it emits changed() only on a real change.
 */
#include "ui/common/widgets/SystemColorScheme.h"

#include "ui/common/Log.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTimer>

namespace dorvik {
namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorScheme = QStringLiteral("color-scheme");

// Read() wraps the value in one variant more than SettingChanged does; unwrap all of them.
QVariant unwrap(QVariant value)
{
    // Both conditions must hold: the variant must hold a QDBusVariant itself, not merely be
    // convertible to one. Each pass peels off one layer.
    while (value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

bool isDarkValue(const QVariant& value)
{
    bool ok = false;
    const uint scheme = unwrap(value).toUInt(&ok);
    // A value that is not a number counts as light, and so does every number except 1.
    return ok && scheme == 1;
}

} // namespace

SystemColorScheme::SystemColorScheme(QObject* parent)
    : SystemColorScheme(std::chrono::milliseconds(1'000), parent)
{
}

SystemColorScheme::SystemColorScheme(std::chrono::milliseconds timeout, QObject* parent)
    : ColorSchemeSource(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        Log::info(QStringLiteral("No session bus; using the light colour scheme"));
        // Settling is queued instead of done here, so settled() fires after the caller has had the
        // chance to connect to it.
        QTimer::singleShot(0, this, &SystemColorScheme::settle);
        return;
    }
    // QtDBus finds the slot's parameter types by name, which works only once the type is registered.
    qRegisterMetaType<QDBusVariant>();
    // clang-format off
    if (!bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
            SLOT(onSettingChanged(QString,QString,QDBusVariant))))
        // clang-format on
        Log::warning(QStringLiteral("Could not follow colour scheme changes"), bus.lastError().message());

    QDBusMessage read
        = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    read << appearance << colorScheme;
    // The timeout goes to D-Bus in milliseconds; when it runs out, the reply arrives as an error
    // and the read still settles.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, static_cast<int>(timeout.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // A signal heard before the reply carries the newer value, so the reply's value is then
        // ignored. Either way the read has ended, and the object settles.
        if (reply.isError()) {
            Log::info(QStringLiteral("No colour scheme from the desktop portal; using light"), reply.error().message());
        } else if (!m_heardSignal) {
            setDark(isDarkValue(QVariant::fromValue(reply.value())));
        }
        settle();
    });
}

bool SystemColorScheme::waitUntilSettled(std::chrono::milliseconds limit)
{
    if (m_settled)
        return true;
    QEventLoop loop;
    // The nested loop skips user input but still delivers D-Bus replies and timers, so the reply
    // handler can run and end it. The single-shot timer is tied to the loop and goes away with it.
    connect(this, &SystemColorScheme::settled, &loop, &QEventLoop::quit);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return m_settled;
}

void SystemColorScheme::onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value)
{
    if (nameSpace != appearance || key != colorScheme)
        return;
    // Marks that a live value has arrived, so a late Read reply will not overwrite it.
    m_heardSignal = true;
    setDark(isDarkValue(value.variant()));
}

void SystemColorScheme::setDark(bool dark)
{
    if (m_dark == dark)
        return;
    m_dark = dark;
    Q_EMIT changed();
}

void SystemColorScheme::settle()
{
    if (m_settled)
        return;
    m_settled = true;
    Q_EMIT settled();
}

} // namespace dorvik
