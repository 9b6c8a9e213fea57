#include "devserver/AnalyticsStandIn.h"

#include "devserver/JsonObjectWriter.h"

#include <QJsonDocument>

namespace dorvik::devserver {

namespace {

// Adds the slash only when it is missing, so "/batch" and "/batch/" reach the same route.
QString normalPath(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// Body shared by the 400 and 405 refusals: type validation_error with the given code and detail,
// both Latin-1 text.
HttpResponse refusal(int status, const char* code, const char* detail)
{
    return HttpResponse::json(status,
        JsonObjectWriter()
            .add("type", QStringLiteral("validation_error"))
            .add("code", QString::fromLatin1(code))
            .add("detail", QString::fromLatin1(detail))
            .bytes());
}

} // namespace

std::optional<HttpResponse> AnalyticsStandIn::handle(const HttpRequest& request)
{
    const QString path = normalPath(request.path);
    if (request.method == "GET" && path == QLatin1String("/dev/analytics/"))
        return HttpResponse::json(200, listing());
    if (request.method == "GET" && path == QLatin1String("/dev/analytics/requests/"))
        return HttpResponse::json(
            200, JsonObjectWriter().add("requests", m_requests).add("refused", m_refused).bytes());
    // A path that is none of the three capture routes returns nullopt here and is not counted as a
    // request.
    const bool batchRoute = path == QLatin1String("/batch/");
    if (!batchRoute && path != QLatin1String("/i/v0/e/") && path != QLatin1String("/capture/"))
        return std::nullopt;
    ++m_requests;
    if (request.method != "POST") {
        ++m_refused;
        return refusal(405, "method_not_allowed", "Capture takes POST only.");
    }
    return capture(request, batchRoute);
}

HttpResponse AnalyticsStandIn::capture(const HttpRequest& request, bool batchRoute)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        ++m_refused;
        return refusal(400, "invalid_payload", "The body is not a JSON object.");
    }
    const QJsonObject body = document.object();
    // An empty configured key refuses every request, even a body whose api_key is also empty.
    if (m_apiKey.isEmpty() || body.value(QStringLiteral("api_key")).toString() != m_apiKey) {
        ++m_refused;
        return HttpResponse::json(401,
            JsonObjectWriter()
                .add("type", QStringLiteral("authentication_error"))
                .add("code", QStringLiteral("invalid_api_key"))
                .add("detail", QStringLiteral("Project API key invalid."))
                .bytes());
    }
    // "/capture/" takes a batch too when the body has one.
    if (batchRoute || body.contains(QStringLiteral("batch"))) {
        const QJsonValue batch = body.value(QStringLiteral("batch"));
        if (!batch.isArray()) {
            ++m_refused;
            return refusal(400, "invalid_payload", "The batch is not an array.");
        }
        // Items that are not objects become empty objects, and record then drops them for having
        // no name.
        for (const QJsonValue& event : batch.toArray())
            record(event.toObject());
    } else {
        record(body);
    }
    // The 200 answer is the same whether or not record kept any of the events.
    return HttpResponse::json(200, JsonObjectWriter().add("status", 1).bytes());
}

void AnalyticsStandIn::record(const QJsonObject& event)
{
    const QString name = event.value(QStringLiteral("event")).toString();
    const QJsonObject properties = event.value(QStringLiteral("properties")).toObject();
    // The top-level distinct_id wins; the copy inside properties is only the fallback.
    QString distinctId = event.value(QStringLiteral("distinct_id")).toString();
    if (distinctId.isEmpty())
        distinctId = properties.value(QStringLiteral("distinct_id")).toString();
    // Events without a name or a distinct id are dropped without a word, as the real service does.
    if (name.isEmpty() || distinctId.isEmpty())
        return;
    m_events.push_back(QJsonObject { { QStringLiteral("event"), name }, { QStringLiteral("distinct_id"), distinctId },
        { QStringLiteral("properties"), properties } });
    // Trimming from the front keeps the deque at no more than maxKeptEvents: with 20,000 kept, the
    // 20,001st event evicts the first.
    while (static_cast<qsizetype>(m_events.size()) > maxKeptEvents)
        m_events.pop_front();
}

QByteArray AnalyticsStandIn::listing() const
{
    QJsonArray list;
    for (const QJsonObject& event : m_events)
        list.append(event);
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

} // namespace dorvik::devserver
