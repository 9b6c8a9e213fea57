/*
 * Handles set_dock_visible by writing the choice to dock_hidden before applying it through the
 * callback. A storage failure is only logged, so the taskbar change still happens.
 */
#include "host/DockFlag.h"

#include "host/HostBridge.h"
#include "host/platform/Diagnostics.h"
#include "lib/files/AtomicWrite.h"

#include <QDir>
#include <QFile>

#include <filesystem>
#include <system_error>

namespace dorvik {
namespace {

void persist(const QString& configDir, bool visible)
{
    if (configDir.isEmpty())
        return;
    std::error_code error;
    // The error_code overload reports a failure instead of throwing inside the command handler,
    // and an existing folder is not an error.
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(configDir).toStdString()), error);
    if (error) {
        diag::write(QStringLiteral("[dock] config dir create failed: ") + QString::fromStdString(error.message()));
        return;
    }
    const QString path = QDir(configDir).filePath(QStringLiteral("dock_hidden"));
    // The file holds the inverse of `visible`; start-up in Host.cpp hides the taskbar entry only
    // when it reads "1".
    if (const auto failure = writeFileAtomically(path, visible ? QByteArrayLiteral("0") : QByteArrayLiteral("1")))
        diag::write(QStringLiteral("[dock] persist failed: ") + *failure);
}

} // namespace

void registerDockCommand(
    HostBridge& bridge, const QString& configDir, std::function<void(bool visible)> setTaskbarVisible)
{
    bridge.registerCommand(
        QStringLiteral("set_dock_visible"), [configDir, apply = std::move(setTaskbarVisible)](const CommandArgs& args) {
            const bool visible = args.requireBool(QStringLiteral("visible"));
            persist(configDir, visible);
            // An empty callback leaves the flag stored but not applied.
            if (apply)
                apply(visible);
            return QJsonValue();
        });
}

} // namespace dorvik
