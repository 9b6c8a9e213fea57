/*
 * Looks up headers and query parameters of a parsed request, and decodes a raw query string into
 * name/value pairs. Both lookups scan the list in order and return the first match, or nullopt
 * when there is none.
 */
#include "devserver/HttpRequest.h"

#include <QUrl>

namespace dorvik::devserver {

std::optional<QByteArray> HttpRequest::header(const QByteArray& lowerName) const
{
    for (const auto& [name, value] : headers) {
        // This is an exact byte comparison, so the caller must pass the name in lower case; the
        // parser stores header names lowered.
        if (name == lowerName)
            return value;
    }
    return std::nullopt;
}

std::optional<QString> HttpRequest::queryValue(const QString& key) const
{
    for (const auto& [name, value] : query) {
        if (name.compare(key, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

QList<QPair<QString, QString>> HttpRequest::parseQuery(const QByteArray& query)
{
    QList<QPair<QString, QString>> pairs;
    for (const QByteArray& part : query.split('&')) {
        if (part.isEmpty())
            continue;
        const qsizetype eq = part.indexOf('=');
        QByteArray key = eq < 0 ? part : part.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : part.mid(eq + 1);
        // '+' becomes a space before percent-decoding, so an encoded "%2B" still decodes to a
        // literal '+': "x+y%2B" gives "x y+".
        key.replace('+', ' ');
        value.replace('+', ' ');
        pairs.append({ QString::fromUtf8(QByteArray::fromPercentEncoding(key)),
            QString::fromUtf8(QByteArray::fromPercentEncoding(value)) });
    }
    return pairs;
}

} // namespace dorvik::devserver
