#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QString>
#include <QVariantList>

#include <functional>

class QDBusMessage;
class QObject;

namespace dorvik {

// What the program's watchers of logind (org.freedesktop.login1, on the system bus) share.
namespace logind {

[[nodiscard]] QString serviceName();
[[nodiscard]] QString managerPath();
[[nodiscard]] QString managerInterface();

// A method reply carrying at least one value.
[[nodiscard]] bool isReply(const QDBusMessage& reply);
// Errors that mean nobody, or something other than logind, answers for its name.
[[nodiscard]] bool meansNoLogind(const QDBusMessage& reply);
// The error's message, else its name.
[[nodiscard]] QString errorText(const QDBusMessage& reply);

} // namespace logind

// Asynchronous calls to logind, answered on the thread of `owner`. dropAnswers() makes the answers
// still on their way go unheard (they belong to a logind that went away).
class LogindCalls final {
public:
    using Handler = std::function<void(const QDBusMessage&)>;

    LogindCalls(QDBusConnection bus, QObject* owner);
    ~LogindCalls();
    LogindCalls(const LogindCalls&) = delete;
    LogindCalls& operator=(const LogindCalls&) = delete;

    // A handle on the same connection, for subscriptions.
    [[nodiscard]] QDBusConnection bus() const { return m_bus; }

    void call(const QString& path, const QString& interface, const QString& method, const QVariantList& args,
        Handler handler);
    void callManager(const QString& method, const QVariantList& args, Handler handler);
    void dropAnswers();

private:
    QDBusConnection m_bus;
    QObject* m_owner;
    QObject* m_calls; // parent of the calls in flight; replaced to drop their answers
};

// One delay inhibitor lock of logind ("sleep" or "shutdown") for "Dorvik": asked for, held as the
// descriptor logind hands out, and given back by closing that descriptor. A lock given back while it
// is still being asked for is closed as soon as it arrives. Must be destroyed before `calls`.
class LogindDelayLock final {
public:
    LogindDelayLock(LogindCalls& calls, QString what, QString why);

    // Asks for the lock unless it is held or asked for already; `then` hears logind's answer and is
    // not called when nothing was asked.
    void take(LogindCalls::Handler then = {});
    // Gives the lock back, also one still being asked for.
    void release();
    // Logind went away: nothing is held or on its way any more (its answers must have been dropped).
    void forget();

    [[nodiscard]] bool isHeld() const { return m_lock.isValid(); }

private:
    LogindCalls& m_calls;
    QString m_what;
    QString m_why;
    QDBusUnixFileDescriptor m_lock;
    bool m_asking = false;
    bool m_wanted = false;
};

} // namespace dorvik
