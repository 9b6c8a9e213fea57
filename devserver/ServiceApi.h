#pragma once

#include "devserver/DevServerOptions.h"
#include "devserver/EntryRoutes.h"
#include "devserver/HttpRequest.h"
#include "devserver/HttpResponse.h"
#include "devserver/ReferenceRoutes.h"
#include "devserver/RequestFields.h"
#include "devserver/Store.h"
#include "devserver/TokenRoutes.h"

#include <QObject>

namespace dorvik {
class Clock;
}

namespace dorvik::devserver {

class GoogleStandIn;

// The service's routes: token authentication under /api/TokenAuth/ and the application services
// under /api/services/app/. This class finds the route, checks the caller of an application route
// and wraps the answer in the service envelope; the route families answer. Every change of a time
// entry is announced with timeEntryChanged after its request succeeded.
class ServiceApi final : public QObject {
    Q_OBJECT

public:
    // `google` is asked who the access codes of Google sign-ins belong to; it must outlive the routes.
    ServiceApi(Store& store, const DevServerOptions& options, const Clock& clock, const GoogleStandIn& google,
        QObject* parent = nullptr);

    [[nodiscard]] HttpResponse handle(const HttpRequest& request);

Q_SIGNALS:
    void timeEntryChanged(qint64 userId, int type, const QByteArray& timeEntryView, const QString& connectionId);

private:
    // The caller as the access token says; refuses a missing or unknown token, and a tenant header
    // that names another tenant.
    [[nodiscard]] Caller authenticate(const HttpRequest& request);
    // Answers an application route; none when there is none at `rest` (the path after the prefix).
    [[nodiscard]] std::optional<QByteArray> answerAppRoute(const QString& rest, const HttpRequest& request);
    void emitChanges();

    Store& m_store;
    const Clock& m_clock;
    TokenRoutes m_tokens;
    EntryRoutes m_entries;
    ReferenceRoutes m_reference;
};

} // namespace dorvik::devserver
