#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace dorvik {

// Replaces `path` with `data` through a temporary file and a rename, so that a crash mid-write leaves
// either the old or the new content, never a mix. Creates missing parent folders. Gives an error text
// on failure, with the file left as it was.
[[nodiscard]] std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& data);

} // namespace dorvik
