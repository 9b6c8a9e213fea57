#pragma once

#include "devserver/AnalyticsStandIn.h"
#include "devserver/DevServerOptions.h"
#include "devserver/GoogleStandIn.h"
#include "devserver/HttpRequest.h"
#include "devserver/HttpResponse.h"
#include "devserver/HttpServer.h"
#include "devserver/Hub.h"
#include "devserver/ReleaseFiles.h"
#include "devserver/ServiceApi.h"
#include "devserver/Store.h"

#include <QHash>
#include <QObject>
#include <QStringList>

namespace dorvik {
class Clock;
}

namespace dorvik::devserver {

// The whole stand-in service: storage, routes, hub and the injected faults, on one HTTP server.
class DevServer final : public QObject {
    Q_OBJECT

public:
    explicit DevServer(DevServerOptions options, const Clock& clock, QObject* parent = nullptr);

    // Opens the database (seeding it when asked) and starts listening.
    [[nodiscard]] bool start(QString* error);
    [[nodiscard]] quint16 port() const { return m_http.port(); }
    [[nodiscard]] QString baseUrl() const;
    // What the program prints after the base URL.
    [[nodiscard]] QStringList summary() const;
    [[nodiscard]] const Hub& hub() const { return m_hub; }
    [[nodiscard]] const GoogleStandIn& google() const { return m_google; }

private:
    void dispatch(const HttpRequest& request, const HttpResponder& responder);
    void serve(const HttpRequest& request, const HttpResponder& responder);
    [[nodiscard]] bool injectFailure() const;
    // The injected 500 of a request to the service's routes, if any: a planned one first, else by share.
    [[nodiscard]] bool failsNow(const QString& path);
    // POST /dev/faults: changes the injected faults while the service runs.
    [[nodiscard]] HttpResponse changeFaults(const HttpRequest& request);
    // POST /dev/clock?advance=SECONDS: token expiry as if that much time had passed.
    [[nodiscard]] HttpResponse advanceTokenClock(const HttpRequest& request);

    DevServerOptions m_options;
    const Clock& m_clock;
    Store m_store;
    GoogleStandIn m_google; // before the routes that ask it about its access tokens
    ServiceApi m_api;
    Hub m_hub;
    AnalyticsStandIn m_analytics;
    ReleaseFiles m_releases;
    HttpServer m_http;
    QString m_databasePath;
    QHash<QString, int> m_plannedFailures; // lower-case path: how many of its next requests get a 500
    QHash<QString, int> m_droppedAnswers; // lower-case path: how many of its next answers are lost
};

} // namespace dorvik::devserver
