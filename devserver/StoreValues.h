#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QVariant>

#include <cmath>
#include <optional>

namespace dorvik::devserver {

// Values read from the store as the answers write them, and optional values as query parameters.

// Milliseconds since the epoch as an ISO-8601 date-time in UTC, with milliseconds.
inline QString isoUtc(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

inline QJsonValue isoOrNull(const QVariant& ms)
{
    return ms.isNull() ? QJsonValue() : QJsonValue(isoUtc(ms.toLongLong()));
}

// An empty text is written as null, as the service does.
inline QJsonValue textOrNull(const QVariant& v)
{
    return v.isNull() || v.toString().isEmpty() ? QJsonValue() : QJsonValue(v.toString());
}

inline QVariant nullable(const std::optional<qint64>& v)
{
    return v ? QVariant(*v) : QVariant();
}

// Seconds as hours, rounded to two places.
inline double hours(qint64 seconds)
{
    return std::round(seconds / 36.0) / 100.0;
}

} // namespace dorvik::devserver
