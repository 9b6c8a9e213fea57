#pragma once

#include "devserver/HttpRequest.h"
#include "devserver/HttpResponse.h"

#include <QString>

#include <optional>

namespace dorvik::devserver {

// A stand-in update publisher: GET /desktop/<name> answers the file <name> of one folder, so the
// feed is /desktop/latest.json and the packages sit beside it. Only plain names of regular files
// directly in the folder are served: no path separators, no "." or "..", no hidden files and no
// symbolic links, so nothing outside the folder can be reached.
class ReleaseFiles final {
public:
    explicit ReleaseFiles(QString folder)
        : m_folder(std::move(folder))
    {
    }

    static constexpr qint64 maxFileBytes = 256LL * 1024 * 1024;

    // The answer when `request` is one of its routes (and a folder is set).
    [[nodiscard]] std::optional<HttpResponse> handle(const HttpRequest& request) const;

    // Whether `name` is a file name this server may look up.
    [[nodiscard]] static bool isPlainName(const QString& name);

private:
    QString m_folder;
};

} // namespace dorvik::devserver
