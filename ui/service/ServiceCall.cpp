/*
 * Turns HTTP answers from the service into JSON values. callRoute sends a request through the
 * given transport and hands the answer to readAnswer, which picks the JSON by status. A 200 body
 * is parsed once, and a top-level "result" member is taken as the value. Other 2xx answers go
 * through unwrapResult, which rewrites the body as the result's JSON text. A 204 yields no value,
 * and every other status throws ApiException; parseJsonText and jsonText convert between text and
 * any JSON value.
 */
#include "ui/service/ServiceCall.h"

#include "ui/common/Log.h"
#include "ui/service/ServiceErrors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace dorvik {

QJsonValue parseJsonText(const QByteArray& text)
{
    // Blank or whitespace-only text reads as JSON null rather than as an error.
    if (text.trimmed().isEmpty())
        return QJsonValue::Null;
    // QJsonDocument reads only objects and arrays at the top level: read the text as the only
    // element of an array.
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson('[' + text + ']', &error);
    // The wrapped text must give exactly one element: "42" gives [42] and yields 42, while "1,2"
    // parses as a two-element array and throws "unexpected JSON text".
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        throw JsonError(
            error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("unexpected JSON text"));
    return doc.array().at(0);
}

QByteArray jsonText(const QJsonValue& value)
{
    const QByteArray json = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
    // Drops the bracket on each end of the compact array text: the value 5 gives "[5]" and then
    // "5", and a string gives its quoted form.
    return json.mid(1, json.size() - 2);
}

// The URL without its query: a query can carry a token.
void logUnwrapping(const QByteArray& url)
{
    // Cuts at the first '?': "/api/x?token=a" is logged as "/api/x".
    const qsizetype q = url.indexOf('?');
    Log::debug(QStringLiteral("Extracting result property from API response: %1")
                   .arg(QString::fromUtf8(q < 0 ? url : url.left(q))));
}

HttpAnswer unwrapResult(HttpAnswer answer, const QByteArray& url)
{
    const QByteArray trimmed = answer.body.trimmed();
    // Arrays, scalars and empty bodies have no envelope and pass through untouched.
    if (!trimmed.startsWith('{'))
        return answer;
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(answer.body, &error);
    // Unreadable JSON is logged and the answer is kept, so the status check in readAnswer still
    // decides the outcome.
    if (error.error != QJsonParseError::NoError) {
        Log::error(QStringLiteral("Error in transformResult: %1").arg(error.errorString()));
        return answer;
    }
    if (!doc.isObject() || !doc.object().contains(QLatin1StringView("result")))
        return answer;
    logUnwrapping(url);
    // The result member becomes text again: a string result abc becomes the body "abc" with its
    // quotes.
    answer.body = jsonText(doc.object().value(QLatin1StringView("result")));
    return answer;
}

QCoro::Task<std::optional<QJsonValue>> callRoute(Transport& transport, HttpRequest request)
{
    // Kept apart because the request is moved into send and the URL is still needed for the log
    // line.
    const QByteArray url = request.url;
    HttpAnswer answer = co_await transport.send(std::move(request));
    co_return readAnswer(std::move(answer), url);
}

std::optional<QJsonValue> readAnswer(HttpAnswer answer, const QByteArray& url)
{
    if (answer.status == 200) {
        // The common case, parsed once: an envelope gives its "result" member as it is, without the
        // detour through text that other 2xx answers take.
        const QByteArray trimmed = answer.body.trimmed();
        if (trimmed.startsWith('{')) {
            QJsonParseError error {};
            const QJsonDocument doc = QJsonDocument::fromJson(answer.body, &error);
            if (error.error == QJsonParseError::NoError && doc.isObject()) {
                const QJsonObject object = doc.object();
                const auto result = object.constFind(QLatin1StringView("result"));
                if (result == object.constEnd())
                    return QJsonValue(object);
                logUnwrapping(url);
                return *result;
            }
            if (error.error != QJsonParseError::NoError)
                Log::error(QStringLiteral("Error in transformResult: %1").arg(error.errorString()));
        }
        // Bodies that are not an object, or not readable JSON, go through parseJsonText, which
        // throws JsonError for unreadable text.
        return parseJsonText(answer.body);
    }
    // Other 2xx answers get their body unwrapped before the status decides between no value and
    // ApiException.
    if (answer.status > 200 && answer.status < 300)
        answer = unwrapResult(std::move(answer), url);
    if (answer.status == 204)
        return std::nullopt;
    // Every status outside 200 and 204 ends here, including 201 and the other 2xx codes.
    throw ApiException(answer.status, QString::fromUtf8(answer.body), answer.headers);
}

} // namespace dorvik
