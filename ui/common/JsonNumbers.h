#pragma once

#include <QJsonValue>
#include <QtGlobal>

#include <optional>

namespace dorvik {

// A JSON number that is a whole, non-negative value a qint64 holds exactly (as the host sends ids
// and times); anything else gives nothing.
[[nodiscard]] std::optional<qint64> wholeNumber(const QJsonValue& value);

} // namespace dorvik
