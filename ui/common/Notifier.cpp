/*
 * Sends a desktop notification through the host bridge, unless the main window is both visible and
 * focused; `force` skips that check. Permission is looked up once: the first answer, granted or
 * refused, is cached in m_permitted and reused by later calls. Every await is followed by a check
 * of a QPointer to the notifier, so a notifier destroyed meanwhile ends the coroutine without
 * touching its members. Host rejections are logged as warnings, not rethrown.
 */
#include "ui/common/Notifier.h"

#include "ui/common/Log.h"

#include <QPointer>

namespace dorvik {
namespace {

// Kept out of the coroutine bodies: GCC 12 miscompiles QStringLiteral and braced initializers there.
constexpr QLatin1StringView isVisibleCommand { "plugin:window|is_visible" };
constexpr QLatin1StringView isFocusedCommand { "plugin:window|is_focused" };
constexpr QLatin1StringView isGrantedCommand { "plugin:notification|is_permission_granted" };
constexpr QLatin1StringView requestCommand { "plugin:notification|request_permission" };
constexpr QLatin1StringView notifyCommand { "plugin:notification|notify" };
constexpr QLatin1StringView granted { "granted" };
constexpr QLatin1StringView permissionFailed { "Notification permission check failed" };
constexpr QLatin1StringView sendFailed { "Failed to send notification" };

QJsonObject notifyArgs(const QString& title, const QString& body)
{
    QJsonObject args;
    args.insert(QStringLiteral("title"), title);
    args.insert(QStringLiteral("body"), body);
    return args;
}

} // namespace

Notifier::Notifier(Bridge& bridge, QObject* parent)
    : QObject(parent)
    , m_bridge(bridge)
{
}

QCoro::Task<> Notifier::notify(QString title, QString body, bool force)
{
    // Becomes null if the notifier is destroyed while the coroutine is suspended.
    QPointer<Notifier> self(this);
    // Held locally so the bridge calls do not read a member through `this`.
    Bridge& bridge = m_bridge;

    if (!force) {
        // A window state the host can't report counts as not in front: better shown than lost.
        bool inFront = false;
        try {
            const QJsonValue visible = co_await bridgeCall(bridge, QString(isVisibleCommand));
            // A hidden window cannot be in front, so focus is only asked about a visible one.
            if (visible.toBool() && self) {
                const QJsonValue focused = co_await bridgeCall(bridge, QString(isFocusedCommand));
                inFront = focused.toBool();
            }
        } catch (const HostRejection&) {
            inFront = false;
        }
        if (!self || inFront)
            co_return;
    }

    if (!m_permitted) {
        std::optional<QString> failure;
        bool permitted = false;
        try {
            const QJsonValue answer = co_await bridgeCall(bridge, QString(isGrantedCommand));
            permitted = answer.toBool();
            if (!permitted && self) {
                const QJsonValue requested = co_await bridgeCall(bridge, QString(requestCommand));
                // Any answer other than "granted" counts as refused.
                permitted = requested.toString() == granted;
            }
        } catch (const HostRejection& rejection) {
            failure = rejection.text;
        }
        if (!self)
            co_return;
        // A failed check leaves m_permitted unset, so the next call asks again.
        if (failure) {
            Log::warning(QString(permissionFailed), *failure);
            co_return;
        }
        // A refusal is cached too: later calls stop at the next check without asking the host.
        m_permitted = permitted;
    }
    if (!*m_permitted)
        co_return;

    const QJsonObject args = notifyArgs(title, body);
    try {
        co_await bridgeCall(bridge, QString(notifyCommand), args);
    } catch (const HostRejection& rejection) {
        // A failed send is only logged; the cached permission stays as it was.
        Log::warning(QString(sendFailed), rejection.text);
    }
}

} // namespace dorvik
