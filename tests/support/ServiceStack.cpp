/*
 * Implements the recording transport that sits between the service layer and the plain network
 * transport, and wires a ServiceStack so that every request passes through it. send records each
 * request and its time and forwards it. When holdNext has marked the request's route, send parks
 * the coroutine after the answer arrives, until release schedules it to resume on the event loop.
 */
#include "tests/support/ServiceStack.h"

#include "host/SecretCommands.h"
#include "host/platform/PlatformFactory.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/DevServerProcess.h"

#include <QDateTime>
#include <QTimer>

namespace dorvik::test {

QString RecordingTransport::routeOf(const QByteArray& url)
{
    const qsizetype pathStart = url.indexOf('/', url.indexOf("://") + 3);
    QByteArray path = pathStart < 0 ? QByteArray() : url.mid(pathStart);
    path = path.left(path.indexOf('?') < 0 ? path.size() : path.indexOf('?'));
    // The longer prefix is tried first; other paths under /api/ lose only that part, and any other
    // path comes back whole.
    for (const QByteArray& prefix : { QByteArray("/api/services/app/"), QByteArray("/api/") }) {
        if (path.startsWith(prefix))
            return QString::fromUtf8(path.mid(prefix.size()));
    }
    return QString::fromUtf8(path);
}

QCoro::Task<HttpAnswer> RecordingTransport::send(HttpRequest request)
{
    // removeOne uses up one hold mark per request, so one holdNext call holds just one answer to
    // that route.
    const bool held = m_holdNext.removeOne(routeOf(request.url));
    m_sent.append(request);
    m_sentAt.append(QDateTime::currentMSecsSinceEpoch());
    // Counts from sending until the answer is handed back, so the time a held answer waits is
    // included.
    ++m_inFlight;
    HttpAnswer answer = co_await m_inner.send(std::move(request));
    if (held) {
        struct Held {
            RecordingTransport& transport;
            bool await_ready() const noexcept { return false; }
            // Stores the handle; the coroutine resumes only once release runs.
            void await_suspend(std::coroutine_handle<> handle) { transport.m_waiting.push_back(handle); }
            void await_resume() const noexcept { }
        };
        co_await Held { *this };
    }
    --m_inFlight;
    co_return answer;
}

void RecordingTransport::release()
{
    // Takes the waiting list before resuming anything, and each resumption runs from a zero timer,
    // so release returns before any held caller continues.
    for (std::coroutine_handle<> handle : std::exchange(m_waiting, {}))
        QTimer::singleShot(0, [handle] { handle.resume(); });
}

QList<HttpRequest> RecordingTransport::requests(const QString& route) const
{
    if (route.isEmpty())
        return m_sent;
    QList<HttpRequest> matching;
    for (const HttpRequest& r : m_sent) {
        if (routeOf(r.url) == route)
            matching.append(r);
    }
    return matching;
}

QList<qint64> RecordingTransport::sentAtMs(const QString& route) const
{
    QList<qint64> times;
    for (qsizetype i = 0; i < m_sent.size(); ++i) {
        // m_sentAt is indexed together with m_sent; send appends to both and clear empties both.
        if (routeOf(m_sent[i].url) == route)
            times.append(m_sentAt[i]);
    }
    return times;
}

QStringList RecordingTransport::routes() const
{
    QStringList list;
    for (const HttpRequest& r : m_sent)
        list.append(routeOf(r.url));
    return list;
}

// Members are built in declaration order, so everything passed by reference to a later member
// already exists; baseUrl is read through lambdas, so later changes to it reach the session store
// and the client cache.
ServiceStack::ServiceStack(QString url, const Clock& clock, std::chrono::milliseconds stall)
    : baseUrl(std::move(url))
    , secretBackend(createSecretBackend())
    , plain(network, stall)
    , recorder(plain)
    , hostApi(bridge)
    , secrets(hostApi)
    , sessions(
          secrets, recorder, [this] { return baseUrl; }, clock)
    , fetch(recorder, sessions)
    , services(fetch, [this] { return baseUrl; })
{
    // Puts the secret commands on the bridge that hostApi, and through it SecretStore, are built
    // on.
    registerSecretCommands(bridge, *secretBackend);
}

ServiceStack::~ServiceStack() = default;

void ServiceStack::signIn(const QString& emailAddress)
{
    await(sessions.signInWithPassword(emailAddress, DevServerProcess::seedPassword()));
}

qint64 ServiceStack::userId() const
{
    // 0 while no session is held.
    return sessions.state().session ? sessions.state().session->userId : 0;
}

} // namespace dorvik::test
