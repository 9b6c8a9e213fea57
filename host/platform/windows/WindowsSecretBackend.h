#pragma once

#include "host/platform/SecretBackend.h"
#include "host/platform/windows/WinCredentialStore.h"

namespace dorvik {

// The secret store on Windows: the Credential Manager, through WinCredentialStore.
class WindowsSecretBackend final : public SecretBackend {
public:
    WindowsSecretBackend();

    [[nodiscard]] SecretRead read(const QString& key) override;
    [[nodiscard]] std::optional<QString> write(const QString& key, const QString& value) override;
    [[nodiscard]] std::optional<QString> remove(const QString& key) override;

private:
    WinCredentialStore m_store;
};

} // namespace dorvik
