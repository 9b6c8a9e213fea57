/*
 * Reads the AT-SPI accessibility tree over a private connection to the accessibility bus, whose
 * address is asked of the session bus's org.a11y.Bus service when the reader is built. Every query
 * on that bus goes through call, which sends it asynchronously and spins a local event loop until
 * the reply comes. Accessible properties are fetched through the standard Properties interface and
 * unwrapped from their D-Bus variant, while structures and arrays arrive as QDBusArgument and are
 * read by hand. find walks the tree and underlies the role-and-name and findAll lookups; listen
 * subscribes to registry events, which onEvent records and uses to track focus.
 */
#include "tests/support/AtSpiReader.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QEventLoop>

namespace dorvik::test {
namespace {

const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString registryService = QStringLiteral("org.a11y.atspi.Registry");
// The registry's root object; its children are the registered applications.
const AtSpiObject registryRoot { registryService, QStringLiteral("/org/a11y/atspi/accessible/root") };

// AtspiStateType, in the order of its values.
const QStringList stateNames { QStringLiteral("invalid"), QStringLiteral("active"), QStringLiteral("armed"),
    QStringLiteral("busy"), QStringLiteral("checked"), QStringLiteral("collapsed"), QStringLiteral("defunct"),
    QStringLiteral("editable"), QStringLiteral("enabled"), QStringLiteral("expandable"), QStringLiteral("expanded"),
    QStringLiteral("focusable"), QStringLiteral("focused"), QStringLiteral("has-tooltip"), QStringLiteral("horizontal"),
    QStringLiteral("iconified"), QStringLiteral("modal"), QStringLiteral("multi-line"),
    QStringLiteral("multiselectable"), QStringLiteral("opaque"), QStringLiteral("pressed"), QStringLiteral("resizable"),
    QStringLiteral("selectable"), QStringLiteral("selected"), QStringLiteral("sensitive"), QStringLiteral("showing"),
    QStringLiteral("single-line"), QStringLiteral("stale"), QStringLiteral("transient"), QStringLiteral("vertical"),
    QStringLiteral("visible"), QStringLiteral("manages-descendants"), QStringLiteral("indeterminate"),
    QStringLiteral("required"), QStringLiteral("truncated"), QStringLiteral("animated"),
    QStringLiteral("invalid-entry"), QStringLiteral("supports-autocompletion"), QStringLiteral("selectable-text"),
    QStringLiteral("is-default"), QStringLiteral("visited"), QStringLiteral("checkable"), QStringLiteral("has-popup"),
    QStringLiteral("read-only") };

// Calls the org.a11y.Bus launcher on the session bus, blocking for up to ten seconds; used both to
// learn the accessibility bus address and to set IsEnabled.
QDBusMessage sessionCall(const QString& interface, const QString& method, const QVariantList& arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 10'000);
}

QVariant unwrap(const QVariant& value)
{
    // Properties.Get returns its value wrapped in a D-Bus variant; this takes the inner value and
    // leaves any other value as it is.
    return value.canConvert<QDBusVariant>() ? value.value<QDBusVariant>().variant() : value;
}

// Reads an array of (service, object path) structures, the form AT-SPI uses for object references;
// a value that is not a QDBusArgument gives an empty list.
QList<AtSpiObject> objectList(const QVariant& value)
{
    QList<AtSpiObject> objects;
    if (!value.canConvert<QDBusArgument>())
        return objects;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        AtSpiObject object;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> object.service >> path;
        argument.endStructure();
        object.path = path.path();
        objects.append(object);
    }
    argument.endArray();
    return objects;
}

QList<uint> uintList(const QVariant& value)
{
    QList<uint> numbers;
    // Accepts the word array either still marshalled as a QDBusArgument or already turned into a
    // list of variants.
    if (value.canConvert<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        argument >> numbers;
    } else {
        for (const QVariant& v : value.toList())
            numbers.append(v.toUInt());
    }
    return numbers;
}

// Numbers the connection names so that each reader gets its own named connection, and the
// destructor's disconnectFromBus closes only that one.
int connectionCount = 0;

} // namespace

// m_bus starts as a handle to a connection name that is never opened, so isConnected stays false
// if the address lookup below fails.
AtSpiReader::AtSpiReader()
    : m_connectionName(QStringLiteral("atspi-reader-%1").arg(++connectionCount))
    , m_bus(QStringLiteral("unconnected"))
{
    const QDBusMessage reply = sessionCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    // Without a reply carrying the address, the reader stays unconnected, and isConnected reports
    // that.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return;
    m_bus = QDBusConnection::connectToBus(reply.arguments().first().toString(), m_connectionName);
}

