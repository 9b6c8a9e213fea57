/*
 * Registers three asynchronous notification commands on the bridge. Each handler captures the same
 * shared backend and answers through its CommandReply when the backend calls back. Both permission
 * commands are derived from whether a notification server answers the check.
 */
#include "host/NotificationCommands.h"

#include "host/HostBridge.h"
#include "host/platform/NotificationBackend.h"

namespace dorvik {

void registerNotificationCommands(HostBridge& bridge, std::shared_ptr<NotificationBackend> backend)
{
    bridge.registerAsyncCommand(
        QStringLiteral("plugin:notification|is_permission_granted"), [backend](const CommandArgs&, CommandReply reply) {
            // The backend's callback result is passed straight through as a boolean.
            backend->checkServer([reply](bool answered) { reply.resolve(answered); });
        });

    bridge.registerAsyncCommand(
        QStringLiteral("plugin:notification|request_permission"), [backend](const CommandArgs&, CommandReply reply) {
            backend->checkServer([reply](bool answered) {
                reply.resolve(answered ? QStringLiteral("granted") : QStringLiteral("denied"));
            });
        });

    bridge.registerAsyncCommand(
        QStringLiteral("plugin:notification|notify"), [backend](const CommandArgs& args, CommandReply reply) {
            const QString title = args.requireString(QStringLiteral("title"));
            // A missing body becomes an empty string.
            const QString body = args.optionalString(QStringLiteral("body")).value_or(QString());
            backend->show(title, body, [reply](const std::optional<QString>& error) {
                // A failure message rejects the command; success resolves to a null JSON value.
                if (error)
                    reply.reject(*error);
                else
                    reply.resolve(QJsonValue());
            });
        });
}

void registerNotificationCommands(HostBridge& bridge)
{
    // The shared_ptr takes ownership of the backend created for this platform.
    registerNotificationCommands(bridge, std::shared_ptr<NotificationBackend>(createNotificationBackend()));
}

} // namespace dorvik
