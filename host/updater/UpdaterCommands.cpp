/*
 * Registers four async bridge commands that all forward to one Updater, created on the heap with
 * the bridge passed in and captured as a raw pointer by every handler. The check and install
 * commands only read the update id (`rid`) and pass on the reply. The two download commands also
 * turn the caller's `onEvent` channel id into a progress callback through channelOf. The caller
 * gets the Updater back by reference.
 */
#include "host/updater/UpdaterCommands.h"

#include "host/HostBridge.h"
#include "host/updater/Updater.h"

#include <QPointer>

namespace dorvik {
namespace {

// Progress messages for the channel the caller named in `onEvent`.
Updater::Progress channelOf(HostBridge& bridge, const CommandArgs& args)
{
    const quint64 channel = args.requireU64(QStringLiteral("onEvent"));
    // Progress can still arrive after the bridge is gone; the QPointer is null by then, so the
    // message is dropped instead of going through a dangling reference.
    return [bridge = QPointer<HostBridge>(&bridge), channel](const QJsonObject& message) {
        if (bridge)
            bridge->sendToChannel(channel, message);
    };
}

} // namespace

Updater& registerUpdaterCommands(HostBridge& bridge, PackageInstaller& installer, UpdaterSettings settings)
{
    auto* updater = new Updater(std::move(settings), installer, &bridge);
    // The download handlers need the bridge again at call time, to build the per-call progress
    // callback for the channel named in that call's arguments.
    HostBridge* b = &bridge;
    bridge.registerAsyncCommand(QStringLiteral("plugin:updater|check"),
        [updater](const CommandArgs&, CommandReply reply) { updater->check(std::move(reply)); });
    bridge.registerAsyncCommand(
        QStringLiteral("plugin:updater|download"), [updater, b](const CommandArgs& args, CommandReply reply) {
            const quint64 rid = args.requireU64(QStringLiteral("rid"));
            updater->download(rid, channelOf(*b, args), std::move(reply));
        });
    bridge.registerAsyncCommand(
        QStringLiteral("plugin:updater|install"), [updater](const CommandArgs& args, CommandReply reply) {
            updater->install(args.requireU64(QStringLiteral("rid")), std::move(reply));
        });
    bridge.registerAsyncCommand(QStringLiteral("plugin:updater|download_and_install"),
        [updater, b](const CommandArgs& args, CommandReply reply) {
            const quint64 rid = args.requireU64(QStringLiteral("rid"));
            updater->downloadAndInstall(rid, channelOf(*b, args), std::move(reply));
        });
    // A reference, not ownership: the caller may use the Updater but must not delete it.
    return *updater;
}

} // namespace dorvik
