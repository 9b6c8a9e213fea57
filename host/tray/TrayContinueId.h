#pragma once

#include <QStringView>
#include <QtGlobal>

#include <optional>

namespace dorvik {

// The entry id of a tray continue item's id after its "continue-" prefix: a signed 64-bit decimal
// with an optional leading sign; anything else, or overflow, is nullopt.
[[nodiscard]] std::optional<qint64> parseTrayContinueId(QStringView text);

} // namespace dorvik
