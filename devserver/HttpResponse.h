/*
 * A plain value describing one answer: its status, content type, body, extra headers and whether
 * the connection closes afterwards. The static helpers fill in the common cases.
 */
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

namespace dorvik::devserver {

// One HTTP answer, written with a Content-Length.
struct HttpResponse {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool closeConnection = false;

    [[nodiscard]] static HttpResponse json(int status, const QByteArray& body);
    [[nodiscard]] static HttpResponse text(int status, const QByteArray& body);
    [[nodiscard]] static HttpResponse empty(int status);
    [[nodiscard]] static QByteArray reasonPhrase(int status);
};

} // namespace dorvik::devserver
