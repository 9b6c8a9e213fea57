/*
 * Converts between the service's wire text and Qt values: date-times both ways, integers, booleans
 * and strings read from JSON values, percent-encoded query strings, and JSON objects that keep
 * their member order. readDateTime first tries readInstantFast, which parses the service's own ISO
 * shape by hand into epoch milliseconds, and falls back to Qt's ISO reader for any other text.
 * Query gathers encoded "key=value&" pairs in m_query, and url() joins them to a base and a path.
 * OrderedObject keeps each member as ready-made JSON text in m_members and writes them in the
 * order they were added.
 */
#include "ui/service/WireFormat.h"

#include "lib/clock/LocalTime.h"
#include "ui/service/ServiceErrors.h"

#include <QJsonDocument>
#include <QTimeZone>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

namespace dorvik::wire {

QString dateTime(const QDateTime& value)
{
    // The offset is that of the local zone at this instant, so summer and winter dates can carry
    // different offsets.
    const QDateTime local = value.toLocalTime();
    const int offset = local.offsetFromUtc();
    // Offset seconds become whole minutes, so 3600 gives "+01:00" and -19800 gives "-05:30". A
    // zero offset takes the '+' branch and gives "+00:00".
    const int absMinutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"))
        + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        + QStringLiteral("%1:%2")
              .arg(absMinutes / 60, 2, 10, QLatin1Char('0'))
              .arg(absMinutes % 60, 2, 10, QLatin1Char('0'));
}

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
constexpr qint64 daysFromCivil(int year, int month, int day)
{
    // Counts years from March, so a leap day falls at the end of its year. January and February
    // belong to the year before.
    const int y = month <= 2 ? year - 1 : year;
    // Floor division for negative years, so each 400-year era of 146097 days starts on a multiple
    // of 400.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // Worked example for 1970-01-01: y=1969, era=4, yearOfEra=369, dayOfYear=306, dayOfEra=135080.
    // Then 4*146097+135080=719468, and subtracting 719468 gives 0.
    return qint64(era) * 146097 + dayOfEra - 719468;
}

constexpr int codeOf(char c)
{
    // Widened through unsigned char, so UTF-8 bytes of 0x80 and above give positive codes and
    // never match an ASCII digit or separator.
    return static_cast<unsigned char>(c);
}
constexpr int codeOf(QChar c)
{
    return c.unicode();
}

template <class Char> struct IsoCursor {
    const Char* text;
    qsizetype size;
    qsizetype at = 0;

    // Past the end the code is -1, so digitAt and is() fail there and never read beyond the text.
    int code(qsizetype i) const { return i < size ? codeOf(text[i]) : -1; }
    bool digitAt(qsizetype i) const { return code(i) >= '0' && code(i) <= '9'; }
    bool is(char c) const { return code(at) == c; }
    // `count` decimal digits, or -1.
    int number(int count)
    {
        int value = 0;
        // `at` moves past each digit it accepts. On failure it stays on the offending character,
        // and the caller drops the whole reading.
        for (int i = 0; i < count; ++i, ++at) {
            if (!digitAt(at))
                return -1;
            value = value * 10 + code(at) - '0';
        }
        return value;
    }
    // `count` digits followed by `separator`, or -1.
    int numberThen(int count, char separator)
    {
        const int value = number(count);
        // The separator is consumed only after the digits are read. A failed number skips the
        // separator check because of short-circuiting.
        return value >= 0 && skip(separator) ? value : -1;
    }
    bool skip(char c)
    {
        if (!is(c))
            return false;
        ++at;
        return true;
    }
};

// The instant of the one shape the service writes, yyyy-MM-ddTHH:mm:ss with an optional fraction and
// "Z" or an offset ±HH:mm, without building a QDateTime on the way. Any other text, local times
// without an offset included, gives nothing and is left to Qt's reader.
template <class Char> std::optional<qint64> readInstantFast(const Char* text, qsizetype size)
{
    IsoCursor<Char> c { text, size };
    const int year = c.numberThen(4, '-');
    const int month = c.numberThen(2, '-');
    const int day = c.numberThen(2, 'T');
    const int hour = c.numberThen(2, ':');
    const int minute = c.numberThen(2, ':');
    const int second = c.number(2);
    // The readings continue after a failed part; this single check rejects them all.
    // QDate::isValid turns away dates such as February 30. A second of 60 is left to Qt's reader.
    if (std::min({ year, month, day, hour, minute, second }) < 0 || !QDate::isValid(year, month, day) || hour > 23
        || minute > 59 || second > 59)
        return std::nullopt;
    int msec = 0;
    if (c.skip('.')) {
        if (!c.digitAt(c.at))
            return std::nullopt;
        // Milliseconds; further digits are cut, as readDateTime() does for every reading.
        for (int scale = 100; c.digitAt(c.at); ++c.at, scale /= 10)
            msec += (c.code(c.at) - '0') * scale;
    }
    int offsetSeconds = 0;
    if (!c.skip('Z')) {
        // The sign is noted before skip() consumes it.
        const bool negative = c.is('-');
        if (!c.skip('+') && !c.skip('-'))
            return std::nullopt;
        const int offsetHours = c.numberThen(2, ':');
        const int offsetMinutes = c.number(2);
        if (offsetHours < 0 || offsetHours > 23 || offsetMinutes < 0 || offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (negative ? -1 : 1);
    }
    // Trailing text of any kind, such as a zone name, makes the fast reading fail.
    if (c.at != c.size)
        return std::nullopt;
    // For "2026-12-14T23:59:59.999+01:00" the offset of 3600 s is subtracted, giving the UTC
    // instant 22:59:59.999.
    const qint64 seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
    return seconds * 1000 + msec;
}

std::optional<QDateTime> readDateTimeByQt(QString text)
{
    // Fractions longer than milliseconds (".1234567") are cut to three digits, which Qt reads.
    const qsizetype dot = text.indexOf(QLatin1Char('.'), 19);
    // Only a dot right after "yyyy-MM-ddTHH:mm:ss" is treated as the start of a fraction. The text
    // is taken by value so it can be cut here.
    if (dot == 19) {
        qsizetype end = dot + 1;
        while (end < text.size() && text.at(end).isDigit())
            ++end;
        // For ".1234567" there are 7 digits, so 4 characters are removed from dot+4, leaving
        // ".123".
        if (end - dot - 1 > 3)
            text.remove(dot + 4, end - dot - 4);
    }
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return toLocal(parsed);
}

} // namespace

std::optional<QDateTime> readDateTime(const QJsonValue& value)
{
    // Null, undefined, numbers and other non-string values all give nothing.
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    if (text.isEmpty())
        return std::nullopt;
    // The UTF-16 text goes to the fast path directly; no QDateTime is built unless the fast shape
    // fails.
    if (const std::optional<qint64> instant = readInstantFast(text.constData(), text.size()))
        return localDateTime(*instant);
    return readDateTimeByQt(text);
}

std::optional<QDateTime> readDateTime(std::string_view utf8)
{
    if (utf8.empty())
        return std::nullopt;
    if (const std::optional<qint64> instant = readInstantFast(utf8.data(), qsizetype(utf8.size())))
        return localDateTime(*instant);
    // Only the fallback decodes the bytes to a QString; the fast path reads the raw UTF-8.
    return readDateTimeByQt(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
}

QByteArray percentEncode(const QString& text)
{
    // Qt always keeps letters, digits and - _ . ~; the second argument adds ! * ' ( ) to the
    // characters left unescaped.
    return QUrl::toPercentEncoding(text, "!~*'()");
}

std::optional<qint64> readInt(const QJsonValue& value)
{
    // Any JSON number counts as a double here; strings holding digits give nothing.
    if (!value.isDouble())
        return std::nullopt;
    // Integers are kept exactly; a value that is not a whole number gives the sentinel.
    constexpr qint64 notWhole = std::numeric_limits<qint64>::min();
    // toInteger returns the sentinel when the number is not exactly an integer. An actual value
    // equal to the sentinel still ends up as nothing, because the double path rejects it as out of
    // range.
    if (const qint64 i = value.toInteger(notWhole); i != notWhole)
        return boundedInteger(i);
    // A fraction such as 2.7 reaches the cast and becomes 2; -2.7 becomes -2.
    return boundedInteger(value.toDouble());
}

namespace {
constexpr qint64 exactLimit = qint64(1) << 53;
}

std::optional<qint64> boundedInteger(qint64 value)
{
    // Both limits are inclusive, so exactly ±2^53 is accepted.
    return value >= -exactLimit && value <= exactLimit ? std::optional(value) : std::nullopt;
}

std::optional<qint64> boundedInteger(double value)
{
    // Compared as doubles before any cast: casting a double out of range is undefined. NaN fails both.
    if (!(value >= -double(exactLimit) && value <= double(exactLimit)))
        return std::nullopt;
    return static_cast<qint64>(value);
}

std::optional<bool> readBool(const QJsonValue& value)
{
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

std::optional<QString> readString(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

OrderedObject& OrderedObject::add(const QString& key, const QJsonValue& value)
{
    // Serialise one value through a one-element array and strip the brackets.
    QByteArray json = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
    // Compact output has no whitespace, so "[…]" minus its first and last byte is the value's own
    // JSON, for example "null" or "\"a\\\"b\"".
    return addRaw(key, json.mid(1, json.size() - 2));
}

OrderedObject& OrderedObject::addRaw(const QString& key, const QByteArray& json)
{
    // Neither the text nor the key is checked. A repeated key is kept and written twice.
    m_members.emplace_back(key, json);
    return *this;
}

QByteArray OrderedObject::toJson() const
{
    QByteArray out = "{";
    for (const auto& [key, json] : m_members) {
        // A size above 1 means a member has already been written, so a comma goes before this one.
        // With no members the result is "{}".
        if (out.size() > 1)
            out += ',';
        // The key goes through the same one-element-array trick, so quotes and control characters
        // in it are escaped.
        const QByteArray k = QJsonDocument(QJsonArray { key }).toJson(QJsonDocument::Compact);
        out += k.mid(1, k.size() - 2);
        out += ':';
        out += json;
    }
    out += '}';
    return out;
}

QJsonValue OrderedObject::toJson(const QList<qint64>& v)
{
    QJsonArray array;
    for (qint64 id : v)
        array.append(id);
    return array;
}

void Query::refuseNull(const char* name)
{
    throw ClientError(QStringLiteral("The parameter '%1' cannot be null.").arg(QLatin1StringView(name)));
}

void Query::append(const char* key, const QString& text)
{
    // The key is written as given, without encoding. The trailing '&' is left for url() to trim.
    m_query += key;
    m_query += '=';
    m_query += percentEncode(text);
    m_query += '&';
}

Query& Query::add(const char* key, const char* name, const Param<qint64>& p)
{
    // A null throws before anything is appended, so a refused query never holds a partial entry.
    // An absent parameter adds nothing.
    if (p.isNull())
        refuseNull(name);
    if (p.isGiven())
        append(key, QString::number(p.value()));
    return *this;
}

Query& Query::add(const char* key, const char* name, const Param<bool>& p)
{
    if (p.isNull())
        refuseNull(name);
    if (p.isGiven())
        append(key, p.value() ? QStringLiteral("true") : QStringLiteral("false"));
    return *this;
}

Query& Query::add(const char* key, const char* name, const Param<QString>& p)
{
    if (p.isNull())
        refuseNull(name);
    if (p.isGiven())
        append(key, p.value());
    return *this;
}

Query& Query::add(const char* key, const char* name, const Param<QDateTime>& p)
{
    if (p.isNull())
        refuseNull(name);
    if (p.isGiven())
        append(key, dateTime(p.value()));
    return *this;
}

QByteArray Query::url(const QString& base, const char* path) const
{
    // The base is converted to UTF-8 as it is; neither it nor the path is percent-encoded.
    QByteArray url = base.toUtf8() + path;
    if (!m_query.isEmpty())
        url += '?' + m_query;
    // Example: "A=1&B=2&" becomes base+path+"?A=1&B=2". With no parameters, any trailing '?' or
    // '&' run on the path itself is trimmed as well.
    while (url.endsWith('?') || url.endsWith('&'))
        url.chop(1);
    return url;
}

} // namespace dorvik::wire
