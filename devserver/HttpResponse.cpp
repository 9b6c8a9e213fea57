/*
 * Factory helpers build answers with a fixed content type, no extra headers and the connection
 * left open. reasonPhrase gives the text for a status code.
 */
#include "devserver/HttpResponse.h"

namespace dorvik::devserver {

HttpResponse HttpResponse::json(int status, const QByteArray& body)
{
    return HttpResponse { status, QByteArrayLiteral("application/json; charset=utf-8"), body, {}, false };
}

HttpResponse HttpResponse::text(int status, const QByteArray& body)
{
    return HttpResponse { status, QByteArrayLiteral("text/plain; charset=utf-8"), body, {}, false };
}

HttpResponse HttpResponse::empty(int status)
{
    // No content type and an empty body, as suits 204 or a bare 202.
    return HttpResponse { status, {}, {}, {}, false };
}

QByteArray HttpResponse::reasonPhrase(int status)
{
    switch (status) {
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 505:
        return "HTTP Version Not Supported";
    default:
        // Any code not listed gets the generic phrase "Status"; 418, for example, maps to it.
        return "Status";
    }
}

} // namespace dorvik::devserver
