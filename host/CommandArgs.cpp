/*
 * Reads typed command arguments from a JSON object and builds error texts that describe the
 * offending value. Every JSON number has type Double, so the helpers check the QVariant type
 * first: a number held as a 64-bit integer stays exact, and only other numbers are judged by their
 * double. The require readers treat absent and null alike as missing. The optional readers return
 * nullopt for both, but still reject a present value of the wrong type.
 */
#include "host/CommandArgs.h"

#include <QVariant>

#include <cmath>

namespace dorvik {
namespace {

bool isWholeNumber(const QJsonValue& v)
{
    if (!v.isDouble())
        return false;
    // A number held as an integer counts as whole even beyond 2^53, where a double could not hold
    // it exactly.
    if (v.toVariant().typeId() == QMetaType::LongLong)
        return true;
    const double d = v.toDouble();
    // Otherwise 3.0 counts as whole, while 3.5, infinity and NaN do not.
    return std::isfinite(d) && std::floor(d) == d;
}

QString numberText(const QJsonValue& v)
{
    if (v.toVariant().typeId() == QMetaType::LongLong)
        return QString::number(v.toInteger());
    const double d = v.toDouble();
    // Whole doubles below 1e18 print without an exponent, so 1e3 prints as 1000. Others print with
    // 17 significant digits, so 0.1 prints as 0.10000000000000001.
    if (std::floor(d) == d && std::fabs(d) < 1e18)
        return QString::number(static_cast<qint64>(d));
    return QString::number(d, 'g', 17);
}

} // namespace

QString CommandArgs::describe(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("boolean `%1`").arg(v.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
    case QJsonValue::Double:
        return isWholeNumber(v) ? QStringLiteral("integer `%1`").arg(numberText(v))
                                : QStringLiteral("floating point `%1`").arg(numberText(v));
    case QJsonValue::String:
        return QStringLiteral("string \"%1\"").arg(v.toString());
    case QJsonValue::Array:
        return QStringLiteral("sequence");
    case QJsonValue::Object:
        return QStringLiteral("map");
    }
    // Reached only for a type that none of the cases above names.
    return QStringLiteral("unknown");
}

QString CommandArgs::invalidType(const QJsonValue& value, const QString& expected)
{
    return QStringLiteral("invalid type: %1, expected %2").arg(describe(value), expected);
}

std::optional<qint64> CommandArgs::toI64(const QJsonValue& v)
{
    if (!isWholeNumber(v))
        return std::nullopt;
    if (v.toVariant().typeId() == QMetaType::LongLong)
        return v.toInteger();
    const double d = v.toDouble();
    // The accepted range is -2^63 inclusive to 2^63 exclusive, the range of qint64. 2^63 itself is
    // an exact double but not a qint64, so it is refused.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<qint64>(d);
}

ArgumentError CommandArgs::invalid(const QString& key, const QString& problem) const
{
    return { QStringLiteral("invalid args `%1` for command `%2`: %3").arg(key, m_command, problem) };
}

QJsonValue CommandArgs::require(const QString& key) const
{
    const QJsonValue v = m_args.value(key);
    // An absent key and an explicit null both count as missing.
    if (v.isUndefined() || v.isNull())
        throw ArgumentError { QStringLiteral("command %1 missing required key %2").arg(m_command, key) };
    return v;
}

QString CommandArgs::requireString(const QString& key) const
{
    const QJsonValue v = require(key);
    if (!v.isString())
        throw invalid(key, invalidType(v, QStringLiteral("a string")));
    return v.toString();
}

bool CommandArgs::requireBool(const QString& key) const
{
    const QJsonValue v = require(key);
    if (!v.isBool())
        throw invalid(key, invalidType(v, QStringLiteral("a boolean")));
    return v.toBool();
}

quint64 CommandArgs::requireU64(const QString& key) const
{
    const QJsonValue v = require(key);
    if (!isWholeNumber(v))
        throw invalid(key, invalidType(v, QStringLiteral("u64")));
    if (v.toVariant().typeId() == QMetaType::LongLong) {
        const qint64 i = v.toInteger();
        // A negative integer is whole, so it passes the type check and is refused for its value
        // instead: -1 gives "invalid value: integer `-1`, expected u64".
        if (i < 0)
            throw invalid(key, QStringLiteral("invalid value: %1, expected u64").arg(describe(v)));
        return static_cast<quint64>(i);
    }
    const double d = v.toDouble();
    // Doubles from 0 up to, but not including, 2^64 fit in a quint64.
    if (d < 0 || d >= 18446744073709551616.0)
        throw invalid(key, QStringLiteral("invalid value: %1, expected u64").arg(describe(v)));
    return static_cast<quint64>(d);
}

QJsonArray CommandArgs::requireArray(const QString& key) const
{
    const QJsonValue v = require(key);
    if (!v.isArray())
        throw invalid(key, invalidType(v, QStringLiteral("a sequence")));
    return v.toArray();
}

std::optional<QString> CommandArgs::optionalString(const QString& key) const
{
    const QJsonValue v = m_args.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        throw invalid(key, invalidType(v, QStringLiteral("a string")));
    return v.toString();
}

std::optional<QJsonArray> CommandArgs::optionalArray(const QString& key) const
{
    const QJsonValue v = m_args.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isArray())
        throw invalid(key, invalidType(v, QStringLiteral("a sequence")));
    return v.toArray();
}

} // namespace dorvik
