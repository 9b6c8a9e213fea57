#pragma once

#include "host/platform/SecretBackend.h"

namespace dorvik {

// Secure storage for a platform that has none: every operation fails as unreachable storage.
class FakeSecretBackend final : public SecretBackend {
public:
    [[nodiscard]] SecretRead read(const QString& key) override;
    [[nodiscard]] std::optional<QString> write(const QString& key, const QString& value) override;
    [[nodiscard]] std::optional<QString> remove(const QString& key) override;

    [[nodiscard]] static QString unavailableText();
};

} // namespace dorvik