AtSpiReader::~AtSpiReader()
{
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool AtSpiReader::announceScreenReader()
{
    // Sets org.a11y.Status.IsEnabled through the Properties interface on the bus launcher; true
    // means only that the launcher accepted the call, not that any toolkit reacted.
    const QDBusMessage reply = sessionCall(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
        { QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"), QVariant::fromValue(QDBusVariant(true)) });
    return reply.type() == QDBusMessage::ReplyMessage;
}

QDBusMessage AtSpiReader::call(
    const AtSpiObject& target, const QString& interface, const QString& method, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(target.service, target.path, interface, method);
    message.setArguments(arguments);
    // The ten-second timeout ends the watcher with an error reply, so the loop below cannot spin
    // forever; when the reply is already there, no loop runs at all.
    QDBusPendingCallWatcher watcher(m_bus.asyncCall(message, 10'000));
    if (!watcher.isFinished()) {
        QEventLoop loop;
        connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return watcher.reply();
}

QVariant AtSpiReader::property(const AtSpiObject& object, const QString& name)
{
    const QDBusMessage reply = call(object, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
        { accessibleInterface, name });
    // An empty reply gives an invalid QVariant, which callers turn into an empty string or an
    // invalid object.
    return reply.arguments().isEmpty() ? QVariant() : unwrap(reply.arguments().first());
}

QList<AtSpiObject> AtSpiReader::applications()
{
    return children(registryRoot);
}

AtSpiObject AtSpiReader::application(const QString& applicationName)
{
    // Asks each application for its name over the bus in turn; the first exact match wins.
    for (const AtSpiObject& app : applications()) {
        if (name(app) == applicationName)
            return app;
    }
    return {};
}

QString AtSpiReader::name(const AtSpiObject& object)
{
    return property(object, QStringLiteral("Name")).toString();
}

QString AtSpiReader::description(const AtSpiObject& object)
{
    return property(object, QStringLiteral("Description")).toString();
}

QString AtSpiReader::roleName(const AtSpiObject& object)
{
    const QDBusMessage reply = call(object, accessibleInterface, QStringLiteral("GetRoleName"));
    return reply.arguments().isEmpty() ? QString() : reply.arguments().first().toString();
}

QStringList AtSpiReader::states(const AtSpiObject& object)
{
    const QDBusMessage reply = call(object, accessibleInterface, QStringLiteral("GetState"));
    QStringList names;
    if (reply.arguments().isEmpty())
        return names;
    // Each word holds 32 state bits, lowest first, so bit b of word w is state w*32+b: bit 12 of
    // word 0 is index 12, "focused", and bit 1 of word 1 is index 33, "required".
    const QList<uint> words = uintList(reply.arguments().first());
    for (int word = 0; word < words.size(); ++word) {
        for (int bit = 0; bit < 32; ++bit) {
            const int index = word * 32 + bit;
            // Set bits beyond the end of the name list are skipped rather than indexed out of
            // range.
            if ((words[word] & (1u << bit)) && index < stateNames.size())
                names.append(stateNames[index]);
        }
    }
    return names;
}

QList<AtSpiObject> AtSpiReader::children(const AtSpiObject& object)
{
    const QDBusMessage reply = call(object, accessibleInterface, QStringLiteral("GetChildren"));
    return reply.arguments().isEmpty() ? QList<AtSpiObject>() : objectList(reply.arguments().first());
}

AtSpiObject AtSpiReader::parent(const AtSpiObject& object)
{
    // Parent arrives as one (service, path) structure, read like an entry of objectList; any other
    // value gives an invalid object.
    const QVariant value = property(object, QStringLiteral("Parent"));
    AtSpiObject parent;
    if (!value.canConvert<QDBusArgument>())
        return parent;
    const QDBusArgument argument = value.value<QDBusArgument>();
    QDBusObjectPath path;
    argument.beginStructure();
    argument >> parent.service >> path;
    argument.endStructure();
    parent.path = path.path();
    return parent;
}

AtSpiObject AtSpiReader::find(const AtSpiObject& root, const std::function<bool(const AtSpiObject&)>& match)
{
    if (match(root))
        return root;
    // A bound on the depth keeps a broken tree from running away.
    QList<std::pair<AtSpiObject, int>> stack { { root, 0 } };
    // An explicit stack takes the place of recursion; children are pushed in reverse, so the first
    // child is popped next.
    while (!stack.isEmpty()) {
        const auto [object, depth] = stack.takeLast();
        // An object at depth 41 was already tested when its parent listed it; only its own
        // children are never fetched.
        if (depth > 40)
            continue;
        const QList<AtSpiObject> kids = children(object);
        // Every child of this object is tested before any grandchild is fetched, so a later
        // sibling matches ahead of an earlier sibling's descendant.
        for (const AtSpiObject& child : kids) {
            if (match(child))
                return child;
        }
        for (auto it = kids.crbegin(); it != kids.crend(); ++it)
            stack.append({ *it, depth + 1 });
    }
    return {};
}

AtSpiObject AtSpiReader::find(const AtSpiObject& root, const QString& role, const QString& objectName)
{
    // The role is compared first, and because && stops early, the name is only asked for when the
    // role matches.
    return find(root, [&](const AtSpiObject& o) { return roleName(o) == role && name(o) == objectName; });
}

QList<AtSpiObject> AtSpiReader::findAll(const AtSpiObject& root, const QString& role)
{
    QList<AtSpiObject> found;
    (void)find(root, [&](const AtSpiObject& o) {
        if (roleName(o) == role)
            found.append(o);
        return false;
    });
    return found;
}

QRect AtSpiReader::extents(const AtSpiObject& object)
{
    // ATSPI_COORD_TYPE_SCREEN
    const QDBusMessage reply
        = call(object, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetExtents"), { 0u });
    // Extents arrive as an (iiii) structure of x, y, width and height; an empty or unusable reply
    // gives a null QRect.
    if (reply.arguments().isEmpty() || !reply.arguments().first().canConvert<QDBusArgument>())
        return {};
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    const QDBusArgument argument = reply.arguments().first().value<QDBusArgument>();
    argument.beginStructure();
    argument >> x >> y >> width >> height;
    argument.endStructure();
    return QRect(x, y, width, height);
}

bool AtSpiReader::doAction(const AtSpiObject& object, const QString& actionName)
{
    const QString actionInterface = QStringLiteral("org.a11y.atspi.Action");
    const QDBusMessage actions = call(object, actionInterface, QStringLiteral("GetActions"));
    if (actions.arguments().isEmpty() || !actions.arguments().first().canConvert<QDBusArgument>())
        return false;
    // a(sss): name, description, key binding.
    int index = -1;
    const QDBusArgument argument = actions.arguments().first().value<QDBusArgument>();
    argument.beginArray();
    // The index counts actions from 0 in reply order, and only the first one with a matching name
    // counts: with actions Press and SetFocus, asking for SetFocus gives 1.
    for (int i = 0; !argument.atEnd(); ++i) {
        QString name;
        QString description;
        QString keyBinding;
        argument.beginStructure();
        argument >> name >> description >> keyBinding;
        argument.endStructure();
        if (index < 0 && name == actionName)
            index = i;
    }
    argument.endArray();
    if (index < 0)
        return false;
    // DoAction takes the action's position in this object's GetActions list, not its name.
    const QDBusMessage reply = call(object, actionInterface, QStringLiteral("DoAction"), { index });
    // The boolean the object returns decides the result; an empty reply counts as a refusal.
    return !reply.arguments().isEmpty() && reply.arguments().first().toBool();
}

void AtSpiReader::listen(const QStringList& events)
{
    for (const QString& event : events) {
        // Registers each event string with an empty property list and an empty application bus
        // name.
        call({ registryService, QStringLiteral("/org/a11y/atspi/registry") }, QStringLiteral("org.a11y.atspi.Registry"),
            QStringLiteral("RegisterEvent"), { event, QStringList(), QString() });
    }
    // Matches these signals from any sender on any path; QDBusConnection::connect names the slot
    // by its signature string, so onEvent must stay a declared slot taking a QDBusMessage.
    static const std::pair<const char*, const char*> signals[] = { { "org.a11y.atspi.Event.Object", "StateChanged" },
        { "org.a11y.atspi.Event.Object", "PropertyChange" }, { "org.a11y.atspi.Event.Focus", "Focus" } };
    for (const auto& [interface, member] : signals) {
        m_bus.connect(QString(), QString(), QLatin1StringView(interface), QLatin1StringView(member), this,
            SLOT(onEvent(QDBusMessage)));
    }
}

void AtSpiReader::onEvent(const QDBusMessage& message)
{
    Event event;
    event.kind = message.member();
    event.source = { message.service(), message.path() };
    const QVariantList arguments = message.arguments();
    // The event signals lead with the detail string and the first integer; a message with fewer
    // arguments keeps an empty detail and 0.
    if (arguments.size() >= 2) {
        event.detail = arguments[0].toString();
        event.detail1 = arguments[1].toInt();
    }
    // A Focus event, or a state change of "focused" to 1, moves the focus; a change to 0 leaves
    // the last focused object in place.
    if (event.kind == QLatin1StringView("Focus") || (event.detail == QLatin1StringView("focused") && event.detail1))
        m_focused = event.source;
    // Recorded before the signal, so a handler already finds the event in events().
    m_events.append(event);
    Q_EMIT eventReceived(event);
}

} // namespace dorvik::test
