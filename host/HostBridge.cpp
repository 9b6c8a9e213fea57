#include "host/HostBridge.h"

#include <QMetaObject>
#include <QPointer>

namespace dorvik {

struct CommandReply::State {
    explicit State(Bridge::Reply r) : reply(std::move(r)) {}
    ~State()
    {
        if (reply)
            reply(BridgeAnswer::rejected(QStringLiteral("command ended without an answer")));
    }
    void answer(BridgeAnswer a)
    {
        if (auto r = std::exchange(reply, nullptr))
            r(a);
    }
    Bridge::Reply reply;
};

CommandReply::CommandReply(Bridge::Reply reply) : m_state(std::make_shared<State>(std::move(reply))) {}

void CommandReply::resolve(const QJsonValue& value) const { m_state->answer(BridgeAnswer::resolved(value)); }

void CommandReply::reject(const QString& text) const { m_state->answer(BridgeAnswer::rejected(text)); }

HostBridge::HostBridge(QObject* parent) : Bridge(parent), m_allowed(mainWindowPermissions()) {}

void HostBridge::registerCommand(const QString& name, Handler handler)
{
    registerAsyncCommand(name, [handler = std::move(handler)](const CommandArgs& args, CommandReply reply) {
        reply.resolve(handler(args));
    });
}

void HostBridge::registerAsyncCommand(const QString& name, AsyncHandler handler)
{
    m_handlers.insert(name, std::move(handler));
}

void HostBridge::invoke(const QString& command, const QJsonObject& args, Reply reply)
{
    // The answer goes out on a later turn of the event loop, whatever the body does.
    QPointer<HostBridge> self(this);
    auto deferred = [self, reply = std::move(reply)](const BridgeAnswer& answer) {
        if (!self)
            return;
        QMetaObject::invokeMethod(self, [reply, answer] { reply(answer); }, Qt::QueuedConnection);
    };
    CommandReply answer(std::move(deferred));

    if (command.startsWith(QLatin1StringView("plugin:")) && !m_allowed.contains(command)) {
        answer.reject(QStringLiteral("Command %1 not allowed by ACL").arg(command));
        return;
    }
    const auto it = m_handlers.constFind(command);
    if (it == m_handlers.constEnd()) {
        answer.reject(QStringLiteral("Command %1 not found").arg(command));
        return;
    }
    try {
        (*it)(CommandArgs(command, args), answer);
    } catch (const ArgumentError& e) {
        answer.reject(e.text);
    } catch (const CommandError& e) {
        answer.reject(e.text);
    }
}

} // namespace dorvik
