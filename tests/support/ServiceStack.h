#pragma once

#include "host/HostBridge.h"
#include "lib/clock/Clock.h"
#include "ui/common/HostApi.h"
#include "ui/service/AuthorizedFetch.h"
#include "ui/service/SecretStore.h"
#include "ui/service/ServiceClientCache.h"
#include "ui/service/SessionStore.h"
#include "ui/service/Transport.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QString>

#include <chrono>
#include <coroutine>
#include <memory>
#include <vector>

namespace dorvik {
class SecretBackend;
}

namespace dorvik::test {

// Passes every request on and records it, by route ("TimeEntries/CreateOrEdit", "TokenAuth/RefreshToken").
// The answer of a held request waits until release(), so a test can make an answer arrive late.
class RecordingTransport final : public Transport {
public:
    explicit RecordingTransport(Transport& inner)
        : m_inner(inner)
    {
    }

    QCoro::Task<HttpAnswer> send(HttpRequest request) override;

    // The route of a request URL: the path after "/api/services/app/" or "/api/".
    [[nodiscard]] static QString routeOf(const QByteArray& url);

    // Requests in the order they went out; an empty route gives all of them.
    [[nodiscard]] QList<HttpRequest> requests(const QString& route = {}) const;
    [[nodiscard]] int count(const QString& route) const { return static_cast<int>(requests(route).size()); }
    // Routes of every request so far, in order.
    [[nodiscard]] QStringList routes() const;
    // When each of those requests went out (ms since 1970).
    [[nodiscard]] QList<qint64> sentAtMs(const QString& route) const;
    void clear()
    {
        m_sent.clear();
        m_sentAt.clear();
    }

    // Holds the answer of the next request to `route` (once per call).
    void holdNext(const QString& route) { m_holdNext.append(route); }
    // Lets every held answer through (later, on the event loop).
    void release();
    [[nodiscard]] int heldCount() const { return static_cast<int>(m_waiting.size()); }
    // Requests sent whose answers have not been handed back yet.
    [[nodiscard]] int inFlight() const { return m_inFlight; }

private:
    Transport& m_inner;
    QList<HttpRequest> m_sent;
    QList<qint64> m_sentAt;
    QStringList m_holdNext;
    std::vector<std::coroutine_handle<>> m_waiting;
    int m_inFlight = 0;
};

// The service layer as the program builds it, against one server: the plain transport (recorded),
// the session store on the real Secret Service of the test session, the authorized fetch and the
// client cache.
class ServiceStack {
public:
    explicit ServiceStack(QString baseUrl, const Clock& clock = Clock::system(),
        std::chrono::milliseconds stall = std::chrono::seconds(10));
    ~ServiceStack();

    ServiceStack(const ServiceStack&) = delete;
    ServiceStack& operator=(const ServiceStack&) = delete;

    // Signs in with the seed password; throws what the sign-in throws.
    void signIn(const QString& emailAddress = QStringLiteral("ada@dorvik.test"));
    [[nodiscard]] qint64 userId() const;

    QString baseUrl;
    std::unique_ptr<SecretBackend> secretBackend;
    HostBridge bridge;
    QNetworkAccessManager network;
    NetworkTransport plain;
    RecordingTransport recorder;
    HostApi hostApi;
    SecretStore secrets;
    SessionStore sessions;
    AuthorizedFetch fetch;
    ServiceClientCache services;
};

} // namespace dorvik::test
