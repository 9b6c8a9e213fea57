#include "ui/service/WireFormat.h"

#include "ui/service/ServiceErrors.h"

#include <QJsonDocument>
#include <QTimeZone>
#include <QUrl>
#include <QVariant>

#include <cmath>
#include <limits>

namespace dorvik::wire {

QString dateTime(const QDateTime& value)
{
    const QDateTime local = value.toLocalTime();
    const int offset = local.offsetFromUtc();
    const int absMinutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"))
        + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        + QStringLiteral("%1:%2").arg(absMinutes / 60, 2, 10, QLatin1Char('0')).arg(absMinutes % 60, 2, 10, QLatin1Char('0'));
}

std::optional<QDateTime> readDateTime(const QJsonValue& value)
{
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    QString text = value.toString();
    // Fractions longer than milliseconds (".1234567") are cut to three digits, which Qt reads.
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
    return parsed.toLocalTime();
}

QByteArray percentEncode(const QString& text) { return QUrl::toPercentEncoding(text, "!~*'()"); }

std::optional<qint64> readInt(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    // Integers are kept exactly; a value that is not a whole number gives the sentinel.
    constexpr qint64 notWhole = std::numeric_limits<qint64>::min();
    if (const qint64 i = value.toInteger(notWhole); i != notWhole)
        return i;
    const double d = value.toDouble();
    if (!std::isfinite(d))
        return std::nullopt;
    return static_cast<qint64>(d);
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
    QByteArray json = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return addRaw(key, json.mid(1, json.size() - 2));
}

OrderedObject& OrderedObject::addRaw(const QString& key, const QByteArray& json)
{
    m_members.emplace_back(key, json);
    return *this;
}

QByteArray OrderedObject::toJson() const
{
    QByteArray out = "{";
    for (const auto& [key, json] : m_members) {
        if (out.size() > 1)
            out += ',';
        const QByteArray k = QJsonDocument(QJsonArray{key}).toJson(QJsonDocument::Compact);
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
    m_query += key;
    m_query += '=';
    m_query += percentEncode(text);
    m_query += '&';
}

Query& Query::add(const char* key, const char* name, const Param<qint64>& p)
{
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
    QByteArray url = base.toUtf8() + path;
    if (!m_query.isEmpty())
        url += '?' + m_query;
    while (url.endsWith('?') || url.endsWith('&'))
        url.chop(1);
    return url;
}

} // namespace dorvik::wire
