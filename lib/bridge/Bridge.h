#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>

#include <coroutine>
#include <functional>
#include <memory>

namespace dorvik {

// The answer to one command: a JSON result, or a rejection carrying a plain text.
struct BridgeAnswer {
    bool ok = true;
    QJsonValue value; // the result when ok
    QString error; // the rejection text when not ok

    static BridgeAnswer resolved(QJsonValue v) { return { true, std::move(v), {} }; }
    static BridgeAnswer rejected(QString text) { return { false, QJsonValue(), std::move(text) }; }
};

// A host rejection as thrown by co_await bridgeCall(): deliberately not an std::exception, because
// it is a text from the host and not an error object of ours.
struct HostRejection {
    QString text;
};

class Bridge;

// Keeps a listener registered for as long as it lives.
class BridgeSubscription {
public:
    BridgeSubscription() = default;
    BridgeSubscription(Bridge* bridge, quint64 id);
    BridgeSubscription(BridgeSubscription&& other) noexcept;
    BridgeSubscription& operator=(BridgeSubscription&& other) noexcept;
    BridgeSubscription(const BridgeSubscription&) = delete;
    BridgeSubscription& operator=(const BridgeSubscription&) = delete;
    ~BridgeSubscription();

    void reset();
    [[nodiscard]] bool isActive() const { return !m_bridge.isNull() && m_id != 0; }

private:
    QPointer<Bridge> m_bridge;
    quint64 m_id = 0;
};

// The one channel between the user interface layer and the host: named commands with a JSON object
// of arguments, answered exactly once and always asynchronously; named events broadcast to every
// listener registered at the time (no replay). Single-threaded: use it from the main thread.
class Bridge : public QObject {
    Q_OBJECT
public:
    using Reply = std::function<void(const BridgeAnswer&)>;
    using EventHandler = std::function<void(const QJsonValue&)>;

    using QObject::QObject;
    ~Bridge() override;

    // `reply` runs once, later on the event loop, never inside invoke().
    virtual void invoke(const QString& command, const QJsonObject& args, Reply reply) = 0;

    [[nodiscard]] BridgeSubscription listen(const QString& event, EventHandler handler);

    // A handler that the host answers more than once, such as the key events of a global shortcut.
    // Its id travels as a JSON number in a command's arguments; the channel stays open for as long
    // as its subscription lives.
    struct Channel {
        quint64 id = 0;
        BridgeSubscription subscription;
    };
    [[nodiscard]] Channel openChannel(EventHandler handler);

protected:
    // Delivers an event to the listeners registered now.
    void deliver(const QString& event, const QJsonValue& payload);
    // Delivers a message to the channel with this id, if it is still open.
    void deliverToChannel(quint64 channelId, const QJsonValue& payload);

private:
    friend class BridgeSubscription;
    void unlisten(quint64 id);

    struct Listener {
        quint64 id;
        QString event;
        std::shared_ptr<EventHandler> handler;
    };
    std::vector<Listener> m_listeners;
    quint64 m_nextId = 1;
    quint64 m_nextChannel = 1;
};

// co_await bridgeCall(bridge, "secret_get", {{"key", "session"}}) gives the result or throws
// HostRejection. The bridge must outlive the wait.
class BridgeCallAwaiter {
public:
    BridgeCallAwaiter(Bridge& bridge, QString command, QJsonObject args)
        : m_bridge(&bridge)
        , m_command(std::move(command))
        , m_args(std::move(args))
    {
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_bridge->invoke(m_command, m_args, [this, handle](const BridgeAnswer& answer) {
            m_answer = answer;
            handle.resume();
        });
    }
    QJsonValue await_resume()
    {
        if (!m_answer.ok)
            throw HostRejection { m_answer.error };
        return m_answer.value;
    }

private:
    Bridge* m_bridge;
    QString m_command;
    QJsonObject m_args;
    BridgeAnswer m_answer;
};

[[nodiscard]] inline BridgeCallAwaiter bridgeCall(Bridge& bridge, QString command, QJsonObject args = {})
{
    return BridgeCallAwaiter(bridge, std::move(command), std::move(args));
}

} // namespace dorvik
