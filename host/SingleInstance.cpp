/*
 * Decides whether this process is the program or hands its arguments to one already running.
 * claimOrHandOver claims a bus name first, and a local socket when there is no bus or the bus
 * refuses. A process that claims routes requests through receive, which passes them to the handler
 * or keeps a few until one is set. A process that loses hands its arguments over the channel it
 * lost on, retrying while the holder is not yet serving. release refuses every kept request and
 * closes both channels; the destructor calls it.
 */
#include "host/SingleInstance.h"

#include "host/AppIdentity.h"
#include "host/InstanceBusChannel.h"
#include "host/InstanceSocketChannel.h"
#include "host/platform/Diagnostics.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace dorvik {
namespace {

// Runs the event loop for `period`, or until `deadline` if that comes first.
void pause(std::chrono::milliseconds period, const QDeadlineTimer& deadline)
{
    // A local event loop, so channel traffic and timers go on while waiting. The wait is the
    // shorter of period and the time left, never below zero: period 100 ms with 40 ms left waits
    // 40 ms.
    QEventLoop loop;
    QTimer::singleShot(
        std::min<qint64>(period.count(), std::max<qint64>(0, deadline.remainingTime())), &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

SingleInstance::SingleInstance()
    : SingleInstance(Options {})
{
}

SingleInstance::SingleInstance(Options options)
    : m_options(std::move(options))
{
    // Only an unset bus is replaced; a disconnected one is kept and means no bus.
    if (!m_options.bus)
        m_options.bus = QDBusConnection::sessionBus();
    if (m_options.busName.isEmpty())
        m_options.busName = QString(identity::identifier);
}

SingleInstance::~SingleInstance()
{
    release();
}

SingleInstance::Outcome SingleInstance::claimOrHandOver(const QStringList& arguments)
{
    // One deadline for the whole call, shared by every retry.
    const QDeadlineTimer deadline(m_options.answerTimeout);
    const InstanceBusChannel::Settings busSettings { *m_options.bus, m_options.busName, m_options.limits };
    InstanceSocketChannel::Settings socketSettings;
    socketSettings.folder = m_options.socketFolder;
    socketSettings.limits = m_options.limits;
    socketSettings.requestTimeout = m_options.requestTimeout;
    bool useBus = busSettings.bus.isConnected();
    QString busError;

    for (;;) {
        QString error;
        InstanceClaim claim = InstanceClaim::Failed;
        if (useBus) {
            // A fresh channel object on each pass; a losing pass drops it again below.
            m_bus = std::make_unique<InstanceBusChannel>(busSettings);
            claim = m_bus->claim(&error);
        }
        // From here on this call keeps to the socket, retries included, and the bus's error is
        // kept for the message.
        if (useBus && claim == InstanceClaim::Failed) {
            // A bus that will not give us the name: the socket still keeps a second copy out.
            m_bus.reset();
            useBus = false;
            busError = error;
        }
        if (!useBus) {
            if (socketSettings.folder.isEmpty())
                socketSettings.folder = InstanceSocketChannel::defaultFolder();
            m_socket = std::make_unique<InstanceSocketChannel>(socketSettings);
            claim = m_socket->claim(&error);
        }
        if (claim == InstanceClaim::Claimed) {
            const InstanceRequestSink sink
                = [this](const QStringList& received, InstanceAnswer answer) { receive(received, std::move(answer)); };
            // With the bus held, the socket is an extra way in, not the guard.
            if (m_bus) {
                m_bus->setSink(sink);
                serveSocketToo(socketSettings, sink);
            } else {
                m_socket->setSink(sink);
            }
            return { Role::Running, {}, {} };
        }
        // A process that did not claim serves neither channel.
        m_bus.reset();
        m_socket.reset();
        // Both claims failed: the message joins the bus's error and the socket's as "bus; socket".
        if (claim == InstanceClaim::Failed)
            return { Role::Unguarded, {}, busError.isEmpty() ? error : busError + QStringLiteral("; ") + error };

        // The hand-over goes over the channel whose claim was lost.
        const InstanceHandOverResult result = useBus
            ? InstanceBusChannel::handOver(busSettings, arguments, deadline)
            : InstanceSocketChannel::handOver(socketSettings, arguments, deadline);
        switch (result.outcome) {
        case InstanceHandOver::Answered:
            return { Role::HandedOver, result.text, {} };
        case InstanceHandOver::Refused:
            return { Role::Failed, {}, QStringLiteral("it refused the hand-over: %1").arg(result.text) };
        case InstanceHandOver::Failed:
            return { Role::Failed, {}, result.text };
        case InstanceHandOver::TimedOut:
            break;
        case InstanceHandOver::Gone:
            // It ended meanwhile, or it has taken the channel and is not serving it yet: try again.
            if (!deadline.hasExpired()) {
                // After 100 ms the loop tries to claim again, so a holder that has ended leaves
                // the channel to this process.
                pause(std::chrono::milliseconds(100), deadline);
                continue;
            }
            break;
        }
        // The timeout is rounded up to whole seconds: 20,000 ms reads 20 s, 1,500 ms reads 2 s.
        return { Role::Failed, {},
            QStringLiteral("it did not answer within %1 s")
                .arg(std::chrono::ceil<std::chrono::seconds>(m_options.answerTimeout).count()) };
    }
}

SingleInstance::Outcome SingleInstance::handOver(const QStringList& arguments)
{
    const QDeadlineTimer deadline(m_options.answerTimeout);
    const InstanceBusChannel::Settings busSettings { *m_options.bus, m_options.busName, m_options.limits };
    InstanceSocketChannel::Settings socketSettings;
    socketSettings.folder
        = m_options.socketFolder.isEmpty() ? InstanceSocketChannel::defaultFolder() : m_options.socketFolder;
    socketSettings.limits = m_options.limits;
    socketSettings.requestTimeout = m_options.requestTimeout;
    const bool busUsable = busSettings.bus.isConnected();
    if (!busUsable && socketSettings.folder.isEmpty())
        return { Role::Unguarded, {}, QStringLiteral("there is neither a session bus nor a runtime folder") };

    // The bus first, as the running program claims it; the socket where its claim on the bus failed.
    InstanceHandOverResult result { InstanceHandOver::Gone, {} };
    if (busUsable)
        result = InstanceBusChannel::handOver(busSettings, arguments, deadline);
    // Gone on the bus falls through to the socket; Gone on both, or on the only one tried, means
    // Absent.
    if (result.outcome == InstanceHandOver::Gone && !socketSettings.folder.isEmpty())
        result = InstanceSocketChannel::handOver(socketSettings, arguments, deadline);
    switch (result.outcome) {
    case InstanceHandOver::Answered:
        return { Role::HandedOver, result.text, {} };
    case InstanceHandOver::Refused:
        return { Role::Failed, {}, QStringLiteral("it refused the hand-over: %1").arg(result.text) };
    case InstanceHandOver::Failed:
        return { Role::Failed, {}, result.text };
    case InstanceHandOver::Gone:
        return { Role::Absent, {}, {} };
    case InstanceHandOver::TimedOut:
        break;
    }
    return { Role::Failed, {},
        QStringLiteral("it did not answer within %1 s")
            .arg(std::chrono::ceil<std::chrono::seconds>(m_options.answerTimeout).count()) };
}

// Settings come by value, so filling in the default folder changes only this copy.
void SingleInstance::serveSocketToo(InstanceSocketChannel::Settings settings, const InstanceRequestSink& sink)
{
    // A later start without the session bus (a console whose environment lacks its address) finds
    // the program on the socket as well. Best effort: the bus is what keeps a second copy out here.
    if (settings.folder.isEmpty())
        settings.folder = InstanceSocketChannel::defaultFolder();
    if (settings.folder.isEmpty())
        return;
    m_socket = std::make_unique<InstanceSocketChannel>(settings);
    QString error;
    if (m_socket->claim(&error) == InstanceClaim::Claimed) {
        m_socket->setSink(sink);
        return;
    }
    m_socket.reset();
    // A failed claim is kept quiet unless it gave a reason.
    if (!error.isEmpty())
        diag::write(QStringLiteral("[instance] not reachable without the session bus: ") + error);
}

void SingleInstance::setHandler(Handler handler)
{
    // A null handler clears the handler, so later requests are kept again.
    if (!handler) {
        setAsyncHandler(nullptr);
        return;
    }
    // Answers at once with the handler's text and false, where this file's refusals pass true.
    setAsyncHandler([handler = std::move(handler)](const QStringList& arguments, InstanceAnswer answer) {
        answer({ handler(arguments), false });
    });
}

void SingleInstance::setAsyncHandler(AsyncHandler handler)
{
    m_handler = std::move(handler);
    // Requests are drained in arrival order. Each is taken off the queue before the handler runs,
    // and the handler is checked again on each pass, so one that clears itself stops the draining.
    while (m_handler && !m_held.empty()) {
        auto [arguments, answer] = std::move(m_held.front());
        m_held.pop_front();
        m_handler(arguments, std::move(answer));
    }
}

void SingleInstance::release()
{
    // Every kept request is refused, so no later start is left waiting for an answer.
    while (!m_held.empty()) {
        auto [arguments, answer] = std::move(m_held.front());
        m_held.pop_front();
        answer({ QStringLiteral("the program is ending"), true });
    }
    m_bus.reset();
    m_socket.reset();
}

void SingleInstance::receive(const QStringList& arguments, InstanceAnswer answer)
{
    if (m_handler) {
        m_handler(arguments, std::move(answer));
        return;
    }
    // Still starting: kept until the program can act on it, a few at most.
    if (m_held.size() >= static_cast<size_t>(m_options.maxHeldRequests)) {
        answer({ QStringLiteral("still starting"), true });
        return;
    }
    m_held.emplace_back(arguments, std::move(answer));
}

} // namespace dorvik
