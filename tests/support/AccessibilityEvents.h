#pragma once

// The accessibility events Qt hands to assistive technology, recorded in this process while the
// recorder lives (in place of the platform's bridge), with what a reader would read of their object
// at that moment. Qt sends events only while its bridge is active (QAccessible::isActive()): with
// QT_LINUX_ACCESSIBILITY_ALWAYS_ON set, once the session's accessibility bus runs (AtSpiReader starts
// it).

#include <QAccessible>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

namespace dorvik::test {

class AccessibilityEvents {
public:
    struct Event {
        QPointer<QObject> object;
        QAccessible::Event type = QAccessible::InvalidEvent;
        QAccessible::Role role = QAccessible::NoRole;
        QString name;
        QString description;
    };

    AccessibilityEvents()
    {
        s_current = this;
        m_previous = QAccessible::installUpdateHandler(&record);
    }
    ~AccessibilityEvents()
    {
        QAccessible::installUpdateHandler(m_previous);
        s_current = nullptr;
    }
    AccessibilityEvents(const AccessibilityEvents&) = delete;
    AccessibilityEvents& operator=(const AccessibilityEvents&) = delete;

    [[nodiscard]] const QList<Event>& all() const { return m_events; }
    [[nodiscard]] QList<Event> of(QAccessible::Event type) const
    {
        QList<Event> found;
        for (const Event& e : m_events) {
            if (e.type == type)
                found.append(e);
        }
        return found;
    }
    // Events of any type about `object` (not one of its item children).
    [[nodiscard]] QList<Event> about(const QObject* object) const
    {
        QList<Event> found;
        for (const Event& e : m_events) {
            if (e.object == object)
                found.append(e);
        }
        return found;
    }
    void clear() { m_events.clear(); }

private:
    static void record(QAccessibleEvent* event)
    {
        if (!s_current)
            return;
        Event e;
        e.object = event->object();
        e.type = event->type();
        if (event->child() < 0) {
            if (QAccessibleInterface* iface = event->accessibleInterface()) {
                e.role = iface->role();
                e.name = iface->text(QAccessible::Name);
                e.description = iface->text(QAccessible::Description);
            }
        }
        s_current->m_events.append(e);
    }

    inline static AccessibilityEvents* s_current = nullptr;
    QAccessible::UpdateHandler m_previous = nullptr;
    QList<Event> m_events;
};

} // namespace dorvik::test
