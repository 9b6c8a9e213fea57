/*
 * Registers global shortcuts with the desktop portal over a private session-bus connection, and
 * turns the portal's Activated and Deactivated signals into keyEvent presses and releases. The
 * first registration starts a probe (introspection, then Registry registration of the application
 * id where offered, then a version check); bindings added meanwhile wait in WaitingForPortal and
 * are moved on or failed when the probe ends. Each binding then goes CreatingSession, Binding,
 * Bound, every step sending a request whose Response signal is matched by its path and guarded by
 * a deadline timer. finish() ends each step: success keeps the binding, failure closes its session
 * and erases it, and either way the waiting registerShortcut task gets its answer. Bindings are
 * keyed by canonical combination text and carry a serial, so replies and timeouts meant for an
 * erased binding never touch a newer one with the same key.
 */
#include "host/platform/linux/PortalGlobalShortcuts.h"

#include "host/platform/Accelerator.h"
#include "host/platform/Diagnostics.h"
#include "host/platform/linux/PortalShortcutTypes.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QRandomGenerator>
#include <QTimer>

#include <atomic>

namespace dorvik {
namespace {

// Calls go to the portal's one desktop object; request and session objects live under other paths,
// which is why Response and Closed are subscribed with an empty path below.
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString registryInterface = QStringLiteral("org.freedesktop.host.portal.Registry");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// A desktop's words for a trigger are shown in a menu: longer ones are cut.
constexpr qsizetype maxTriggerLength = 120;

// Gives the m_bindings key of an accelerator; one that does not parse yields an empty string.
QString canonicalOf(const QString& accelerator)
{
    const AcceleratorParse parsed = parseAccelerator(accelerator.toStdString());
    return parsed.accelerator ? QString::fromStdString(parsed.accelerator->canonical()) : QString();
}

// These texts are the failure answers of a registration; all but alreadyRegisteredText are built
// from binding->text, the accelerator as the caller wrote it rather than its canonical form.
QString alreadyRegisteredText(const QString& accelerator)
{
    return QStringLiteral("Global shortcut \"%1\" is already registered").arg(accelerator);
}

QString refusedText(const QString& accelerator)
{
    return QStringLiteral("The desktop refused the global shortcut \"%1\"").arg(accelerator);
}

QString silentText(const QString& accelerator)
{
    return QStringLiteral("The desktop did not answer the request for the global shortcut \"%1\"").arg(accelerator);
}

QString failedText(const QString& accelerator, const QString& why)
{
    return QStringLiteral("The desktop could not set the global shortcut \"%1\": %2").arg(accelerator, why);
}

QString givenBackText(const QString& accelerator)
{
    return QStringLiteral("Global shortcut \"%1\" was given back before the desktop answered").arg(accelerator);
}

QString closingText(const QString& accelerator)
{
    return QStringLiteral("Global shortcut \"%1\" was not registered: the program is closing").arg(accelerator);
}

// A missing trigger_description yields an empty string, which the log lines show as no keys;
// longer texts keep their first 120 characters.
QString triggerOf(const QVariantMap& properties)
{
    return properties.value(QStringLiteral("trigger_description")).toString().left(maxTriggerLength);
}

// A session handle arrives as a string (the portal's documented type) or as an object path.
QString pathOf(const QVariant& value)
{
    // Only a variant that really holds an object path takes the first branch; a string, or
    // anything else, goes through toString(), and a value that cannot convert gives an empty
    // string.
    if (value.canConvert<QDBusObjectPath>() && value.userType() == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

QDBusMessage portalCall(const QString& interface, const QString& method)
{
    return QDBusMessage::createMethodCall(portalService, portalPath, interface, method);
}

} // namespace

// Also the answer given to every binding still waiting when a probe fails, final or not.
QString PortalGlobalShortcuts::unavailableText()
{
    return QStringLiteral("Global shortcuts are unavailable in this Wayland session");
}

// Each instance opens its own named connection; all later portal calls and signal subscriptions go
// through m_bus, and the destructor drops it by m_connectionName.
PortalGlobalShortcuts::PortalGlobalShortcuts(QString appId, Bounds bounds, QObject* parent)
    : GlobalShortcutBackend(parent)
    , m_appId(std::move(appId))
    , m_bounds(bounds)
    , m_connectionName([] {
        // connectToBus with a name already in use hands back that existing connection, so the
        // counter keeps every instance's name distinct.
        static std::atomic<quint64> next { 1 };
        return QStringLiteral("dorvik-global-shortcuts-%1").arg(next++);
    }())
    , m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName))
{
    // The shortcut list types are registered before any message carrying them can be sent or
    // demarshalled.
    registerPortalShortcutTypes();
    // Without a bus nothing is subscribed; the first registration's probe then fails with "no
    // session bus", non-final, so a later registration tries again.
    if (!m_bus.isConnected())
        return;
    // Signals are matched here by their object path, whatever request or session they are for.
    m_bus.connect(
        portalService, QString(), requestInterface, QStringLiteral("Response"), this, SLOT(onResponse(QDBusMessage)));
    // Activated, Deactivated and ShortcutsChanged come from the desktop object itself and carry
    // the session handle as their first argument.
    m_bus.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"), this,
        SLOT(onActivated(QDBusMessage)));
    m_bus.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("Deactivated"), this,
        SLOT(onDeactivated(QDBusMessage)));
    m_bus.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("ShortcutsChanged"), this,
        SLOT(onShortcutsChanged(QDBusMessage)));
    m_bus.connect(portalService, QString(), sessionInterface, QStringLiteral("Closed"), this,
        SLOT(onSessionClosed(QDBusMessage)));
}

