/*
 * Keeps a list of listeners, each with a unique id, an event name and a shared handler. listen
 * returns a BridgeSubscription that removes its listener when reset or destroyed. A channel is an
 * ordinary listener on a private event name derived from its channel id. deliver snapshots the
 * matching listeners before calling any, so handlers may subscribe or unsubscribe while it runs.
 */
#include "lib/bridge/Bridge.h"

#include <algorithm>

namespace dorvik {

BridgeSubscription::BridgeSubscription(Bridge* bridge, quint64 id)
    : m_bridge(bridge)
    , m_id(id)
{
}

// Zeroing the source id makes the moved-from object's reset a no-op, whatever its pointer still
// holds.
BridgeSubscription::BridgeSubscription(BridgeSubscription&& other) noexcept
    : m_bridge(std::move(other.m_bridge))
    , m_id(std::exchange(other.m_id, 0))
{
}

BridgeSubscription& BridgeSubscription::operator=(BridgeSubscription&& other) noexcept
{
    if (this != &other) {
        // This object's own listener is dropped before it takes over the other's.
        reset();
        m_bridge = std::move(other.m_bridge);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

BridgeSubscription::~BridgeSubscription()
{
    reset();
}

void BridgeSubscription::reset()
{
    // The QPointer is null once the bridge is destroyed, so a subscription that outlives its
    // bridge does nothing here.
    if (m_bridge && m_id != 0)
        m_bridge->unlisten(m_id);
    m_bridge.clear();
    m_id = 0;
}

Bridge::~Bridge() = default;

BridgeSubscription Bridge::listen(const QString& event, EventHandler handler)
{
    const quint64 id = m_nextId++;
    // The shared_ptr keeps the handler alive in deliver's snapshot even if unlisten erases the
    // entry during delivery.
    m_listeners.push_back({ id, event, std::make_shared<EventHandler>(std::move(handler)) });
    return BridgeSubscription(this, id);
}

namespace {
// Channels ride on events of their own, which no event of the host can be named like.
QString channelEvent(quint64 channelId)
{
    // Channel 7 becomes "\x01channel:7"; the leading control character keeps these names apart
    // from ordinary event names.
    return QStringLiteral("\x01channel:%1").arg(channelId);
}
} // namespace

Bridge::Channel Bridge::openChannel(EventHandler handler)
{
    // Channel ids come from their own counter, separate from listener ids.
    const quint64 id = m_nextChannel++;
    return Channel { id, listen(channelEvent(id), std::move(handler)) };
}

void Bridge::deliverToChannel(quint64 channelId, const QJsonValue& payload)
{
    deliver(channelEvent(channelId), payload);
}

void Bridge::unlisten(quint64 id)
{
    std::erase_if(m_listeners, [id](const Listener& l) { return l.id == id; });
}

void Bridge::deliver(const QString& event, const QJsonValue& payload)
{
    // Copy first: a handler may add or remove listeners. A listener removed by an earlier handler of
    // the same event is skipped.
    std::vector<std::pair<quint64, std::shared_ptr<EventHandler>>> targets;
    for (const Listener& l : m_listeners) {
        if (l.event == event)
            targets.emplace_back(l.id, l.handler);
    }
    for (const auto& [id, handler] : targets) {
        // If handler A resets B's subscription during the same event, B is skipped. A listener
        // that A adds is not in the snapshot, so it is first called on the next delivery.
        const bool stillListening
            = std::any_of(m_listeners.begin(), m_listeners.end(), [id = id](const Listener& l) { return l.id == id; });
        if (stillListening)
            (*handler)(payload);
    }
}

} // namespace dorvik
