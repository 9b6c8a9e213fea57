// The tray's continue ids on both sides of the bridge: the host reads the entry id from a menu item
// id ("continue-42") exactly as a signed 64-bit decimal, and the user interface turns the event the
// host sends for it (and any other payload of that event) into the entry to continue, or ignores it.
//
// Input: UTF-8 text, read as the item id's tail and as the JSON payload of a `tray:continue` event.

#include "FuzzSupport.h"

#include "host/tray/TrayContinueId.h"
#include "ui/common/JsonNumbers.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <limits>

using namespace dorvik;

namespace {

// A decimal with an optional sign, read another way: without leading zeros it has at most 19
// digits, which an unsigned 64-bit number holds, before its range is checked.
std::optional<qint64> plainReading(QStringView text)
{
    const bool negative = text.startsWith(QLatin1Char('-'));
    if (negative || text.startsWith(QLatin1Char('+')))
        text = text.sliced(1);
    if (text.isEmpty())
        return std::nullopt;
    for (const QChar c : text) {
        if (c.unicode() < u'0' || c.unicode() > u'9')
            return std::nullopt;
    }
    while (text.size() > 1 && text.front() == QLatin1Char('0'))
        text = text.sliced(1);
    if (text.size() > 19)
        return std::nullopt;
    quint64 magnitude = 0;
    for (const QChar c : text)
        magnitude = magnitude * 10 + (c.unicode() - u'0');
    const quint64 largest = quint64(std::numeric_limits<qint64>::max());
    if (magnitude > largest + (negative ? 1 : 0))
        return std::nullopt;
    if (!negative)
        return qint64(magnitude);
    return magnitude == largest + 1 ? std::numeric_limits<qint64>::min() : -qint64(magnitude);
}

// The entry the user interface continues for this payload of `tray:continue`, if any.
std::optional<qint64> uiReading(const QJsonValue& payload)
{
    const std::optional<qint64> id = wholeNumber(payload);
    return id && *id >= 1 ? id : std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    const QString tail = QString::fromUtf8(input);

    // The host: the menu item id's tail is the id, exactly.
    const std::optional<qint64> id = parseTrayContinueId(tail);
    FUZZ_CHECK(id == plainReading(tail));

    // The host sends positive ids only; the user interface continues exactly that entry.
    if (id && *id >= 1)
        FUZZ_CHECK(uiReading(QJsonValue(*id)) == id);

    // Any payload: what the user interface continues is a whole number of at least 1 that is the
    // payload's value exactly.
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson('[' + input + ']', &error);
    if (error.error == QJsonParseError::NoError && document.array().size() == 1) {
        const QJsonValue payload = document.array().at(0);
        if (const std::optional<qint64> taken = uiReading(payload)) {
            FUZZ_CHECK(*taken >= 1);
            FUZZ_CHECK(payload.isDouble() && double(*taken) == payload.toDouble());
            FUZZ_CHECK(payload.toInteger(-1) == *taken);
        }
    }
    return 0;
}