PortalGlobalShortcuts::~PortalGlobalShortcuts()
{
    // From here on unregisterShortcut does nothing, even if reached from a task resumed by the
    // answers given below.
    m_closing = true;
    // The portal closes the sessions of a peer that leaves the bus.
    std::map<QString, std::unique_ptr<Binding>> bindings = std::exchange(m_bindings, {});
    // The map was moved out first, so code reached while answers are given sees an empty
    // m_bindings; Bound bindings are skipped because their answer was given when they were bound.
    for (auto& [key, binding] : bindings) {
        if (binding->step != Step::Bound)
            binding->answer.give(closingText(binding->text));
    }
    // Deadline timers are children of this object and are deleted with it, not with their
    // bindings.
    bindings.clear();
    // No Close calls are sent for the sessions; leaving the bus through this connection ends them.
    QDBusConnection::disconnectFromBus(m_connectionName);
}

QString PortalGlobalShortcuts::unavailableReason() const
{
    // Only a final probe failure reports a reason; a bus or portal that did not answer leaves the
    // state NotStarted, reported as no reason, since the next registration probes again.
    return m_probe == Probe::Missing ? unavailableText() : QString();
}

QCoro::Task<std::optional<QString>> PortalGlobalShortcuts::registerShortcut(QString accelerator, QString description)
{
    const AcceleratorParse parsed = parseAccelerator(accelerator.toStdString());
    // A parse failure is answered with the parser's own text before the probe state is looked at.
    if (!parsed.accelerator)
        co_return QString::fromStdString(parsed.error);
    // After a final probe failure the answer comes at once, without any bus traffic.
    if (m_probe == Probe::Missing)
        co_return unavailableText();
    const QString key = QString::fromStdString(parsed.accelerator->canonical());
    // The key is the canonical text, so a combination already bound or still on its way blocks a
    // second registration of it.
    if (m_bindings.count(key) > 0)
        co_return alreadyRegisteredText(accelerator);

    auto binding = std::make_unique<Binding>();
    binding->text = accelerator;
    binding->id = key;
    binding->description = description;
    binding->preferredTrigger = QString::fromStdString(parsed.accelerator->xdgTrigger());
    // Serials only grow, so a combination given back and registered again gets a serial its
    // earlier callbacks no longer match.
    binding->serial = m_nextSerial++;
    // The task awaits its own copy of the answer, taken while the binding is at hand, since finish
    // may erase the binding before the co_await resumes.
    const ShortcutAnswer answer = binding->answer;
    Binding& added = *m_bindings.emplace(key, std::move(binding)).first->second;
    // With the probe Offered the session is requested at once; otherwise probe() starts one, or
    // returns while one is Running, and the binding waits in WaitingForPortal.
    if (m_probe == Probe::Offered)
        createSession(added);
    else
        probe();
    co_return co_await answer;
}

