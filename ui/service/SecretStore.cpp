#include "ui/service/SecretStore.h"

#include "lib/bridge/Bridge.h"

namespace dorvik {

QCoro::Task<std::optional<QString>> SecretStore::get(QString key)
{
    // Argument objects are built before the wait: GCC 12 miscompiles initializer lists inside co_await.
    const QJsonObject args{{QStringLiteral("key"), key}};
    const QJsonValue value = co_await bridgeCall(m_bridge, QStringLiteral("secret_get"), args);
    if (!value.isString())
        co_return std::nullopt;
    co_return value.toString();
}

QCoro::Task<> SecretStore::set(QString key, QString value)
{
    const QJsonObject args{{QStringLiteral("key"), key}, {QStringLiteral("value"), value}};
    co_await bridgeCall(m_bridge, QStringLiteral("secret_set"), args);
}

QCoro::Task<> SecretStore::remove(QString key)
{
    const QJsonObject args{{QStringLiteral("key"), key}};
    co_await bridgeCall(m_bridge, QStringLiteral("secret_delete"), args);
}

} // namespace dorvik
