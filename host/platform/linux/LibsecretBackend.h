#pragma once

#include "host/platform/SecretBackend.h"

namespace dorvik {

// Secrets in the Secret Service (gnome-keyring, KWallet, …) through libsecret: one item per key in the
// default collection, found by the attributes `service` = the application identifier and `username` =
// the key, holding the secret as UTF-8 text. Blocking; safe to call from any one thread at a time.
class LibsecretBackend final : public SecretBackend {
public:
    [[nodiscard]] SecretRead read(const QString& key) override;
    [[nodiscard]] std::optional<QString> write(const QString& key, const QString& value) override;
    [[nodiscard]] std::optional<QString> remove(const QString& key) override;
};

} // namespace dorvik
