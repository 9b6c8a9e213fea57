#include "host/HostBridge.h"

#include <QMetaObject>
#include <QPointer>

namespace dorvik {

struct CommandReply::State {
    explicit State(Bridge::Reply r)
        : reply(std::move(r))
    {
    }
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

CommandReply::CommandReply(Bridge::Reply reply)
    : m_state(std::make_shared<State>(std::move(reply)))
{
}

void CommandReply::resolve(const QJsonValue& value) const
{
    m_state->answer(BridgeAnswer::resolved(value));
}

void CommandReply::reject(const QString& text) const
{
    m_state->answer(BridgeAnswer::rejected(text));
}

HostBridge::HostBridge(QObject* parent)
    : Bridge(parent)
    , m_allowed(mainWindowPermissions())
{
}

void HostBridge::registerCommand(const QString& name, Handler handler)
{
    registerAsyncCommand(name,
        [handler = std::move(handler)](const CommandArgs& args, CommandReply reply) { reply.resolve(handler(args)); });
}

void HostBridge::registerAsyncCommand(const QString& name, AsyncHandler handler)
{
    m_handlers.insert(name, std::move(handler));
}

HostBridge::~HostBridge()
{
    // Every call gets its answer: those still queued are delivered now. A caller resumed here may call
    // again; that call is answered by the same loop.
    m_closing = true;
    while (!m_queued.empty()) {
        auto it = m_queued.begin();
        QueuedAnswer queued = std::move(it->second);
        m_queued.erase(it);
        queued.reply(queued.answer);
    }
}

void HostBridge::deliverQueued(quint64 id)
{
    const auto it = m_queued.find(id);
    if (it == m_queued.end())
        return;
    QueuedAnswer queued = std::move(it->second);
    m_queued.erase(it);
    queued.reply(queued.answer);
}

void HostBridge::invoke(const QString& command, const QJsonObject& args, Reply reply)
{
    // The answer goes out on a later turn of the event loop, whatever the body does. It is kept here
    // until then, so that a bridge destroyed first still delivers it; an answer that comes after the
    // bridge is gone is delivered at once.
    QPointer<HostBridge> self(this);
    auto deferred = [self, reply = std::move(reply)](const BridgeAnswer& answer) {
        if (!self) {
            reply(answer);
            return;
        }
        const quint64 id = self->m_nextQueued++;
        self->m_queued.emplace(id, QueuedAnswer { reply, answer });
        if (!self->m_closing)
            QMetaObject::invokeMethod(
                self, [self, id] { self->deliverQueued(id); }, Qt::QueuedConnection);
    };
    CommandReply answer(std::move(deferred));

    if (m_closing) {
        answer.reject(QStringLiteral("Command %1 not run: the program is closing").arg(command));
        return;
    }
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
