#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvik {

// The three Credential Manager calls the store makes, behind a seam so that tests can make them fail
// with any Windows error code. Each returns 0 on success or the error code (GetLastError).
class WinCredentialApi {
public:
    virtual ~WinCredentialApi() = default;

    // Reads the blob of the generic credential `target` into `blob`.
    [[nodiscard]] virtual unsigned long read(const std::wstring& target, std::vector<unsigned char>& blob) = 0;
    // Creates or replaces the generic credential `target` for `userName` holding `blob`.
    [[nodiscard]] virtual unsigned long write(
        const std::wstring& target, const std::wstring& userName, const std::vector<unsigned char>& blob)
        = 0;
    [[nodiscard]] virtual unsigned long remove(const std::wstring& target) = 0;
};

// CredReadW, CredWriteW and CredDeleteW for the current user.
[[nodiscard]] WinCredentialApi& systemCredentialApi();

// Small named secrets as generic credentials of the current Windows user, one per key, with the target
// name "<key>.<service>" and the text as a UTF-16LE blob without a terminator. Error texts are UTF-8 and
// ready for the caller; `std::nullopt` in place of a text means success. Blocks; any thread.
class WinCredentialStore {
public:
    struct Read {
        std::optional<std::wstring> value; // nothing stored under the key when empty and `error` is too
        std::optional<std::string> error;
    };

    // Limits of the Credential Manager, checked before every write.
    static constexpr size_t maxUserNameChars = 513;
    static constexpr size_t maxTargetNameChars = 32767;
    static constexpr size_t maxSecretBytes = 2560;

    // `service`: the application identifier that keeps this program's keys apart from other programs'.
    explicit WinCredentialStore(std::wstring service, WinCredentialApi& api = systemCredentialApi());

    [[nodiscard]] Read read(std::wstring_view key) const;
    // Creates or replaces the secret; a value over the limit leaves the stored one as it was.
    [[nodiscard]] std::optional<std::string> write(std::wstring_view key, std::wstring_view value) const;
    // Deleting a key that holds nothing succeeds.
    [[nodiscard]] std::optional<std::string> remove(std::wstring_view key) const;

    [[nodiscard]] std::wstring targetName(std::wstring_view key) const;
    // The caller's text for a failed Credential Manager call.
    [[nodiscard]] static std::string errorText(unsigned long code);

private:
    [[nodiscard]] std::optional<std::string> checkKey(std::wstring_view key) const;

    std::wstring m_service;
    WinCredentialApi& m_api;
};

} // namespace dorvik
