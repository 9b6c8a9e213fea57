#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace dorvik::wire {

// ISO-8601 with milliseconds and the local UTC offset ("+00:00", never "Z"), as the service expects:
// 2026-12-14T23:59:59.999+01:00.
[[nodiscard]] QString dateTime(const QDateTime& value);

// Reads a received date-time: an offset or "Z" denotes that instant, no offset means local time.
// Absent, null, empty or unreadable text gives nothing. The result reads as local time (see
// lib/clock/LocalTime.h: it carries the local offset of its instant).
[[nodiscard]] std::optional<QDateTime> readDateTime(const QJsonValue& value);
// The same reading of UTF-8 text.
[[nodiscard]] std::optional<QDateTime> readDateTime(std::string_view utf8);

// Percent-encoding of query values: keeps ASCII letters, digits and - _ . ! ~ * ' ( ), escapes the
// UTF-8 bytes of everything else.
[[nodiscard]] QByteArray percentEncode(const QString& text);

// Ids and other integers exactly as sent (64-bit, no detour through double when avoidable).
// Numbers beyond ±2^53, where a double stops being exact, are absent; fractions are cut to their
// whole part.
[[nodiscard]] std::optional<qint64> readInt(const QJsonValue& value);
// The same rule for a number read by another JSON reader.
[[nodiscard]] std::optional<qint64> boundedInteger(qint64 value);
[[nodiscard]] std::optional<qint64> boundedInteger(double value);
[[nodiscard]] std::optional<bool> readBool(const QJsonValue& value);
[[nodiscard]] std::optional<QString> readString(const QJsonValue& value);

// A JSON object written with its members in the order they were added (QJsonObject sorts them). Only
// members that are set are written; a member set to null is written as null.
class OrderedObject {
public:
    OrderedObject& add(const QString& key, const QJsonValue& value);
    template <class T> OrderedObject& addIf(const QString& key, const std::optional<T>& value)
    {
        if (value)
            add(key, toJson(*value));
        return *this;
    }
    OrderedObject& addRaw(const QString& key, const QByteArray& json);

    [[nodiscard]] QByteArray toJson() const;

    static QJsonValue toJson(qint64 v) { return QJsonValue(v); }
    static QJsonValue toJson(int v) { return QJsonValue(v); }
    static QJsonValue toJson(bool v) { return QJsonValue(v); }
    static QJsonValue toJson(const QString& v) { return QJsonValue(v); }
    static QJsonValue toJson(const QDateTime& v) { return QJsonValue(dateTime(v)); }
    static QJsonValue toJson(const QList<qint64>& v);

private:
    std::vector<std::pair<QString, QByteArray>> m_members;
};

// A query parameter as a caller gives it: not given (left out), explicitly null (refused before
// anything is sent), or a value.
template <class T> class Param {
public:
    Param() = default;
    Param(std::nullptr_t)
        : m_state(State::Null)
    {
    }
    Param(T value)
        : m_state(State::Value)
        , m_value(std::move(value))
    {
    }

    [[nodiscard]] bool isGiven() const { return m_state != State::Absent; }
    [[nodiscard]] bool isNull() const { return m_state == State::Null; }
    [[nodiscard]] const T& value() const { return *m_value; }

private:
    enum class State { Absent, Null, Value };
    State m_state = State::Absent;
    std::optional<T> m_value;
};

// Builds "?Key=value&…" in the order the parameters are added. A null parameter throws ClientError
// "The parameter '<name>' cannot be null.".
class Query {
public:
    Query& add(const char* key, const char* name, const Param<qint64>& p);
    Query& add(const char* key, const char* name, const Param<bool>& p);
    Query& add(const char* key, const char* name, const Param<QString>& p);
    Query& add(const char* key, const char* name, const Param<QDateTime>& p);

    // base + path + query, without a trailing "?" or "&".
    [[nodiscard]] QByteArray url(const QString& base, const char* path) const;

private:
    void append(const char* key, const QString& text);
    static void refuseNull(const char* name);

    QByteArray m_query;
};

} // namespace dorvik::wire
