#include "host/SecretCommands.h"

#include "host/HostBridge.h"
#include "host/platform/SecretBackend.h"

#include <QThreadPool>

namespace dorvik {
namespace {

// The same on every platform, so that a secret stored here can be stored anywhere. The key is a
// Credential Manager user name. A secret is bounded generously: a session with real tokens is longer
// than the 2,560 bytes one Windows credential holds (the Windows store splits it across several),
// and the Secret Service has no limit of its own.
constexpr qsizetype maxUserNameChars = 513;
constexpr qsizetype maxSecretBytesUtf16 = 65'536;

CommandError tooLong(const QString& attribute, qsizetype limit)
{
    return { QStringLiteral("Attribute '%1' is longer than platform limit of %2 chars").arg(attribute).arg(limit) };
}

void checkKey(const QString& key)
{
    if (key.size() > maxUserNameChars)
        throw tooLong(QStringLiteral("username"), maxUserNameChars);
}

// Runs `job` on the pool's thread and answers `reply` with its outcome on the pool's (main) thread.
// The pool waits for its jobs when destroyed, so a job never outlives it.
void runOnWorker(QThreadPool* pool, CommandReply reply, std::function<BridgeAnswer()> job)
{
    pool->start([pool, reply = std::move(reply), job = std::move(job)]() mutable {
        const BridgeAnswer answer = job();
        QMetaObject::invokeMethod(
            pool,
            [reply = std::move(reply), answer] {
                if (answer.ok)
                    reply.resolve(answer.value);
                else
                    reply.reject(answer.error);
            },
            Qt::QueuedConnection);
    });
}

BridgeAnswer nullOr(const std::optional<QString>& error)
{
    return error ? BridgeAnswer::rejected(*error) : BridgeAnswer::resolved(QJsonValue());
}

} // namespace

void registerSecretCommands(HostBridge& bridge, SecretBackend& backend)
{
    auto* pool = new QThreadPool(&bridge);
    pool->setObjectName(QStringLiteral("secret-store"));
    pool->setMaxThreadCount(1);

    bridge.registerAsyncCommand(
        QStringLiteral("secret_get"), [pool, &backend](const CommandArgs& args, CommandReply reply) {
            const QString key = args.requireString(QStringLiteral("key"));
            runOnWorker(pool, std::move(reply), [&backend, key] {
                const SecretRead read = backend.read(key);
                if (read.error)
                    return BridgeAnswer::rejected(*read.error);
                return BridgeAnswer::resolved(read.value ? QJsonValue(*read.value) : QJsonValue());
            });
        });

    bridge.registerAsyncCommand(
        QStringLiteral("secret_set"), [pool, &backend](const CommandArgs& args, CommandReply reply) {
            const QString key = args.requireString(QStringLiteral("key"));
            const QString value = args.requireString(QStringLiteral("value"));
            checkKey(key);
            if (value.size() * 2 > maxSecretBytesUtf16)
                throw tooLong(QStringLiteral("password encoded as UTF-16"), maxSecretBytesUtf16);
            runOnWorker(pool, std::move(reply), [&backend, key, value] { return nullOr(backend.write(key, value)); });
        });

    bridge.registerAsyncCommand(
        QStringLiteral("secret_delete"), [pool, &backend](const CommandArgs& args, CommandReply reply) {
            const QString key = args.requireString(QStringLiteral("key"));
            runOnWorker(pool, std::move(reply), [&backend, key] { return nullOr(backend.remove(key)); });
        });
}

} // namespace dorvik
