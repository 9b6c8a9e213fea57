/*
 * Answers the commands the host passes in by id. A command runs on the current TimerCommands when
 * the user is signed in and the timer is ready; otherwise it is refused or held in a queue. follow
 * is the central step: session changes, timer changes, setTimer and receive all call it. It pushes
 * a changed status line to the host and drains or refuses the queue. A single-shot timer armed for
 * the oldest deadline drives expire, and every reply goes through answer.
 */
#include "ui/desktop/AppCommandHandler.h"

#include "ui/common/HostApi.h"
#include "ui/common/Log.h"
#include "ui/common/TaskFailures.h"
#include "ui/desktop/TimerCommands.h"
#include "ui/desktop/TrayMenuState.h"
#include "ui/service/SessionStore.h"

namespace dorvik {
namespace {

bool isKnown(const QString& command)
{
    return command == QLatin1StringView("toggle") || command == QLatin1StringView("start")
        || command == QLatin1StringView("stop");
}

} // namespace

AppCommandHandler::AppCommandHandler(
    HostApi& host, const SessionStore& sessions, std::chrono::milliseconds holdLimit, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_sessions(sessions)
    , m_holdLimit(holdLimit)
{
    m_subscription = host.onAppCommand([this](qint64 id, const QString& command) { receive(id, command); });
    m_expiry.setSingleShot(true);
    connect(&m_expiry, &QTimer::timeout, this, &AppCommandHandler::expire);
    connect(&sessions, &SessionStore::stateChanged, this, &AppCommandHandler::follow);
    // Runs follow once so that the host's status line matches the state from the start.
    follow();
}

AppCommandHandler::~AppCommandHandler() = default;

QString AppCommandHandler::signedOutText()
{
    return QStringLiteral("Signed out: sign in to Dorvik first");
}
QString AppCommandHandler::startingText()
{
    return QStringLiteral("Starting");
}

void AppCommandHandler::setTimer(TimerCommands* timer)
{
    // Cutting every connection from the old timer keeps its changed or destroyed signals from
    // reaching this handler later.
    if (m_timer)
        disconnect(m_timer, nullptr, this, nullptr);
    m_timer = timer;
    if (timer) {
        connect(timer, &TimerCommands::changed, this, &AppCommandHandler::follow);
        // Connections of an earlier timer are cut above, so this is the current one going.
        connect(timer, &QObject::destroyed, this, [this] {
            m_timer = nullptr;
            follow();
        });
    }
    follow();
}

bool AppCommandHandler::ready() const
{
    return m_sessions.state().status == SessionStatus::LoggedIn && m_timer && m_timer->ready();
}

QString AppCommandHandler::statusLine() const
{
    switch (m_sessions.state().status) {
    case SessionStatus::LoggedOut:
        return QStringLiteral("Signed out");
    case SessionStatus::Loading:
        return startingText();
    case SessionStatus::LoggedIn:
        break;
    }
    // A signed-in user with no timer, or with one that is not ready yet, still reads as Starting.
    return ready() ? m_timer->statusLine() : startingText();
}

void AppCommandHandler::receive(qint64 id, const QString& command)
{
    // The command check comes first, so an unknown command gets the same answer signed in or out;
    // the echoed name is cut to 40 characters.
    if (!isKnown(command)) {
        answer(id, QStringLiteral("Unknown command: %1").arg(command.left(40)));
        return;
    }
    if (m_sessions.state().status == SessionStatus::LoggedOut) {
        // The window shows the sign-in screen, which is where the user can do something about it.
        ignoreFailure(m_host.summonWindow());
        answer(id, signedOutText());
        return;
    }
    // A command is carried out at once only when none is held, so it cannot run ahead of older
    // ones.
    if (ready() && m_held.empty()) {
        carryOut(id, command);
        return;
    }
    // With maxHeld at 8, a ninth command held at the same time is refused.
    if (m_held.size() >= static_cast<size_t>(maxHeld)) {
        answer(id, QStringLiteral("Too many requests while Dorvik is starting; this one was not carried out"));
        return;
    }
    m_held.push_back({ id, command, QDeadlineTimer(m_holdLimit) });
    // Held commands all share one hold limit and are queued in arrival order, so the front one has
    // the earliest deadline and a running timer needs no change.
    if (!m_expiry.isActive())
        m_expiry.start(m_holdLimit);
    follow();
}

void AppCommandHandler::follow()
{
    const QString line = statusLine();
    if (line != m_pushed) {
        m_pushed = line;
        ignoreFailure(m_host.appSetStatus(line));
    }
    if (m_held.empty())
        return;
    if (m_sessions.state().status == SessionStatus::LoggedOut) {
        std::deque<Held> held;
        // The queue is taken out before any answer goes out, so each held command is answered once
        // even if a call made here leads back into follow.
        held.swap(m_held);
        m_expiry.stop();
        ignoreFailure(m_host.summonWindow());
        for (const Held& request : held)
            answer(request.id, signedOutText());
        return;
    }
    if (!ready())
        return;
    std::deque<Held> held;
    held.swap(m_held);
    m_expiry.stop();
    // In the order they came. One that finds the start or stop of an earlier one in flight says so.
    for (const Held& request : held)
        carryOut(request.id, request.command);
}

void AppCommandHandler::expire()
{
    while (!m_held.empty() && m_held.front().deadline.hasExpired()) {
        const Held request = m_held.front();
        m_held.pop_front();
        Log::warning(QStringLiteral("Dropped a %1 command: still signing in").arg(request.command));
        // Example: a hold limit of 1500 ms reads as 2 s, since the seconds are rounded up.
        answer(request.id,
            QStringLiteral("Dorvik was still signing in after %1 s; nothing was done")
                .arg(std::chrono::ceil<std::chrono::seconds>(m_holdLimit).count()));
    }
    // If the timer fires a little early, the loop finds nothing expired and the timer is armed
    // again for at least 1 ms.
    if (!m_held.empty())
        m_expiry.start(std::max(std::chrono::milliseconds(1),
            std::chrono::ceil<std::chrono::milliseconds>(m_held.front().deadline.remainingTimeAsDuration())));
}

void AppCommandHandler::carryOut(qint64 id, const QString& command)
{
    // The timer is fixed at the call, so a later setTimer does not change which timer runs this
    // command; the returned task is not awaited.
    carryOutOn(id, command, m_timer);
}

QCoro::Task<> AppCommandHandler::carryOutOn(qint64 id, QString command, TimerCommands* timer)
{
    // The handler may be gone by the time run finishes; the guard keeps answer from running on a
    // destroyed object.
    const QPointer<AppCommandHandler> self(this);
    const QString reply = co_await timer->run(std::move(command));
    if (self)
        answer(id, reply);
}

void AppCommandHandler::answer(qint64 id, const QString& text)
{
    // A failure's text comes from the service: the host takes a few hundred characters at most.
    const QString reply = tray::shortened(text, maxReplyLength);
    Q_EMIT answered(id, reply);
    ignoreFailure(m_host.appCommandDone(id, reply));
}

} // namespace dorvik
