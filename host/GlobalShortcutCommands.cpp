#include "host/GlobalShortcutCommands.h"

#include "host/HostBridge.h"
#include "host/platform/Accelerator.h"
#include "host/platform/GlobalShortcutBackend.h"

#include <QHash>
#include <QStringList>

#include <memory>

namespace dorvik {
namespace {

struct Registration {
    QString text; // as the caller spelled it; key events carry it back
    quint64 channel = 0;
    quint64 id = 0;
};

// What this process registered, by canonical combination, so other spellings of it match.
struct Registry {
    QHash<QString, Registration> byCombination;
    quint64 nextId = 1;
};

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

} // namespace

void registerGlobalShortcutCommands(HostBridge& bridge, GlobalShortcutBackend& backend)
{
    auto registry = std::make_shared<Registry>();

    bridge.registerCommand(
        QStringLiteral("plugin:global-shortcut|register"), [registry, &backend](const CommandArgs& args) {
            const QStringList texts = acceleratorTexts(args, QStringLiteral("shortcuts"));
            const quint64 channel = args.requireU64(QStringLiteral("handler"));
            // Every text is checked before anything is taken, and a refusal gives back what this call
            // took, so a rejected call changes nothing.
            QStringList combinations;
            for (const QString& text : texts) {
                const QString combination = combinationOf(text);
                if (registry->byCombination.contains(combination) || combinations.contains(combination))
                    throw CommandError { alreadyRegisteredText(text) };
                combinations << combination;
            }
            for (qsizetype i = 0; i < texts.size(); ++i) {
                if (const std::optional<QString> error = backend.registerShortcut(texts[i])) {
                    for (qsizetype j = 0; j < i; ++j)
                        backend.unregisterShortcut(texts[j]);
                    throw CommandError { *error };
                }
            }
            for (qsizetype i = 0; i < texts.size(); ++i)
                registry->byCombination.insert(combinations[i], { texts[i], channel, registry->nextId++ });
            return QJsonValue();
        });

    bridge.registerCommand(
        QStringLiteral("plugin:global-shortcut|unregister"), [registry, &backend](const CommandArgs& args) {
            const QStringList texts = acceleratorTexts(args, QStringLiteral("shortcuts"));
            QStringList combinations;
            for (const QString& text : texts)
                combinations << combinationOf(text);
            for (qsizetype i = 0; i < texts.size(); ++i) {
                if (registry->byCombination.remove(combinations[i]) > 0)
                    backend.unregisterShortcut(texts[i]);
            }
            return QJsonValue();
        });

    bridge.registerCommand(QStringLiteral("plugin:global-shortcut|is_registered"), [registry](const CommandArgs& args) {
        return QJsonValue(
            registry->byCombination.contains(combinationOf(args.requireString(QStringLiteral("shortcut")))));
    });

    QObject::connect(&backend, &GlobalShortcutBackend::keyEvent, &bridge,
        [registry, &bridge](const QString& accelerator, GlobalShortcutBackend::KeyState state) {
            const AcceleratorParse parsed = parseAccelerator(accelerator.toStdString());
            if (!parsed.accelerator)
                return;
            const auto it = registry->byCombination.constFind(QString::fromStdString(parsed.accelerator->canonical()));
            if (it == registry->byCombination.constEnd())
                return;
            const bool pressed = state == GlobalShortcutBackend::KeyState::Pressed;
            bridge.sendToChannel(it->channel,
                QJsonObject { { QStringLiteral("shortcut"), it->text },
                    { QStringLiteral("id"), static_cast<qint64>(it->id) },
                    { QStringLiteral("state"), pressed ? QStringLiteral("Pressed") : QStringLiteral("Released") } });
        });
}

} // namespace dorvik
