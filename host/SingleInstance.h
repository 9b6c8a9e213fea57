#pragma once

#include "host/InstanceMessage.h"
#include "host/InstanceSocketChannel.h"

#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace dorvik {

class InstanceBusChannel;

// One running program per user session. The first start claims the hand-over channel (a name on the
// session bus, or a local socket in the user's runtime folder where there is no bus; holding the
// name, it serves on the socket as well when it can); a later start hands its argument list to it,
// gets a short text back and ends. Decided in main() before anything
// else of the program exists.
//
//   SingleInstance instance;
//   const auto outcome = instance.claimOrHandOver(QCoreApplication::arguments().mid(1));
//   if (outcome.role == SingleInstance::Role::HandedOver) return 0;
//   ... build the program ...
//   instance.setHandler([&](const QStringList&) { window.showAndFocus(); return QString(); });
class SingleInstance final {
public:
    struct Options {
        // The bus to claim on; unset: the session bus. A disconnected one means "no bus".
        std::optional<QDBusConnection> bus;
        QString busName; // empty: the application identifier
        QString socketFolder; // empty: InstanceSocketChannel::defaultFolder()
        InstanceLimits limits;
        // How long a later start waits for the running program's answer, its start-up included.
        std::chrono::milliseconds answerTimeout { 20'000 };
        // How long the running program gives a local connection to deliver its request.
        std::chrono::milliseconds requestTimeout { 5'000 };
        // Hand-overs kept while the running program is still starting (before setHandler).
        int maxHeldRequests = 8;
    };

    enum class Role {
        Running, // this process is the program; hand-overs come to the handler
        Unguarded, // the channel could not be used: this process runs without a guard (error says why)
        HandedOver, // another process runs; reply holds its answer and this one should end with 0
        Failed, // another process runs, but the hand-over failed or was refused (error says why)
        Absent, // handOver() only: no program runs
    };

    struct Outcome {
        Role role = Role::Failed;
        QString reply;
        QString error;
    };

    // The running program's answer to a later start's arguments: a short text, empty for none.
    using Handler = std::function<QString(const QStringList& arguments)>;
    // The same, answered later: `answer` must be called exactly once.
    using AsyncHandler = std::function<void(const QStringList& arguments, InstanceAnswer answer)>;

    SingleInstance();
    explicit SingleInstance(Options options);
    ~SingleInstance();

    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Once per object. Runs the event loop while it waits for an answer.
    [[nodiscard]] Outcome claimOrHandOver(const QStringList& arguments);

    // Hands `arguments` to the running program, never claiming the channel: HandedOver, Failed,
    // Absent when no program runs, or Unguarded when neither channel can be used (error says why).
    // Runs the event loop while it waits for an answer.
    [[nodiscard]] Outcome handOver(const QStringList& arguments);

    // What the running program does with hand-overs; those that came before are handled now, in order.
    void setHandler(Handler handler);
    void setAsyncHandler(AsyncHandler handler);

    // Gives the channel up, for a successor (a restart) or because the program is ending.
    void release();

private:
    void serveSocketToo(InstanceSocketChannel::Settings settings, const InstanceRequestSink& sink);
    void receive(const QStringList& arguments, InstanceAnswer answer);

    Options m_options;
    std::unique_ptr<InstanceBusChannel> m_bus;
    std::unique_ptr<InstanceSocketChannel> m_socket;
    AsyncHandler m_handler;
    std::deque<std::pair<QStringList, InstanceAnswer>> m_held;
};

} // namespace dorvik
