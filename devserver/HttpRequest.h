#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace dorvik::devserver {

// One parsed HTTP/1.1 request.
struct HttpRequest {
    QByteArray method;
    QByteArray target; // as sent: path and query
    QString path; // percent-decoded path without the query
    QList<QPair<QString, QString>> query; // decoded as ASP.NET does: '+' is a space
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
    QByteArray body;
    quint16 peerPort = 0;

    [[nodiscard]] std::optional<QByteArray> header(const QByteArray& lowerName) const;
    // Query keys match case-insensitively, as the service's model binding does; the first wins.
    [[nodiscard]] std::optional<QString> queryValue(const QString& key) const;
    [[nodiscard]] bool hasQueryKey(const QString& key) const { return queryValue(key).has_value(); }

    // Splits "a=1&b=x+y" into decoded pairs.
    [[nodiscard]] static QList<QPair<QString, QString>> parseQuery(const QByteArray& query);
};

} // namespace dorvik::devserver
