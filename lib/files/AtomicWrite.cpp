/*
 * Writes a whole file through QSaveFile after creating its folder, and answers an error text on
 * failure or nothing on success.
 */
#include "lib/files/AtomicWrite.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace dorvik {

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
        // Discards the temporary file, so a short write never replaces the target.
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace dorvik
