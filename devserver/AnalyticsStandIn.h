#pragma once

#include "devserver/HttpRequest.h"
#include "devserver/HttpResponse.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <deque>
#include <optional>

namespace dorvik::devserver {

// The analytics capture API on the service's own port: the batch route "/batch/" and the single-event
// routes "/i/v0/e/" and "/capture/". Requests carrying another project key are refused with 401.
// What was accepted is listed, in order, at GET /dev/analytics as [{event, distinct_id, properties}];
// GET /dev/analytics/requests counts every capture request, refused ones included.
class AnalyticsStandIn final {
public:
    explicit AnalyticsStandIn(QString apiKey)
        : m_apiKey(std::move(apiKey))
    {
    }

    // The answer when `request` is one of its routes.
    [[nodiscard]] std::optional<HttpResponse> handle(const HttpRequest& request);

    static constexpr qsizetype maxKeptEvents = 20'000;

private:
    HttpResponse capture(const HttpRequest& request, bool batchRoute);
    void record(const QJsonObject& event);
    [[nodiscard]] QByteArray listing() const;

    QString m_apiKey;
    std::deque<QJsonObject> m_events;
    qint64 m_requests = 0;
    qint64 m_refused = 0;
};

} // namespace dorvik::devserver
