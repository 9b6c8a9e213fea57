/*
 * Finds the per-user configuration folder named after identity::identifier: the roaming
 * application-data folder on Windows, Qt's generic configuration location elsewhere. An empty
 * result means no folder could be found.
 */
#include "host/ConfigDir.h"

#include "host/AppIdentity.h"

#include <QDir>
#include <QStandardPaths>

#if defined(Q_OS_WIN)
#include "host/platform/windows/WinKnownFolder.h"
#endif

namespace dorvik {

QString configDir()
{
#if defined(Q_OS_WIN)
    // %APPDATA%\com.karvelin.dorvik.desktop: the roaming folder, so the settings follow the user.
    const std::optional<std::wstring> folder = roamingAppDataFolder(QString(identity::identifier).toStdWString());
    return folder ? QDir::fromNativeSeparators(QString::fromStdWString(*folder)) : QString();
#else
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // No writable location gives an empty string, like a failed Windows lookup, and callers then
    // skip their files.
    if (base.isEmpty())
        return {};
    return QDir(base).filePath(identity::identifier);
#endif
}

} // namespace dorvik
