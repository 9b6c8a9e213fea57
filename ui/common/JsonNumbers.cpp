/*
 * Turns a JSON number into a non-negative whole qint64 an exact double allows, or nullopt
 * otherwise.
 */
#include "ui/common/JsonNumbers.h"

namespace dorvik {

std::optional<qint64> wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const qint64 whole = value.toInteger(-1);
    if (whole < 0 || static_cast<double>(whole) != value.toDouble())
        return std::nullopt;
    return whole;
}

} // namespace dorvik
