/*
 * Wraps every answer in the service's JSON envelope. success inserts an already encoded result,
 * failure turns an ApiError into the error object, and ok and error pair those bodies with an HTTP
 * status ready to send.
 */
#include "devserver/Envelope.h"

#include "devserver/JsonObjectWriter.h"

namespace dorvik::devserver {

QByteArray Envelope::success(const QByteArray& resultJson)
{
    // An empty result is written as the literal null, so `result` always holds a JSON value; a
    // non-empty one is inserted as given, without being re-encoded.
    return JsonObjectWriter()
        .addRaw("result", resultJson.isEmpty() ? QByteArrayLiteral("null") : resultJson)
        .add("targetUrl", QJsonValue::Null)
        .add("success", true)
        .add("error", QJsonValue::Null)
        .add("unAuthorizedRequest", false)
        .add("__abp", true)
        .bytes();
}

QByteArray Envelope::failure(const ApiError& error)
{
    JsonObjectWriter body;
    body.add("code", 0)
        .add("message", error.message)
        .add("details", error.details.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(error.details));
    // With no validation errors the field is null rather than an empty array; otherwise each
    // (message, member) pair becomes {"message": …, "members": [member]}, a one-element list.
    if (error.validationErrors.isEmpty()) {
        body.add("validationErrors", QJsonValue::Null);
    } else {
        QList<QByteArray> items;
        for (const auto& [message, member] : error.validationErrors) {
            items.append(JsonObjectWriter()
                             .add("message", message)
                             .addRaw("members", JsonObjectWriter::array({ JsonObjectWriter::encode(member) }))
                             .bytes());
        }
        body.addRaw("validationErrors", JsonObjectWriter::array(items));
    }
    return JsonObjectWriter()
        .add("result", QJsonValue::Null)
        .add("targetUrl", QJsonValue::Null)
        .add("success", false)
        .addRaw("error", body.bytes())
        .add("unAuthorizedRequest", error.unauthorizedRequest)
        .add("__abp", true)
        .bytes();
}

HttpResponse Envelope::ok(const QByteArray& resultJson)
{
    return HttpResponse::json(200, success(resultJson));
}

HttpResponse Envelope::error(const ApiError& error)
{
    return HttpResponse::json(error.status, failure(error));
}

} // namespace dorvik::devserver
