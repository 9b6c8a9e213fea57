#pragma once

// A screen reader's view of the session over AT-SPI: the accessibility bus, the applications the
// registry knows, their objects with name, role, description and states, and the events readers
// listen to. Every call waits on a local event loop, so a test can also read its own process's tree
// (its toolkit answers on the same thread).

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QDBusMessage;

namespace dorvik::test {

// One accessible object: the bus name of its application and its object path.
struct AtSpiObject {
    QString service;
    QString path;

    [[nodiscard]] bool isValid() const { return !service.isEmpty() && !path.isEmpty(); }
    friend bool operator==(const AtSpiObject&, const AtSpiObject&) = default;
};

class AtSpiReader final : public QObject {
    Q_OBJECT
public:
    struct Event {
        QString kind; // "StateChanged", "PropertyChange", "Focus", …
        QString detail; // "focused", "showing", "accessible-name", …
        int detail1 = 0;
        AtSpiObject source;
    };

    // Starts the session's accessibility bus, as a screen reader does, and connects to it.
    AtSpiReader();
    ~AtSpiReader() override;

    [[nodiscard]] bool isConnected() const { return m_bus.isConnected(); }

    // Tells toolkits that assistive technology is present; programs started afterwards expose their
    // accessibility tree.
    static bool announceScreenReader();

    [[nodiscard]] QList<AtSpiObject> applications();
    // The first application of that name (the toolkit's application name); invalid when none.
    [[nodiscard]] AtSpiObject application(const QString& name);

    [[nodiscard]] QString name(const AtSpiObject& object);
    [[nodiscard]] QString description(const AtSpiObject& object);
    [[nodiscard]] QString roleName(const AtSpiObject& object);
    // State names as AT-SPI spells them: "focused", "checked", "selected", "enabled", "showing", …
    [[nodiscard]] QStringList states(const AtSpiObject& object);
    [[nodiscard]] QList<AtSpiObject> children(const AtSpiObject& object);
    [[nodiscard]] AtSpiObject parent(const AtSpiObject& object);

    // Depth first, `root` included: the first object that `match` accepts; invalid when none.
    [[nodiscard]] AtSpiObject find(const AtSpiObject& root, const std::function<bool(const AtSpiObject&)>& match);
    // The first object with that role name and accessible name.
    [[nodiscard]] AtSpiObject find(const AtSpiObject& root, const QString& role, const QString& name);
    // Where the object is on the screen; empty when it has no extents.
    [[nodiscard]] QRect extents(const AtSpiObject& object);
    // Starts the object's action of that name ("Press", "SetFocus", …) as a screen reader does; false
    // when it has none of that name or refuses.
    bool doAction(const AtSpiObject& object, const QString& actionName);

    // Every object with that role name, in tree order.
    [[nodiscard]] QList<AtSpiObject> findAll(const AtSpiObject& root, const QString& role);

    // Registers with the registry for these events ("object:state-changed:focused", "focus:", …) and
    // records every event of that kind the bus carries from then on.
    void listen(const QStringList& events);
    [[nodiscard]] const QList<Event>& events() const { return m_events; }
    // The object the last focus event named; invalid before any.
    [[nodiscard]] AtSpiObject focused() const { return m_focused; }

Q_SIGNALS:
    void eventReceived(const dorvik::test::AtSpiReader::Event& event);

private Q_SLOTS:
    void onEvent(const QDBusMessage& message);

private:
    QDBusMessage call(
        const AtSpiObject& target, const QString& interface, const QString& method, const QVariantList& arguments = {});
    QVariant property(const AtSpiObject& object, const QString& name);

    QString m_connectionName;
    QDBusConnection m_bus;
    QList<Event> m_events;
    AtSpiObject m_focused;
};

} // namespace dorvik::test
