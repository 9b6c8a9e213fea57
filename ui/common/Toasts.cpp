/*
 * Keeps toasts as owned entries in posting order, each with its own single-shot timer whose expiry
 * removes that entry. Every change to the list goes through update(). update() recomputes the
 * newest maxVisible ids, stops the timers of toasts pushed out of view and starts the timers of
 * toasts that just came into view. It emits visibleChanged only when the visible list differs.
 * dismiss, withdraw and trigger all remove the entry and differ only in which callback, if any,
 * runs afterwards.
 */
#include "ui/common/Toasts.h"

#include <QTimer>

#include <algorithm>

namespace dorvik {

// Held through unique_ptr so the QTimer, which cannot be copied or moved, keeps its address when
// the vector reallocates.
struct Toasts::Entry {
    Id id = 0;
    Toast toast;
    QTimer timer;
    bool paused = false;
};

Toasts::Toasts(QObject* parent)
    : Toasts(defaultDuration, parent)
{
}

Toasts::Toasts(std::chrono::milliseconds defaultDuration, QObject* parent)
    : QObject(parent)
    , m_defaultDuration(defaultDuration)
{
}

Toasts::~Toasts() = default;

Toasts::Id Toasts::show(Toast toast)
{
    auto e = std::make_unique<Entry>();
    // Ids count up from 1 and each show takes the next one, so an id left over from a closed toast
    // finds no entry.
    e->id = m_nextId++;
    e->toast = std::move(toast);
    e->timer.setSingleShot(true);
    const Id id = e->id;
    // Queued: the entry owning the timer must not be destroyed inside the timer's own signal.
    connect(
        &e->timer, &QTimer::timeout, this, [this, id] { remove(id); }, Qt::QueuedConnection);
    m_entries.push_back(std::move(e));
    update();
    return id;
}

Toasts::Id Toasts::plain(const QString& title, const QString& description)
{
    return show({ ToastKind::Plain, title, description });
}

Toasts::Id Toasts::info(const QString& title, const QString& description)
{
    return show({ ToastKind::Info, title, description });
}

Toasts::Id Toasts::success(const QString& title, const QString& description)
{
    return show({ ToastKind::Success, title, description });
}

Toasts::Id Toasts::error(const QString& title, const QString& description)
{
    return show({ ToastKind::Error, title, description });
}

void Toasts::dismiss(Id id)
{
    Entry* e = entry(id);
    if (!e)
        return;
    // The callback is moved out first because remove destroys the Toast that holds it. Running it
    // after removal lets it post or clear toasts without touching a destroyed entry.
    std::function<void()> onDismiss = std::move(e->toast.onDismiss);
    remove(id);
    if (onDismiss)
        onDismiss();
}

void Toasts::withdraw(Id id)
{
    remove(id);
}

void Toasts::trigger(Id id)
{
    Entry* e = entry(id);
    if (!e)
        return;
    // A toast without an action is still closed here.
    std::function<void()> onTrigger = e->toast.action ? std::move(e->toast.action->onTrigger) : nullptr;
    // Closed first: the callback may post a new toast or clear the host.
    remove(id);
    if (onTrigger)
        onTrigger();
}

void Toasts::setPaused(Id id, bool paused)
{
    Entry* e = entry(id);
    if (!e || e->paused == paused)
        return;
    e->paused = paused;
    if (paused)
        e->timer.stop();
    else if (m_visible.contains(id) && !e->toast.sticky)
        e->timer.start(durationOf(e->toast));
}

void Toasts::clear()
{
    if (m_entries.empty())
        return;
    // Destroying the entries destroys their timers, so an expiry that is already queued finds no
    // entry. No onDismiss runs.
    m_entries.clear();
    update();
}

const Toast* Toasts::find(Id id) const
{
    for (const auto& e : m_entries) {
        if (e->id == id)
            return &e->toast;
    }
    return nullptr;
}

QList<Toasts::Id> Toasts::visibleIds() const
{
    return m_visible;
}

void Toasts::remove(Id id)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [id](const auto& e) { return e->id == id; });
    if (it == m_entries.end())
        return;
    m_entries.erase(it);
    update();
}

void Toasts::update()
{
    QList<Id> visible;
    const auto limit = static_cast<std::size_t>(maxVisible);
    // Example: with 5 entries and maxVisible 3, entries 3 to 5 (the newest) are visible, oldest of
    // them first; with 2 entries, both are visible.
    const auto first = m_entries.size() > limit ? m_entries.end() - maxVisible : m_entries.begin();
    for (auto it = first; it != m_entries.end(); ++it)
        visible.append((*it)->id);

    for (const auto& e : m_entries) {
        const bool shown = visible.contains(e->id);
        if (!shown)
            e->timer.stop();
        else if (!m_visible.contains(e->id) && !e->toast.sticky && !e->paused)
            e->timer.start(durationOf(e->toast));
    }
    // Comparing the lists catches changes in both set and order. It also sends no signal when only
    // a hidden toast is added or removed.
    if (visible != m_visible) {
        m_visible = visible;
        Q_EMIT visibleChanged();
    }
}

Toasts::Entry* Toasts::entry(Id id)
{
    for (const auto& e : m_entries) {
        if (e->id == id)
            return e.get();
    }
    return nullptr;
}

std::chrono::milliseconds Toasts::durationOf(const Toast& toast) const
{
    return toast.duration.value_or(m_defaultDuration);
}

} // namespace dorvik