void PortalGlobalShortcuts::probe()
{
    // A probe already under way will move this binding on when it ends.
    if (m_probe == Probe::Running)
        return;
    if (!m_bus.isConnected()) {
        probeFailed(QStringLiteral("no session bus"), false);
        return;
    }
    m_probe = Probe::Running;
    const QDBusMessage introspect = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    // The session bound applies to every probe call, as none of them waits for the user.
    auto* watcher
        = new QDBusPendingCallWatcher(m_bus.asyncCall(introspect, static_cast<int>(m_bounds.session.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QString> reply = *call;
        if (reply.isError()) {
            probeFailed(QStringLiteral("no desktop portal answered (%1)").arg(reply.error().message()), false);
            return;
        }
        const QString xml = reply.value();
        // The name is searched with its quotes, as it stands in an XML attribute, so a longer
        // interface name that merely begins with it does not count.
        if (!xml.contains(QLatin1Char('"') + shortcutsInterface + QLatin1Char('"'))) {
            probeFailed(QStringLiteral("the desktop portal offers no GlobalShortcuts interface"), true);
            return;
        }
        if (!xml.contains(QLatin1Char('"') + registryInterface + QLatin1Char('"'))) {
            probeVersion();
            return;
        }
        // Before any other call to the portal on this connection, as the registry requires.
        QDBusMessage registerId = portalCall(registryInterface, QStringLiteral("Register"));
        registerId << m_appId << QVariantMap();
        auto* registering = new QDBusPendingCallWatcher(
            m_bus.asyncCall(registerId, static_cast<int>(m_bounds.session.count())), this);
        connect(registering, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
            done->deleteLater();
            const QDBusPendingReply<> registered = *done;
            // A rejected Register is only logged; the version check goes on regardless.
            if (registered.isError()) {
                diag::write(QStringLiteral("[global-shortcut] the desktop portal did not take the application id "
                                           "%1: %2")
                                .arg(m_appId, registered.error().message()));
            }
            probeVersion();
        });
    });
}

void PortalGlobalShortcuts::probeVersion()
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << shortcutsInterface << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get, static_cast<int>(m_bounds.session.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // An error, or a version that is missing or not a number, reads as 0 and makes a final
        // failure.
        const uint version = reply.isError() ? 0 : reply.value().variant().toUInt();
        if (version < 1) {
            probeFailed(QStringLiteral("the desktop portal's GlobalShortcuts interface has no usable version"), true);
            return;
        }
        m_probe = Probe::Offered;
        diag::write(QStringLiteral("[global-shortcut] Wayland session: shortcuts through the desktop portal "
                                   "(GlobalShortcuts version %1)")
                        .arg(version));
        // Keys are gathered first and looked up again, each still checked for WaitingForPortal, so
        // no step changes m_bindings while it is being walked.
        QStringList waiting;
        for (const auto& [key, binding] : m_bindings) {
            if (binding->step == Step::WaitingForPortal)
                waiting << key;
        }
        for (const QString& key : std::as_const(waiting)) {
            const auto it = m_bindings.find(key);
            if (it != m_bindings.end() && it->second->step == Step::WaitingForPortal)
                createSession(*it->second);
        }
    });
}

void PortalGlobalShortcuts::probeFailed(const QString& why, bool final)
{
    // An interface that is missing stays missing; a portal that did not answer is asked again next time.
    m_probe = final ? Probe::Missing : Probe::NotStarted;
    diag::write(QStringLiteral("[global-shortcut] unavailable: ") + why);
    QStringList waiting;
    for (const auto& [key, binding] : m_bindings) {
        if (binding->step == Step::WaitingForPortal)
            waiting << key;
    }
    // finish erases from m_bindings, which is why the keys are gathered before any binding is
    // failed.
    for (const QString& key : std::as_const(waiting)) {
        const auto it = m_bindings.find(key);
        if (it != m_bindings.end())
            finish(key, unavailableText());
    }
}

QString PortalGlobalShortcuts::ownPathPart() const
{
    // The portal's request and session paths embed the caller's unique bus name without its colon
    // and with dots as underscores: ":1.42" becomes "1_42".
    QString sender = m_bus.baseService();
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    return sender.replace(QLatin1Char('.'), QLatin1Char('_'));
}

QString PortalGlobalShortcuts::newToken()
{
    // The counter keeps this instance's tokens distinct from one another; the random number keeps
    // them apart from other instances on the bus.
    return QStringLiteral("dorvik_%1_%2").arg(m_nextToken++).arg(QRandomGenerator::global()->generate());
}

