/*
 * Turns request bodies, query values and the tenant header into typed values, refusing bad input
 * with ApiError::validation that names the field. bodyObject parses the body once, and the opt*
 * readers then pull members from that object; absent and null members read as none. The readers
 * that take text share the date-time and whole-number checks defined here. Each refusal is thrown,
 * so a route stops at the first bad field.
 */
#include "devserver/RequestFields.h"

#include "devserver/ApiError.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace dorvik::devserver {

namespace {

// Longest list optIntArray accepts, counted before duplicates are dropped.
constexpr qsizetype maxListItems = 100;

// Only JSON numbers count, so the string "3" is refused. 3.0 passes while 2.5, infinities and
// magnitudes above the bound (for example 1e16) do not, which keeps the qint64 cast exact.
bool isWholeNumber(const QJsonValue& v)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    return std::isfinite(d) && std::floor(d) == d && std::fabs(d) <= 9.007199254740992e15;
}

} // namespace

std::optional<qint64> parseDateTime(const QString& text)
{
    // Tries the form with milliseconds first and then plain ISO 8601; both parse the trimmed text,
    // so surrounding spaces are accepted.
    QDateTime dt = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(text.trimmed(), Qt::ISODate);
    if (!dt.isValid())
        return std::nullopt;
    return dt.toMSecsSinceEpoch();
}

QJsonObject bodyObject(const HttpRequest& request)
{
    // A body of only whitespace counts as empty. Every body refusal names the field "input".
    if (request.body.trimmed().isEmpty())
        throw ApiError::validation(QStringLiteral("The request body is required."), QStringLiteral("input"));
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError)
        throw ApiError::validation(QStringLiteral("The request body is not valid JSON: %1.").arg(error.errorString()),
            QStringLiteral("input"));
    // Valid JSON such as [1] or "x" still fails here; only an object is accepted.
    if (!doc.isObject())
        throw ApiError::validation(QStringLiteral("The request body must be a JSON object."), QStringLiteral("input"));
    return doc.object();
}

std::optional<qint64> optInt(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!isWholeNumber(v))
        throw ApiError::validation(
            QStringLiteral("The field %1 must be a whole number.").arg(QLatin1String(key)), QString::fromLatin1(key));
    // The cast is exact because isWholeNumber already refused fractions and out-of-range
    // magnitudes, so 2.0 reads as 2.
    return static_cast<qint64>(v.toDouble());
}

std::optional<bool> optBool(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isBool())
        throw ApiError::validation(
            QStringLiteral("The field %1 must be true or false.").arg(QLatin1String(key)), QString::fromLatin1(key));
    return v.toBool();
}

std::optional<QString> optString(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        throw ApiError::validation(
            QStringLiteral("The field %1 must be a text.").arg(QLatin1String(key)), QString::fromLatin1(key));
    return v.toString();
}

QString requiredString(const QJsonObject& o, const char* key, const char* label)
{
    const std::optional<QString> v = optString(o, key);
    // A whitespace-only text is refused, but a text that passes is returned untrimmed. A member
    // that is not a string fails earlier in optString with its type message.
    if (!v || v->trimmed().isEmpty())
        throw ApiError::validation(
            QStringLiteral("The %1 field is required.").arg(QLatin1String(label)), QString::fromLatin1(key));
    return *v;
}

std::optional<qint64> optDateTime(const QJsonObject& o, const char* key)
{
    // A non-string member fails inside optString with the "must be a text" message, before any
    // date parsing.
    const std::optional<QString> text = optString(o, key);
    if (!text)
        return std::nullopt;
    const std::optional<qint64> ms = parseDateTime(*text);
    if (!ms)
        throw ApiError::validation(QStringLiteral("The value '%1' is not valid for %2.").arg(*text, QLatin1String(key)),
            QString::fromLatin1(key));
    return ms;
}

QList<qint64> optIntArray(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return {};
    if (!v.isArray())
        throw ApiError::validation(
            QStringLiteral("The field %1 must be a list of whole numbers.").arg(QLatin1String(key)),
            QString::fromLatin1(key));
    const QJsonArray array = v.toArray();
    // The size limit is checked before the items, so 101 entries are refused even if all are
    // duplicates.
    if (array.size() > maxListItems)
        throw ApiError::validation(
            QStringLiteral("The field %1 holds too many items.").arg(QLatin1String(key)), QString::fromLatin1(key));
    QList<qint64> out;
    for (const QJsonValue& item : array) {
        if (!isWholeNumber(item))
            throw ApiError::validation(
                QStringLiteral("The field %1 must be a list of whole numbers.").arg(QLatin1String(key)),
                QString::fromLatin1(key));
        const auto id = static_cast<qint64>(item.toDouble());
        // Keeps the first occurrence in order, so [3, 1, 3] yields [3, 1]. The linear contains is
        // bounded by the 100-item limit.
        if (!out.contains(id))
            out.append(id);
    }
    return out;
}

qint64 queryInt(const HttpRequest& request, const QString& key, const QString& member)
{
    const std::optional<QString> text = request.queryValue(key);
    // An empty value is treated as missing, so "?id=" gets the "required" refusal rather than "not
    // valid".
    if (!text || text->isEmpty())
        throw ApiError::validation(QStringLiteral("The %1 field is required.").arg(key), member);
    bool ok = false;
    const qint64 value = text->toLongLong(&ok);
    // toLongLong fails on text that is not an integer, such as "12abc", which gets the "not valid"
    // message.
    if (!ok)
        throw ApiError::validation(QStringLiteral("The value '%1' is not valid for %2.").arg(*text, key), member);
    return value;
}

std::optional<qint64> queryDate(const HttpRequest& request, const QString& key, const QString& member)
{
    const std::optional<QString> text = request.queryValue(key);
    // Unlike queryInt this is optional: absent or empty gives none, but a present value that does
    // not parse is refused.
    if (!text || text->isEmpty())
        return std::nullopt;
    const std::optional<qint64> ms = parseDateTime(*text);
    if (!ms)
        throw ApiError::validation(QStringLiteral("The value '%1' is not valid for %2.").arg(*text, key), member);
    return ms;
}

std::optional<qint64> tenantHeader(const HttpRequest& request)
{
    const std::optional<QByteArray> header = request.header("abp.tenantid");
    if (!header || header->trimmed().isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 id = header->trimmed().toLongLong(&ok);
    // Zero, negative and non-numeric ids are refused; only a blank or missing header means no
    // tenant.
    if (!ok || id <= 0)
        throw ApiError::validation(
            QStringLiteral("The Abp.TenantId header must be a tenant id."), QStringLiteral("Abp.TenantId"));
    return id;
}

} // namespace dorvik::devserver
