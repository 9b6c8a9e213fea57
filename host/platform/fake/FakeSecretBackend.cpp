/*
 * Every operation fails with the same unreachable-storage text, in the interface's wording; remove
 * fails too, even for a key that holds nothing.
 */
#include "host/platform/fake/FakeSecretBackend.h"

namespace dorvik {

QString FakeSecretBackend::unavailableText()
{
    return QStringLiteral("Couldn't access platform secure storage: no secure storage on this platform");
}

SecretRead FakeSecretBackend::read(const QString&)
{
    return SecretRead::failed(unavailableText());
}

std::optional<QString> FakeSecretBackend::write(const QString&, const QString&)
{
    return unavailableText();
}

std::optional<QString> FakeSecretBackend::remove(const QString&)
{
    return unavailableText();
}

} // namespace dorvik
