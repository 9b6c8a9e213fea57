/*
 * Exposes the AutostartBackend as three host commands. enable and disable turn a returned error
 * text into a CommandError rejection and otherwise answer null.
 */
#include "host/AutostartCommands.h"

#include "host/HostBridge.h"
#include "host/platform/AutostartBackend.h"

namespace dorvik {

void registerAutostartCommands(HostBridge& bridge, AutostartBackend& backend)
{
    bridge.registerCommand(QStringLiteral("plugin:autostart|enable"), [&backend](const CommandArgs&) {
        if (const std::optional<QString> error = backend.enable())
            throw CommandError { *error };
        return QJsonValue();
    });
    bridge.registerCommand(QStringLiteral("plugin:autostart|disable"), [&backend](const CommandArgs&) {
        if (const std::optional<QString> error = backend.disable())
            throw CommandError { *error };
        return QJsonValue();
    });
    // This handler has no error path: whatever isEnabled returns is answered as a boolean.
    bridge.registerCommand(QStringLiteral("plugin:autostart|is_enabled"),
        [&backend](const CommandArgs&) { return QJsonValue(backend.isEnabled()); });
}

} // namespace dorvik
