#pragma once

#include <cstddef>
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
// name "<key>.<service>" and the text as a UTF-16LE blob without a terminator. A text longer than one
// credential holds is split: its UTF-16LE bytes go, in order, to the credentials "<key>.<service>.1",
// ".2" and so on, and the credential "<key>.<service>" holds a short head naming how many parts there
// are and a fingerprint of the whole. Parts are written before the head and read only through it, so
// a set that a failed or interrupted write left half changed is refused, never read as a value. Error
// texts are UTF-8 and ready for the caller; `std::nullopt` in place of a text means success. Blocks;
// any thread.
class WinCredentialStore {
public:
    struct Read {
        std::optional<std::wstring> value; // nothing stored under the key when empty and `error` is too
        std::optional<std::string> error;
    };

    // Limits of the Credential Manager, checked before every write.
    static constexpr size_t maxUserNameChars = 513;
    static constexpr size_t maxTargetNameChars = 32767;
    static constexpr size_t maxBlobBytes = 2560; // one credential
    // A whole secret, across its parts.
    static constexpr size_t maxSecretBytes = 65536;
    static constexpr size_t maxParts = (maxSecretBytes + maxBlobBytes - 1) / maxBlobBytes;

    // `service`: the application identifier that keeps this program's keys apart from other programs'.
    explicit WinCredentialStore(std::wstring service, WinCredentialApi& api = systemCredentialApi());

    [[nodiscard]] Read read(std::wstring_view key) const;
    // Creates or replaces the secret and removes parts a longer earlier value left. A value over the
    // limit leaves the stored one as it was, and so does any failed write over a value that fits one
    // credential; a failed write over a split value leaves a set that reads as incomplete.
    [[nodiscard]] std::optional<std::string> write(std::wstring_view key, std::wstring_view value) const;
    // Removes the secret with all its parts. Deleting a key that holds nothing succeeds.
    [[nodiscard]] std::optional<std::string> remove(std::wstring_view key) const;

    [[nodiscard]] std::wstring targetName(std::wstring_view key) const;
    // The credential of part `part` (from 1) of a split secret.
    [[nodiscard]] std::wstring partTargetName(std::wstring_view key, size_t part) const;
    // The caller's text for a failed Credential Manager call.
    [[nodiscard]] static std::string errorText(unsigned long code);
    // The text for a split secret whose parts don't make up the value its head names.
    [[nodiscard]] static std::string incompleteText();

private:
    [[nodiscard]] std::optional<std::string> checkKey(std::wstring_view key) const;
    [[nodiscard]] Read readParts(std::wstring_view key, const std::wstring& head) const;
    // Parts are written from the first on, so those of one value have no gap between them.
    enum class Sweep { UpToGap, All };
    // Removes the parts from `first` on: up to the first one that is not there, or every one there may be.
    [[nodiscard]] std::optional<std::string> removeParts(std::wstring_view key, size_t first, Sweep sweep) const;

    std::wstring m_service;
    WinCredentialApi& m_api;
};

} // namespace dorvik
