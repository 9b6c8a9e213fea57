#pragma once

#include "lib/bridge/Bridge.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <deque>

namespace dorvik {

class HostApi;
class SessionStore;
class TimerCommands;

// The user interface layer's side of the commands that later starts hand to the running program
// (dorvik --toggle, --start, --stop), for the whole run. A command is carried out by the signed-in
// TimerCommands once the timer's state has loaded; one that comes while the program is still
// signing in waits for that (at most `holdLimit`, and no more than maxHeld at once). Signed out,
// a command brings the window forward with the sign-in screen and is answered "Signed out: …".
// The status line the host answers `dorvik --status` with is given to it whenever it changes:
// "Starting", "Signed out", or the timer's line.
class AppCommandHandler final : public QObject {
    Q_OBJECT
public:
    static constexpr int maxHeld = 8;
    // Replies are cut to this many characters.
    static constexpr int maxReplyLength = 300;

    // `host` and `sessions` must outlive this object.
    AppCommandHandler(
        HostApi& host, const SessionStore& sessions, std::chrono::milliseconds holdLimit, QObject* parent = nullptr);
    ~AppCommandHandler() override;

    // The signed-in side, from now until it goes or another one is set.
    void setTimer(TimerCommands* timer);

    [[nodiscard]] QString statusLine() const;
    [[nodiscard]] int heldCount() const { return static_cast<int>(m_held.size()); }

    // Texts of the answers given here.
    [[nodiscard]] static QString signedOutText();
    [[nodiscard]] static QString startingText();

Q_SIGNALS:
    // A command was answered with `reply` (also sent to the host).
    void answered(qint64 id, const QString& reply);

private:
    struct Held {
        qint64 id = 0;
        QString command;
        QDeadlineTimer deadline;
    };

    void receive(qint64 id, const QString& command);
    // Follows the session and the timer: gives the host a changed status line, then carries out,
    // refuses or lets go of the commands held.
    void follow();
    void expire();
    [[nodiscard]] bool ready() const;
    void carryOut(qint64 id, const QString& command);
    QCoro::Task<> carryOutOn(qint64 id, QString command, TimerCommands* timer);
    void answer(qint64 id, const QString& text);

    HostApi& m_host;
    const SessionStore& m_sessions;
    std::chrono::milliseconds m_holdLimit;
    BridgeSubscription m_subscription;
    QPointer<TimerCommands> m_timer;
    std::deque<Held> m_held;
    QTimer m_expiry;
    QString m_pushed;
};

} // namespace dorvik
