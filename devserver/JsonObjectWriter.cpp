/*
 * Builds JSON object text by appending "key":value pairs to m_members in call order and adding the
 * braces only in bytes(), so a writer can be read more than once and still extended. Scalars are
 * written by hand, while objects and arrays use QJsonDocument's compact output.
 */
#include "devserver/JsonObjectWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <cmath>

namespace dorvik::devserver {

JsonObjectWriter& JsonObjectWriter::add(const char* key, const QJsonValue& value)
{
    return addRaw(key, encode(value));
}

// The key goes in unescaped and the value is inserted verbatim, so it must already be valid JSON;
// adding a key twice writes it twice.
JsonObjectWriter& JsonObjectWriter::addRaw(const char* key, const QByteArray& json)
{
    if (!m_members.isEmpty())
        m_members += ',';
    // Keys are plain ASCII names written in the code.
    m_members += '"';
    m_members += key;
    m_members += "\":";
    m_members += json;
    return *this;
}

// Null and undefined values both leave the member out.
JsonObjectWriter& JsonObjectWriter::addIfNotNull(const char* key, const QJsonValue& value)
{
    if (!value.isNull() && !value.isUndefined())
        add(key, value);
    return *this;
}

QByteArray JsonObjectWriter::bytes() const
{
    return '{' + m_members + '}';
}

QByteArray JsonObjectWriter::encode(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QByteArrayLiteral("null");
    case QJsonValue::Bool:
        return value.toBool() ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
    case QJsonValue::Object:
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    case QJsonValue::Array:
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // NaN and infinity have no JSON form, so they become null.
        if (!std::isfinite(d))
            return QByteArrayLiteral("null");
        // Whole numbers below the bound are written as integers, so 3.0 becomes 3; fractions and
        // larger values take the shortest round-tripping form, so 0.1 stays 0.1.
        if (std::trunc(d) == d && std::fabs(d) < 9.007199254740992e15)
            return QByteArray::number(static_cast<qint64>(d));
        return QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::String:
        return quote(value.toString());
    }
    return QByteArrayLiteral("null");
}

QByteArray JsonObjectWriter::quote(const QString& text)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20) {
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

// Elements are joined verbatim; an empty list gives [].
QByteArray JsonObjectWriter::array(const QList<QByteArray>& elements)
{
    QByteArray out = "[";
    for (qsizetype i = 0; i < elements.size(); ++i) {
        if (i > 0)
            out += ',';
        out += elements[i];
    }
    out += ']';
    return out;
}

} // namespace dorvik::devserver
