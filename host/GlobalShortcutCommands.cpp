/*
 * Keeps one table of global shortcuts, keyed by canonical combination, and serves the shortcut
 * commands from it. register checks every text, marks its combinations pending under a new call
 * number, then starts registerAll. registerAll asks the backend one text at a time and moves them
 * into byCombination only when all succeed. unregister may remove a pending mark meanwhile, which
 * registerAll then treats as a failure. Backend key events are looked up by combination and
 * forwarded to the channel that registered them.
 */
#include "host/GlobalShortcutCommands.h"

#include "host/HostBridge.h"
#include "host/platform/Accelerator.h"
#include "host/platform/GlobalShortcutBackend.h"

#include <QHash>
#include <QPointer>
#include <QStringList>

#include <QCoroTask>

#include <memory>

namespace dorvik {
namespace {

struct Registration {
    QString text; // as the caller spelled it; key events carry it back
    // The handler's channel id from register; key events for this shortcut are sent there.
    quint64 channel = 0;
    // Taken from nextId, which starts at 1 and only grows, so each registration gets a number of
    // its own.
    quint64 id = 0;
};

// What this process registered, by canonical combination, so other spellings of it match.
struct Registry {
    QHash<QString, Registration> byCombination;
    // Combinations whose registration is under way → the number of the call registering them. One
    // given back meanwhile leaves this table, which tells its call not to keep it.
    QHash<QString, quint64> pending;
    quint64 nextId = 1;
    // Numbers each register call, so a combination given back and registered again by a later call
    // is not mistaken for the earlier call's.
    quint64 nextCall = 1;
};

// Any element that is not a string rejects the whole call with a type error naming `key`.
QStringList acceleratorTexts(const CommandArgs& args, const QString& key)
{
    QStringList texts;
    for (const QJsonValue& element : args.requireArray(key)) {
        if (!element.isString())
            throw args.invalid(key, CommandArgs::invalidType(element, QStringLiteral("a string")));
        texts << element.toString();
    }
    return texts;
}

// The canonical combination of `accelerator`; an unparsable text rejects the call.
QString combinationOf(const QString& accelerator)
{
    const AcceleratorParse parsed = parseAccelerator(accelerator.toStdString());
    if (!parsed.accelerator)
        throw CommandError { QString::fromStdString(parsed.error) };
    return QString::fromStdString(parsed.accelerator->canonical());
}

QString alreadyRegisteredText(const QString& accelerator)
{
    return QStringLiteral("Global shortcut \"%1\" is already registered").arg(accelerator);
}

QString givenBackText(const QString& accelerator)
{
    return QStringLiteral("Global shortcut \"%1\" was given back before it was registered").arg(accelerator);
}

QString closingText(const QString& accelerator)
{
    return QStringLiteral("Global shortcut \"%1\" was not registered: the program is closing").arg(accelerator);
}

// What the program's one global shortcut does, for desktops that list it.
QString shortcutDescription()
{
    return QStringLiteral("Start or stop the timer");
}

bool stillPending(const Registry& registry, const QString& combination, quint64 call)
{
    // value() gives 0 for a missing combination, and calls are numbered from 1, so a removed mark
    // never matches.
    return registry.pending.value(combination) == call;
}

// Only marks still owned by `call` are removed; a mark a later call has taken over stays.
void dropPending(Registry& registry, const QStringList& combinations, quint64 call)
{
    for (const QString& combination : combinations) {
        if (stillPending(registry, combination, call))
            registry.pending.remove(combination);
    }
}

// Registers the texts one after the other; a failure gives back what this call took, so a rejected
// call changes nothing. Texts live outside: GCC 12 miscompiles string literals in coroutine bodies.
QCoro::Task<> registerAll(std::shared_ptr<Registry> registry, QPointer<GlobalShortcutBackend> backend,
    QStringList texts, QStringList combinations, quint64 channel, quint64 call, CommandReply reply)
{
    std::optional<QString> failure;
    qsizetype taken = 0;
    // The loop also stops when the backend object is gone, which QPointer shows as null.
    for (; taken < texts.size() && backend; ++taken) {
        failure = co_await backend->registerShortcut(texts[taken], shortcutDescription());
        if (failure)
            break;
        if (!stillPending(*registry, combinations[taken], call)) {
            // Given back while the backend was still answering: not kept.
            if (backend)
                backend->unregisterShortcut(texts[taken]);
            failure = givenBackText(texts[taken]);
            break;
        }
    }
    // An early stop without a failure means the backend vanished. With three texts and the backend
    // gone after one, taken is 1 and the text reported is texts[1].
    if (!failure && taken < texts.size())
        failure = closingText(texts[taken]);
    if (failure) {
        // Gives back texts[0] up to but not including texts[taken]; the text at taken either
        // failed or was already given back above.
        for (qsizetype j = 0; j < taken && backend; ++j)
            backend->unregisterShortcut(texts[j]);
        dropPending(*registry, combinations, call);
        reply.reject(*failure);
        co_return;
    }
    // No mark was removed meanwhile, so every text enters byCombination, each with a fresh id.
    dropPending(*registry, combinations, call);
    for (qsizetype i = 0; i < texts.size(); ++i)
        registry->byCombination.insert(combinations[i], { texts[i], channel, registry->nextId++ });
    reply.resolve(QJsonValue());
}

} // namespace

void registerGlobalShortcutCommands(HostBridge& bridge, GlobalShortcutBackend& backend)
{
    auto registry = std::make_shared<Registry>();

    bridge.registerAsyncCommand(QStringLiteral("plugin:global-shortcut|register"),
        [registry, &backend](const CommandArgs& args, CommandReply reply) {
            const QStringList texts = acceleratorTexts(args, QStringLiteral("shortcuts"));
            const quint64 channel = args.requireU64(QStringLiteral("handler"));
            // Every text is checked before anything is taken.
            QStringList combinations;
            for (const QString& text : texts) {
                const QString combination = combinationOf(text);
                // Two spellings of one combination in the same call also count as a clash.
                if (registry->byCombination.contains(combination) || registry->pending.contains(combination)
                    || combinations.contains(combination))
                    throw CommandError { alreadyRegisteredText(text) };
                combinations << combination;
            }
            const quint64 call = registry->nextCall++;
            // Marking before the coroutine starts keeps a second register for the same combination
            // out while the backend is still answering.
            for (const QString& combination : std::as_const(combinations))
                registry->pending.insert(combination, call);
            // The returned task is not awaited here; the call's answer goes through `reply`.
            registerAll(registry, QPointer<GlobalShortcutBackend>(&backend), texts, combinations, channel, call,
                std::move(reply));
        });

    bridge.registerCommand(
        QStringLiteral("plugin:global-shortcut|unregister"), [registry, &backend](const CommandArgs& args) {
            const QStringList texts = acceleratorTexts(args, QStringLiteral("shortcuts"));
            // Every text is parsed before anything is removed, so one bad text rejects the call
            // unchanged.
            QStringList combinations;
            for (const QString& text : texts)
                combinations << combinationOf(text);
            for (qsizetype i = 0; i < texts.size(); ++i) {
                // One still on its way is given back too: its registration ends without keeping it.
                if (registry->byCombination.remove(combinations[i]) > 0
                    || registry->pending.remove(combinations[i]) > 0)
                    backend.unregisterShortcut(texts[i]);
            }
            return QJsonValue();
        });

    bridge.registerCommand(QStringLiteral("plugin:global-shortcut|is_registered"), [registry](const CommandArgs& args) {
        // A combination still pending answers false.
        return QJsonValue(
            registry->byCombination.contains(combinationOf(args.requireString(QStringLiteral("shortcut")))));
    });

    bridge.registerCommand(
        QStringLiteral("plugin:global-shortcut|describe"), [registry, &backend](const CommandArgs& args) {
            const QString text = args.requireString(QStringLiteral("shortcut"));
            const auto it = registry->byCombination.constFind(combinationOf(text));
            const bool registered = it != registry->byCombination.constEnd();
            // The backend is asked with the text as it was registered, which may differ from the
            // spelling in this call.
            const QString trigger = registered ? backend.trigger(it->text) : QString();
            const QString unavailable = backend.unavailableReason();
            // Empty strings from the backend become JSON null.
            return QJsonValue(QJsonObject { { QStringLiteral("registered"), registered },
                { QStringLiteral("trigger"), trigger.isEmpty() ? QJsonValue() : QJsonValue(trigger) },
                { QStringLiteral("setByDesktop"), backend.triggersSetByDesktop() },
                { QStringLiteral("unavailable"), unavailable.isEmpty() ? QJsonValue() : QJsonValue(unavailable) } });
        });

    // With the bridge as the context object, Qt drops this connection once the bridge is
    // destroyed.
    QObject::connect(&backend, &GlobalShortcutBackend::keyEvent, &bridge,
        [registry, &bridge](const QString& accelerator, GlobalShortcutBackend::KeyState state) {
            const AcceleratorParse parsed = parseAccelerator(accelerator.toStdString());
            // Unparsable or unregistered accelerators from the backend are dropped without a
            // message.
            if (!parsed.accelerator)
                return;
            const auto it = registry->byCombination.constFind(QString::fromStdString(parsed.accelerator->canonical()));
            if (it == registry->byCombination.constEnd())
                return;
            const bool pressed = state == GlobalShortcutBackend::KeyState::Pressed;
            // Sends the registered text, so the caller sees its own spelling; id goes as qint64 to
            // fit a JSON number.
            bridge.sendToChannel(it->channel,
                QJsonObject { { QStringLiteral("shortcut"), it->text },
                    { QStringLiteral("id"), static_cast<qint64>(it->id) },
                    { QStringLiteral("state"), pressed ? QStringLiteral("Pressed") : QStringLiteral("Released") } });
        });
}

} // namespace dorvik
