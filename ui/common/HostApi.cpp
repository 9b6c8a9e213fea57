/*
 * Turns host commands sent over a Bridge into typed QCoro tasks, and named host events into
 * checked handler calls. Each command method names a host command and builds its JSON arguments,
 * then sends them through bridgeCall, either via call, which drops the answer, or via request,
 * whose raw QJsonValue an adapter in the anonymous namespace turns into a string, bool, optional
 * string, token pair, shortcut info or update offer. The token and update adapters throw
 * HostRejection when a required answer has the wrong shape. Commands that stream progress or
 * events open a Bridge channel and pass its id in the arguments. The on… methods listen for an
 * event, check its payload, and log and drop a malformed one.
 */
#include "ui/common/HostApi.h"

#include "ui/common/JsonNumbers.h"
#include "ui/common/Log.h"
#include "ui/common/TaskFailures.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <limits>

namespace dorvik {
namespace {

// Objects and arrays serialise directly. QJsonDocument holds only those two, so a scalar is
// wrapped in a one-element array and the brackets are cut off: the string x gives ["x"], which
// becomes "x" with its quotes kept.
QString compact(const QJsonValue& value)
{
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return QString::fromUtf8(QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// A missing key reads as undefined and fails isString, and so does a non-object answer, whose
// toObject is empty. So both tokens must be present as strings.
std::optional<GoogleSignInResult> googleSignInResultOf(const QJsonValue& value)
{
    const QJsonValue access = value.toObject().value(QLatin1StringView("access_token"));
    const QJsonValue id = value.toObject().value(QLatin1StringView("id_token"));
    if (!access.isString() || !id.isString())
        return std::nullopt;
    return GoogleSignInResult { access.toString(), id.toString() };
}

QString malformedGoogleAnswerText()
{
    return QStringLiteral("google_sign_in answered without both tokens");
}

// The coroutines here hold no string literals: GCC 12 miscompiles QStringLiteral inside coroutine bodies.
QCoro::Task<QJsonValue> request(Bridge& bridge, QString command, QJsonObject args)
{
    // The command and arguments are by-value parameters, so they live in the coroutine frame while
    // the call is pending. Callers build their literals outside any coroutine body.
    co_return co_await bridgeCall(bridge, std::move(command), std::move(args));
}

// Any non-string answer, null included, becomes nullopt; secretGet relies on this to report a
// missing secret.
QCoro::Task<std::optional<QString>> stringOrNull(QCoro::Task<QJsonValue> answer)
{
    const QJsonValue value = co_await std::move(answer);
    if (value.isString())
        co_return value.toString();
    co_return std::nullopt;
}

// A non-string answer yields an empty QString rather than a failure.
QCoro::Task<QString> text(QCoro::Task<QJsonValue> answer)
{
    const QJsonValue value = co_await std::move(answer);
    co_return value.toString();
}

// Any non-bool answer reads as false.
QCoro::Task<bool> boolean(QCoro::Task<QJsonValue> answer)
{
    const QJsonValue value = co_await std::move(answer);
    co_return value.toBool();
}

// Registration keeps the channel open only when the host accepted it.
QCoro::Task<BridgeSubscription> keepChannelOnSuccess(Bridge::Channel channel, QCoro::Task<QJsonValue> answer)
{
    // A failed answer throws here, so the subscription is never handed out and goes away with the
    // coroutine frame that owns the channel.
    co_await std::move(answer);
    co_return std::move(channel.subscription);
}

QCoro::Task<GoogleSignInResult> googleTokens(QCoro::Task<QJsonValue> answer)
{
    // If the host answered with a plain string, that string becomes the rejection text; any other
    // malformed shape gets the fixed text.
    const QJsonValue value = co_await std::move(answer);
    std::optional<GoogleSignInResult> tokens = googleSignInResultOf(value);
    if (!tokens)
        throw HostRejection { value.isString() ? value.toString() : malformedGoogleAnswerText() };
    co_return *tokens;
}

GlobalShortcutInfo globalShortcutInfoOf(const QJsonValue& value)
{
    // Missing fields fall back to false or an empty string, and a non-object answer gives all
    // defaults instead of an error.
    const QJsonObject object = value.toObject();
    return { object.value(QLatin1StringView("registered")).toBool(),
        object.value(QLatin1StringView("trigger")).toString(), object.value(QLatin1StringView("setByDesktop")).toBool(),
        object.value(QLatin1StringView("unavailable")).toString() };
}

QCoro::Task<GlobalShortcutInfo> globalShortcutInfo(QCoro::Task<QJsonValue> answer)
{
    const QJsonValue value = co_await std::move(answer);
    co_return globalShortcutInfoOf(value);
}

QString malformedUpdateOfferText()
{
    return QStringLiteral("plugin:updater|check answered without a handle or a version");
}

std::optional<UpdateOffer> updateOfferOf(const QJsonValue& value)
{
    // rid must pass wholeNumber and version must be a non-empty string. An object with a whole rid
    // but an empty version still yields nullopt.
    const QJsonObject object = value.toObject();
    const std::optional<qint64> rid = wholeNumber(object.value(QLatin1StringView("rid")));
    const QJsonValue version = object.value(QLatin1StringView("version"));
    if (!rid || !version.isString() || version.toString().isEmpty())
        return std::nullopt;
    return UpdateOffer { *rid, version.toString() };
}

QCoro::Task<std::optional<UpdateOffer>> updateOffer(QCoro::Task<QJsonValue> answer)
{
    const QJsonValue value = co_await std::move(answer);
    // A null or absent answer means no update is offered. Only an answer that is present but
    // unparseable counts as a rejection.
    if (value.isNull() || value.isUndefined())
        co_return std::nullopt;
    std::optional<UpdateOffer> offer = updateOfferOf(value);
    if (!offer)
        throw HostRejection { malformedUpdateOfferText() };
    co_return offer;
}

// The channel must stay open until the host has answered.
QCoro::Task<> afterAnswer(Bridge::Channel channel, QCoro::Task<QJsonValue> answer)
{
    // If the answer throws, the explicit reset is skipped, but the channel parameter still goes
    // with the frame.
    co_await std::move(answer);
    channel.subscription.reset();
}

} // namespace

// The answer value is discarded; only a failure from bridgeCall reaches the caller.
QCoro::Task<> HostApi::call(QString command, QJsonObject args)
{
    co_await bridgeCall(m_bridge, std::move(command), std::move(args));
}

QCoro::Task<std::optional<QString>> HostApi::secretGet(QString key)
{
    return stringOrNull(request(m_bridge, QStringLiteral("secret_get"), { { QStringLiteral("key"), key } }));
}

QCoro::Task<> HostApi::secretSet(QString key, QString value)
{
    return call(QStringLiteral("secret_set"), { { QStringLiteral("key"), key }, { QStringLiteral("value"), value } });
}

QCoro::Task<> HostApi::secretDelete(QString key)
{
    return call(QStringLiteral("secret_delete"), { { QStringLiteral("key"), key } });
}

// Recent items keep their order. Title and status are sent only when set, so the host sees the
// keys missing rather than null.
QCoro::Task<> HostApi::traySetState(TrayState state)
{
    QJsonArray recent;
    for (const TrayRecentItem& item : state.recent)
        recent.append(QJsonObject { { QStringLiteral("id"), item.id }, { QStringLiteral("label"), item.label } });
    QJsonObject args { { QStringLiteral("running"), state.running }, { QStringLiteral("recent"), recent } };
    if (state.title)
        args.insert(QStringLiteral("title"), *state.title);
    if (state.status)
        args.insert(QStringLiteral("status"), *state.status);
    return call(QStringLiteral("tray_set_state"), std::move(args));
}

QCoro::Task<> HostApi::traySetSignedOut()
{
    return call(QStringLiteral("tray_set_signed_out"));
}

QCoro::Task<bool> HostApi::trayIsShown()
{
    return boolean(request(m_bridge, QStringLiteral("tray_is_shown"), {}));
}

// For example, a threshold of the largest quint64 is clamped to 9223372036854775807 before it is
// sent.
QCoro::Task<> HostApi::idleWatchSet(quint64 thresholdSeconds)
{
    // JSON carries it as a signed 64-bit integer; nobody waits longer than that.
    const auto seconds = static_cast<qint64>(std::min<quint64>(thresholdSeconds, std::numeric_limits<qint64>::max()));
    return call(QStringLiteral("idle_watch_set"), { { QStringLiteral("thresholdSeconds"), seconds } });
}

QCoro::Task<> HostApi::setDockVisible(bool visible)
{
    return call(QStringLiteral("set_dock_visible"), { { QStringLiteral("visible"), visible } });
}

QCoro::Task<> HostApi::shutdownWatchSet(bool enabled)
{
    return call(QStringLiteral("shutdown_watch_set"), { { QStringLiteral("enabled"), enabled } });
}

QCoro::Task<> HostApi::shutdownReady()
{
    return call(QStringLiteral("shutdown_ready"));
}

QCoro::Task<> HostApi::minimizeWindow()
{
    return call(QStringLiteral("plugin:window|minimize"));
}
QCoro::Task<> HostApi::closeWindow()
{
    return call(QStringLiteral("plugin:window|close"));
}
QCoro::Task<> HostApi::showWindow()
{
    return call(QStringLiteral("plugin:window|show"));
}
QCoro::Task<> HostApi::unminimizeWindow()
{
    return call(QStringLiteral("plugin:window|unminimize"));
}
QCoro::Task<> HostApi::focusWindow()
{
    return call(QStringLiteral("plugin:window|set_focus"));
}
QCoro::Task<> HostApi::startDragging()
{
    return call(QStringLiteral("plugin:window|start_dragging"));
}

// The three steps run one after another in this order, each wrapped in ignoreFailure.
QCoro::Task<> HostApi::summonWindow()
{
    co_await ignoreFailure(showWindow());
    co_await ignoreFailure(unminimizeWindow());
    co_await ignoreFailure(focusWindow());
}

// The task fails with HostRejection unless the answer carries both tokens as strings.
QCoro::Task<GoogleSignInResult> HostApi::googleSignIn(QString clientId, QString clientSecret)
{
    return googleTokens(request(m_bridge, QStringLiteral("google_sign_in"),
        { { QStringLiteral("clientId"), clientId }, { QStringLiteral("clientSecret"), clientSecret } }));
}

QCoro::Task<QString> HostApi::appVersion()
{
    return text(request(m_bridge, QStringLiteral("plugin:app|version"), {}));
}

QCoro::Task<std::optional<UpdateOffer>> HostApi::checkForUpdate()
{
    return updateOffer(request(m_bridge, QStringLiteral("plugin:updater|check"), {}));
}

// The channel handler ignores every progress message. The channel exists only so its id can be
// passed as onEvent, and afterAnswer keeps it alive until the host answers.
QCoro::Task<> HostApi::downloadAndInstallUpdate(qint64 rid)
{
    Bridge::Channel progress = m_bridge.openChannel([](const QJsonValue&) {});
    const QJsonObject args { { QStringLiteral("rid"), rid },
        { QStringLiteral("onEvent"), static_cast<qint64>(progress.id) } };
    return afterAnswer(
        std::move(progress), request(m_bridge, QStringLiteral("plugin:updater|download_and_install"), args));
}

// Same channel handling as downloadAndInstallUpdate, for the download-only command.
QCoro::Task<> HostApi::downloadUpdate(qint64 rid)
{
    Bridge::Channel progress = m_bridge.openChannel([](const QJsonValue&) {});
    const QJsonObject args { { QStringLiteral("rid"), rid },
        { QStringLiteral("onEvent"), static_cast<qint64>(progress.id) } };
    return afterAnswer(std::move(progress), request(m_bridge, QStringLiteral("plugin:updater|download"), args));
}

QCoro::Task<> HostApi::installUpdate(qint64 rid)
{
    return call(QStringLiteral("plugin:updater|install"), { { QStringLiteral("rid"), rid } });
}

QCoro::Task<> HostApi::restartProcess()
{
    return call(QStringLiteral("plugin:process|restart"));
}

QCoro::Task<bool> HostApi::autostartIsEnabled()
{
    return boolean(request(m_bridge, QStringLiteral("plugin:autostart|is_enabled"), {}));
}
QCoro::Task<> HostApi::autostartEnable()
{
    return call(QStringLiteral("plugin:autostart|enable"));
}
QCoro::Task<> HostApi::autostartDisable()
{
    return call(QStringLiteral("plugin:autostart|disable"));
}

// Messages without a string state are dropped before reaching onEvent. The subscription comes back
// only when the register command succeeds.
QCoro::Task<BridgeSubscription> HostApi::registerGlobalShortcut(
    QString accelerator, std::function<void(QString state)> onEvent)
{
    Bridge::Channel channel = m_bridge.openChannel([onEvent = std::move(onEvent)](const QJsonValue& message) {
        const QJsonValue state = message.toObject().value(QStringLiteral("state"));
        if (state.isString())
            onEvent(state.toString());
    });
    const QJsonObject args { { QStringLiteral("shortcuts"), QJsonArray { accelerator } },
        { QStringLiteral("handler"), static_cast<qint64>(channel.id) } };
    return keepChannelOnSuccess(
        std::move(channel), request(m_bridge, QStringLiteral("plugin:global-shortcut|register"), args));
}

// The command takes the accelerator as a one-element shortcuts array, while is_registered and
// describe take a single shortcut string.
QCoro::Task<> HostApi::unregisterGlobalShortcut(QString accelerator)
{
    return call(QStringLiteral("plugin:global-shortcut|unregister"),
        { { QStringLiteral("shortcuts"), QJsonArray { accelerator } } });
}

QCoro::Task<bool> HostApi::isGlobalShortcutRegistered(QString accelerator)
{
    return boolean(request(m_bridge, QStringLiteral("plugin:global-shortcut|is_registered"),
        { { QStringLiteral("shortcut"), accelerator } }));
}

QCoro::Task<GlobalShortcutInfo> HostApi::describeGlobalShortcut(QString accelerator)
{
    return globalShortcutInfo(request(
        m_bridge, QStringLiteral("plugin:global-shortcut|describe"), { { QStringLiteral("shortcut"), accelerator } }));
}

// The payload is ignored; every event calls the handler.
BridgeSubscription HostApi::onTrayStartStop(std::function<void()> handler)
{
    return m_bridge.listen(
        QStringLiteral("tray:start-stop"), [handler = std::move(handler)](const QJsonValue&) { handler(); });
}

// Non-whole payloads and ids below 1 are logged in compact form and dropped. For example, a
// payload of 0 logs "Ignored tray:continue with payload 0".
BridgeSubscription HostApi::onTrayContinue(std::function<void(qint64)> handler)
{
    return m_bridge.listen(QStringLiteral("tray:continue"), [handler = std::move(handler)](const QJsonValue& payload) {
        const std::optional<qint64> id = wholeNumber(payload);
        if (!id || *id < 1) {
            Log::warning(QStringLiteral("Ignored tray:continue with payload %1").arg(compact(payload)));
            return;
        }
        handler(*id);
    });
}

// Both timestamps must be whole numbers, or the event is logged and dropped without calling the
// handler.
BridgeSubscription HostApi::onIdleReturned(std::function<void(IdleReturn)> handler)
{
    return m_bridge.listen(QStringLiteral("idle:returned"), [handler = std::move(handler)](const QJsonValue& payload) {
        const QJsonObject object = payload.toObject();
        const std::optional<qint64> started = wholeNumber(object.value(QStringLiteral("idleStartedAtMs")));
        const std::optional<qint64> returned = wholeNumber(object.value(QStringLiteral("returnedAtMs")));
        if (!payload.isObject() || !started || !returned) {
            Log::warning(QStringLiteral("Ignored idle:returned with payload %1").arg(compact(payload)));
            return;
        }
        handler(IdleReturn { *started, *returned });
    });
}

// An event needs a whole id and a string command. appCommandDone below takes that id and a reply.
BridgeSubscription HostApi::onAppCommand(std::function<void(qint64, QString)> handler)
{
    return m_bridge.listen(QStringLiteral("app:command"), [handler = std::move(handler)](const QJsonValue& payload) {
        const QJsonObject object = payload.toObject();
        const std::optional<qint64> id = wholeNumber(object.value(QStringLiteral("id")));
        const QJsonValue command = object.value(QStringLiteral("command"));
        if (!id || !command.isString()) {
            Log::warning(QStringLiteral("Ignored app:command with payload %1").arg(compact(payload)));
            return;
        }
        handler(*id, command.toString());
    });
}

QCoro::Task<> HostApi::appCommandDone(qint64 id, QString reply)
{
    return call(
        QStringLiteral("app_command_done"), { { QStringLiteral("id"), id }, { QStringLiteral("reply"), reply } });
}

QCoro::Task<> HostApi::appSetStatus(QString status)
{
    return call(QStringLiteral("app_set_status"), { { QStringLiteral("status"), status } });
}

// Only a JSON bool is accepted; a string such as "true" is logged and ignored.
BridgeSubscription HostApi::onTrayShownChanged(std::function<void(bool)> handler)
{
    return m_bridge.listen(
        QStringLiteral("tray:shown-changed"), [handler = std::move(handler)](const QJsonValue& payload) {
            if (!payload.isBool()) {
                Log::warning(QStringLiteral("Ignored tray:shown-changed with payload %1").arg(compact(payload)));
                return;
            }
            handler(payload.toBool());
        });
}

// at must be a string that parses as ISO 8601 with milliseconds. The parsed moment is converted to
// local time before the handler sees it.
BridgeSubscription HostApi::onSystemShuttingDown(std::function<void(QDateTime)> handler)
{
    return m_bridge.listen(
        QStringLiteral("system:shutting-down"), [handler = std::move(handler)](const QJsonValue& payload) {
            const QJsonValue at = payload.toObject().value(QStringLiteral("at"));
            const QDateTime moment = QDateTime::fromString(at.toString(), Qt::ISODateWithMs);
            if (!at.isString() || !moment.isValid()) {
                Log::warning(QStringLiteral("Ignored system:shutting-down with payload %1").arg(compact(payload)));
                return;
            }
            handler(moment.toLocalTime());
        });
}

} // namespace dorvik
