#pragma once

#include <QString>

#include <optional>

namespace dorvik {

// The outcome of reading one secret: the stored text, nothing stored, or the rejection text.
struct SecretRead {
    std::optional<QString> value; // nullopt: nothing is stored under the key
    std::optional<QString> error; // set when the store failed; then `value` means nothing

    [[nodiscard]] static SecretRead found(QString text) { return { std::move(text), std::nullopt }; }
    [[nodiscard]] static SecretRead missing() { return {}; }
    [[nodiscard]] static SecretRead failed(QString text) { return { std::nullopt, std::move(text) }; }
};

// Small named secrets of this program in the platform's secure storage. Every call blocks (it may talk
// to another process), so callers keep it off the main thread. Failures are texts ready to be shown to
// the caller: "Couldn't access platform secure storage: …" when the storage can't be reached,
// "Platform secure storage failure: …" when it answered with an error, "Data is not UTF-8 encoded"
// for a stored value that isn't text. Length limits are checked by the caller, not here.
class SecretBackend {
public:
    virtual ~SecretBackend() = default;

    [[nodiscard]] virtual SecretRead read(const QString& key) = 0;
    // Creates or replaces the secret; returns the error text on failure.
    [[nodiscard]] virtual std::optional<QString> write(const QString& key, const QString& value) = 0;
    // Deleting a key that holds nothing succeeds.
    [[nodiscard]] virtual std::optional<QString> remove(const QString& key) = 0;
};

} // namespace dorvik
