// The reader of received date-times: its two entries (a JSON string, UTF-8 text) agree, a reading is
// a valid date-time in the local offset of its instant, and its own quick reading of the service's
// usual shape agrees with Qt's ISO reading of the same text.
//
// Input: the text.

#include "FuzzSupport.h"

#include "lib/clock/LocalTime.h"
#include "ui/service/WireFormat.h"

#include <QJsonValue>

#include <string_view>

namespace {

// Qt's reading of the text, with fractions cut to milliseconds as the reader does.
std::optional<QDateTime> qtReading(QString text)
{
    const qsizetype dot = text.indexOf(QLatin1Char('.'), 19);
    if (dot == 19) {
        qsizetype end = dot + 1;
        while (end < text.size() && text.at(end).isDigit())
            ++end;
        if (end - dot - 1 > 3)
            text.remove(dot + 4, end - dot - 4);
    }
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::useFixedZone();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 256)
        return 0; // date-times are short; longer texts only slow the search down
    const std::string_view utf8(reinterpret_cast<const char*>(data), size);
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));

    const std::optional<QDateTime> fromText = dorvik::wire::readDateTime(utf8);
    const std::optional<QDateTime> fromJson = dorvik::wire::readDateTime(QJsonValue(text));
    FUZZ_CHECK(fuzz::sameDateTime(fromText, fromJson));
    if (fromText) {
        FUZZ_CHECK(fromText->isValid());
        FUZZ_CHECK(fromText->offsetFromUtc() == dorvik::localOffsetAt(fromText->toMSecsSinceEpoch()));
    }

    // Only texts Qt reads are date-times, and they read as the same instant.
    const std::optional<QDateTime> qt = qtReading(text);
    FUZZ_CHECK(fromText.has_value() == qt.has_value());
    if (fromText)
        FUZZ_CHECK(fromText->toMSecsSinceEpoch() == qt->toMSecsSinceEpoch());
    return 0;
}
