/*
 * Serves GET /desktop/<name> from one folder. handle declines paths outside the prefix, or any
 * path when no folder is set, and answers 405 to other methods. It then checks the name with
 * isPlainName and resolves it inside the folder. Links, non-files and files whose parent is not
 * the folder are refused. It caps the size and sends the bytes with a content type chosen from the
 * suffix.
 */
#include "devserver/ReleaseFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace dorvik::devserver {
namespace {

// The suffix match is case sensitive, so latest.json gets application/json while LATEST.JSON falls
// through to application/octet-stream.
QByteArray contentTypeOf(const QString& name)
{
    if (name.endsWith(QLatin1StringView(".json")))
        return QByteArrayLiteral("application/json");
    if (name.endsWith(QLatin1StringView(".deb")))
        return QByteArrayLiteral("application/vnd.debian.binary-package");
    return QByteArrayLiteral("application/octet-stream");
}

} // namespace

bool ReleaseFiles::isPlainName(const QString& name)
{
    // The leading-dot refusal covers ".", ".." and hidden names. '/' and '\' are outside the
    // allowed set below, so "a/b" fails, while "app_1.2+b1~rc.deb" passes.
    if (name.isEmpty() || name.size() > 255 || name.startsWith(u'.'))
        return false;
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.'
            || c == u'_' || c == u'-' || c == u'+' || c == u'~';
    });
}

std::optional<HttpResponse> ReleaseFiles::handle(const HttpRequest& request) const
{
    static const QLatin1StringView prefix("/desktop/");
    if (m_folder.isEmpty() || !request.path.startsWith(prefix))
        return std::nullopt;
    const QString name = request.path.mid(prefix.size());
    const HttpResponse notFound = HttpResponse::text(404, "No such release file.");
    // The method is checked before the name, so a POST to any /desktop/ path gets 405 rather than
    // 404.
    if (request.method != "GET")
        return HttpResponse::text(405, "Release files are read with GET.");
    if (!isPlainName(name))
        return notFound;
    const QDir folder(m_folder);
    const QFileInfo info(folder.filePath(name));
    // A link could lead anywhere; the file must really be in the folder.
    if (info.isSymLink() || !info.isFile() || info.canonicalPath() != QFileInfo(m_folder).canonicalFilePath())
        return notFound;
    if (info.size() > maxFileBytes)
        return HttpResponse::text(500, "The release file is too large for the stand-in.");
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly))
        return notFound;
    HttpResponse response { 200, contentTypeOf(name), file.read(maxFileBytes), {}, false };
    return response;
}

} // namespace dorvik::devserver
