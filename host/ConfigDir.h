#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace dorvik {

// The per-user configuration folder: $XDG_CONFIG_HOME/com.karvelin.dorvik.desktop (by default under
// ~/.config). Empty when no home folder can be determined.
[[nodiscard]] QString configDir();

// Replaces `path` with `data` through a temporary file and a rename, so a crash mid-write leaves
// either the old or the new content. Creates missing parent folders. Returns an error text on failure.
[[nodiscard]] std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& data);

} // namespace dorvik
