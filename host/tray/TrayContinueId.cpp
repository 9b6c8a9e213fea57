/*
 * Parses a signed decimal into qint64 by accumulating the magnitude as unsigned. The bound allows
 * one more for negatives, so the minimum value parses without overflow.
 */
#include "host/tray/TrayContinueId.h"

#include <limits>

namespace dorvik {

std::optional<qint64> parseTrayContinueId(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-'))) {
        negative = text[0] == QLatin1Char('-');
        ++i;
    }
    // An empty text or a lone sign has no digits and is refused.
    if (i == text.size())
        return std::nullopt;
    const quint64 limit
        = negative ? quint64(std::numeric_limits<qint64>::max()) + 1 : quint64(std::numeric_limits<qint64>::max());
    quint64 magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const quint64 digit = c - u'0';
        // Checked before multiplying. For a positive number with magnitude 922337203685477580 and
        // digit 8, (9223372036854775807-8)/10 = 922337203685477579 is smaller, so it is refused;
        // digit 7 passes.
        if (magnitude > (limit - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (!negative)
        return static_cast<qint64>(magnitude);
    // Magnitude 2^63 cannot be negated as qint64, so it maps to min() directly.
    return magnitude == limit ? std::numeric_limits<qint64>::min() : -static_cast<qint64>(magnitude);
}

} // namespace dorvik