void PortalGlobalShortcuts::awaitResponse(
    Binding& binding, const QString& requestToken, std::chrono::milliseconds bound)
{
    // The Response may come before the call's own answer: it is matched on the path the token makes.
    binding.requestPath = portalPath + QStringLiteral("/request/") + ownPathPart() + QLatin1Char('/') + requestToken;
    // One timer serves a binding for all its steps and is restarted each time, so the Binding step
    // gets the longer m_bounds.bind.
    if (!binding.deadline) {
        binding.deadline = new QTimer(this);
        binding.deadline->setSingleShot(true);
        const QString key = binding.id;
        const quint64 serial = binding.serial;
        // The timeout captures key and serial, not the binding, so after finish or a new
        // registration of the same combination it finds nothing and does nothing.
        connect(binding.deadline, &QTimer::timeout, this, [this, key, serial] {
            Binding* late = find(key, serial);
            if (!late)
                return;
            // Closing the pending request may also dismiss a dialog the desktop still shows.
            closeRequest(late->requestPath);
            finish(key, silentText(late->text));
        });
    }
    binding.deadline->start(bound);
}

void PortalGlobalShortcuts::createSession(Binding& binding)
{
    binding.step = Step::CreatingSession;
    const QString requestToken = newToken();
    const QString sessionToken = newToken();
    // The session path is predicted from the token; a session_handle in the Response replaces it
    // where the portal sends one.
    binding.sessionPath = portalPath + QStringLiteral("/session/") + ownPathPart() + QLatin1Char('/') + sessionToken;
    // The deadline and requestPath are set before the call goes out, so a Response arriving first
    // is still matched.
    awaitResponse(binding, requestToken, m_bounds.session);

    QDBusMessage call = portalCall(shortcutsInterface, QStringLiteral("CreateSession"));
    // The shortcut goes with the session too: Plasma 5.27 binds only what the session was created with,
    // and later portals leave the option aside.
    call << QVariantMap { { QStringLiteral("handle_token"), requestToken },
        { QStringLiteral("session_handle_token"), sessionToken },
        { QStringLiteral("shortcuts"), QVariant::fromValue(shortcutsOf(binding)) } };
    const QString key = binding.id;
    const quint64 serial = binding.serial;
    auto* watcher
        = new QDBusPendingCallWatcher(m_bus.asyncCall(call, static_cast<int>(m_bounds.session.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key, serial](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *done;
        Binding* binding = find(key, serial);
        // The reply is dropped when its binding was erased or replaced, or when the Response
        // already came and moved it on to Binding.
        if (!binding || binding->step != Step::CreatingSession)
            return;
        if (reply.isError()) {
            finish(key, failedText(binding->text, reply.error().message()));
            return;
        }
        // A portal older than the token scheme answers on a path of its own choosing.
        binding->requestPath = reply.value().path();
    });
}

PortalShortcutList PortalGlobalShortcuts::shortcutsOf(const Binding& binding)
{
    QVariantMap properties { { QStringLiteral("description"), binding.description } };
    properties.insert(QStringLiteral("preferred_trigger"), binding.preferredTrigger);
    // One shortcut per session: its id is the key, with the description and the preferred trigger
    // as properties.
    return { { binding.id, properties } };
}

void PortalGlobalShortcuts::bind(Binding& binding)
{
    binding.step = Step::Binding;
    const QString requestToken = newToken();
    // This step may wait for the user in a desktop dialog, hence the bind bound, 120 seconds by
    // default.
    awaitResponse(binding, requestToken, m_bounds.bind);

    const PortalShortcutList shortcuts = shortcutsOf(binding);
    QDBusMessage call = portalCall(shortcutsInterface, QStringLiteral("BindShortcuts"));
    // BindShortcuts takes the session handle, the shortcuts, a parent window identifier (empty
    // here, none given) and options.
    call << QVariant::fromValue(QDBusObjectPath(binding.sessionPath)) << QVariant::fromValue(shortcuts) << QString()
         << QVariantMap { { QStringLiteral("handle_token"), requestToken } };
    const QString key = binding.id;
    const quint64 serial = binding.serial;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, static_cast<int>(m_bounds.bind.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key, serial](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *done;
        Binding* binding = find(key, serial);
        // As for CreateSession, a reply for a dropped binding, or one the Response already moved
        // to Bound, is ignored.
        if (!binding || binding->step != Step::Binding)
            return;
        if (reply.isError()) {
            finish(key, failedText(binding->text, reply.error().message()));
            return;
        }
        binding->requestPath = reply.value().path();
    });
}

