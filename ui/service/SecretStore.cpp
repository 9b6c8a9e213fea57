/*
 * Forwards each secret call to the host API and awaits it, so the host's failures reach the caller
 * as the host raises them.
 */
#include "ui/service/SecretStore.h"

#include "ui/common/HostApi.h"

namespace dorvik {

QCoro::Task<std::optional<QString>> SecretStore::get(QString key)
{
    co_return co_await m_host.secretGet(key);
}

QCoro::Task<> SecretStore::set(QString key, QString value)
{
    co_await m_host.secretSet(key, value);
}

QCoro::Task<> SecretStore::remove(QString key)
{
    co_await m_host.secretDelete(key);
}

} // namespace dorvik
