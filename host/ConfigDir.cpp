#include "host/ConfigDir.h"

#include "host/AppIdentity.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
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
    if (base.isEmpty())
        return {};
    return QDir(base).filePath(identity::identifier);
#endif
}

std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& data)
{
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir))
        return QStringLiteral("cannot create folder %1").arg(dir);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (file.write(data) != data.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace dorvik