void PortalGlobalShortcuts::onResponse(const QDBusMessage& message)
{
    const QString path = message.path();
    const QList<QVariant> args = message.arguments();
    // A Response carries a code and a results map; anything shorter is ignored.
    if (args.size() < 2)
        return;
    QString key;
    // Bound bindings await no request, so only bindings under way can match the signal's path.
    for (const auto& [k, binding] : m_bindings) {
        if (binding->step != Step::Bound && binding->requestPath == path)
            key = k;
    }
    if (key.isEmpty())
        return;
    Binding& binding = *m_bindings.at(key);
    const uint code = args[0].toUInt();
    const QVariantMap results = qdbus_cast<QVariantMap>(args[1]);
    // Cleared at once, so a second Response on the same path matches nothing and closeRequest
    // later does nothing.
    binding.requestPath.clear();
    // 1: the user said no; 2: something else ended it.
    if (code == 1) {
        finish(key, refusedText(binding.text));
        return;
    }
    if (code != 0) {
        finish(key, failedText(binding.text, QStringLiteral("the request ended without an answer")));
        return;
    }
    // A session created with code 0 goes straight on to binding, with its deadline restarted for
    // that step.
    if (binding.step == Step::CreatingSession) {
        const QString session = pathOf(results.value(QStringLiteral("session_handle")));
        if (!session.isEmpty())
            binding.sessionPath = session;
        bind(binding);
        return;
    }
    // Accepted; a shortcut missing from the answer has no keys yet (the desktop may leave them to its
    // settings, and says so with ShortcutsChanged once they are set).
    for (const PortalShortcut& bound : portalShortcutsFrom(results.value(QStringLiteral("shortcuts")))) {
        if (bound.id == binding.id)
            binding.trigger = triggerOf(bound.properties);
    }
    diag::write(QStringLiteral("[global-shortcut] \"%1\" bound by the desktop to %2")
                    .arg(binding.text, binding.trigger.isEmpty() ? QStringLiteral("no keys yet") : binding.trigger));
    finish(key, std::nullopt);
}

void PortalGlobalShortcuts::finish(const QString& key, std::optional<QString> failure)
{
    const auto it = m_bindings.find(key);
    if (it == m_bindings.end())
        return;
    Binding& binding = *it->second;
    // The deadline goes in every outcome: a Bound binding needs none, and a failed one is erased
    // below.
    if (binding.deadline) {
        binding.deadline->stop();
        binding.deadline->deleteLater();
        binding.deadline = nullptr;
    }
    const ShortcutAnswer answer = binding.answer;
    if (!failure) {
        binding.step = Step::Bound;
        answer.give(std::nullopt);
        return;
    }
    // A WaitingForPortal binding has no session yet; closeSession also skips an empty path.
    if (binding.step == Step::Binding || binding.step == Step::CreatingSession)
        closeSession(binding.sessionPath);
    m_bindings.erase(it);
    // Last: the task that waits may call back into this object at once.
    answer.give(std::move(failure));
}

void PortalGlobalShortcuts::unregisterShortcut(const QString& accelerator)
{
    if (m_closing)
        return;
    // An accelerator that does not parse, or was never registered, leaves everything as it is.
    const auto it = m_bindings.find(canonicalOf(accelerator));
    if (it == m_bindings.end())
        return;
    Binding& binding = *it->second;
    // A Bound binding already had its answer, so it is only closed and erased, with no answer
    // given.
    if (binding.step == Step::Bound) {
        closeSession(binding.sessionPath);
        m_bindings.erase(it);
        return;
    }
    // Still on its way: the portal's dialog, if any, goes too.
    closeRequest(binding.requestPath);
    // The key is taken from the map entry and the text read before finish erases the binding.
    finish(it->first, givenBackText(binding.text));
}

void PortalGlobalShortcuts::closeSession(const QString& sessionPath)
{
    if (sessionPath.isEmpty() || !m_bus.isConnected())
        return;
    // Sent without waiting for a reply; an empty path or a missing bus sends nothing.
    m_bus.send(QDBusMessage::createMethodCall(portalService, sessionPath, sessionInterface, QStringLiteral("Close")));
}

void PortalGlobalShortcuts::closeRequest(const QString& requestPath)
{
    if (requestPath.isEmpty() || !m_bus.isConnected())
        return;
    m_bus.send(QDBusMessage::createMethodCall(portalService, requestPath, requestInterface, QStringLiteral("Close")));
}

bool PortalGlobalShortcuts::isRegistered(const QString& accelerator) const
{
    const auto it = m_bindings.find(canonicalOf(accelerator));
    // A binding still under way is not yet registered.
    return it != m_bindings.end() && it->second->step == Step::Bound;
}

QString PortalGlobalShortcuts::trigger(const QString& accelerator) const
{
    const auto it = m_bindings.find(canonicalOf(accelerator));
    return it != m_bindings.end() && it->second->step == Step::Bound ? it->second->trigger : QString();
}

QString PortalGlobalShortcuts::sessionOf(const QString& accelerator) const
{
    const auto it = m_bindings.find(canonicalOf(accelerator));
    return it != m_bindings.end() && it->second->step == Step::Bound ? it->second->sessionPath : QString();
}

// Callbacks hold key and serial: if "A" is given back (serial 1) and registered again (serial 2),
// a late CreateSession reply captured with serial 1 finds nothing here.
PortalGlobalShortcuts::Binding* PortalGlobalShortcuts::find(const QString& key, quint64 serial)
{
    const auto it = m_bindings.find(key);
    return it != m_bindings.end() && it->second->serial == serial ? it->second.get() : nullptr;
}

PortalGlobalShortcuts::Binding* PortalGlobalShortcuts::findBySession(const QString& sessionPath, const QString& id)
{
    for (const auto& [key, binding] : m_bindings) {
        // A null id matches any shortcut of the session, as onSessionClosed needs; each session
        // holds exactly one shortcut.
        if (binding->step == Step::Bound && binding->sessionPath == sessionPath && (id.isNull() || binding->id == id))
            return binding.get();
    }
    return nullptr;
}

void PortalGlobalShortcuts::onActivated(const QDBusMessage& message)
{
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2)
        return;
    // The signal's arguments begin with the session handle and the shortcut id; only Bound
    // bindings are found.
    Binding* binding = findBySession(pathOf(args[0]), args[1].toString());
    if (!binding)
        return;
    // Every activation is one press, as a key that goes down again.
    binding->down = true;
    const QString text = binding->text;
    Q_EMIT keyEvent(text, KeyState::Pressed);
}

void PortalGlobalShortcuts::onDeactivated(const QDBusMessage& message)
{
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2)
        return;
    Binding* binding = findBySession(pathOf(args[0]), args[1].toString());
    // A Deactivated with no Activated before it is dropped, so each release follows a press.
    if (!binding || !binding->down)
        return;
    binding->down = false;
    const QString text = binding->text;
    Q_EMIT keyEvent(text, KeyState::Released);
}

void PortalGlobalShortcuts::onShortcutsChanged(const QDBusMessage& message)
{
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2)
        return;
    const QString session = pathOf(args[0]);
    // Only bindings Bound in that session are updated; ids the list has but this object does not
    // are ignored.
    for (const PortalShortcut& changed : portalShortcutsFrom(args[1])) {
        if (Binding* binding = findBySession(session, changed.id)) {
            binding->trigger = triggerOf(changed.properties);
            diag::write(
                QStringLiteral("[global-shortcut] \"%1\" now bound by the desktop to %2")
                    .arg(binding->text, binding->trigger.isEmpty() ? QStringLiteral("no keys") : binding->trigger));
        }
    }
}

void PortalGlobalShortcuts::onSessionClosed(const QDBusMessage& message)
{
    // Closed is sent on the session's own path, so the message path is the session handle.
    Binding* binding = findBySession(message.path(), QString());
    if (!binding)
        return;
    diag::write(QStringLiteral("[global-shortcut] \"%1\" lost: the desktop closed its session").arg(binding->text));
    // The binding is erased without an answer or keyEvent; its id equals its key, so erasing by id
    // removes the right entry, and the combination can be registered again.
    m_bindings.erase(binding->id);
}

} // namespace dorvik
