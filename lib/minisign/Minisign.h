#pragma once

// Verification of minisign signatures: the public-key and signature files of the minisign tool,
// prehashed ("ED", BLAKE2b-512 of the file) and legacy ("Ed", the raw file) signatures, and the
// global signature that authenticates the trusted comment. Standard C++ and libsodium only.
//
// Every function answers an error text for any malformed input; none of them trusts a length, a
// line or an encoding it has not checked.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId keyId {};
    std::array<std::uint8_t, 32> key {};
};

struct Signature {
    bool prehashed = true; // "ED"; false for the legacy "Ed"
    KeyId keyId {};
    std::array<std::uint8_t, 64> signature {};
    std::string trustedComment; // not to be trusted before verify() succeeded
    std::array<std::uint8_t, 64> globalSignature {};
};

// Why there is no value.
struct Error {
    std::string text;
};

// A value, or the error that says why there is none.
template <typename T> using Result = std::variant<T, Error>;

// Limits of the reference tool (comment lines) and of what a key or a signature file can hold.
inline constexpr std::size_t maxUntrustedComment = 1024;
inline constexpr std::size_t maxTrustedComment = 8192;
inline constexpr std::size_t maxFileText = 16 * 1024;

// The key id as the tool prints it: the 8 bytes read as a little-endian number, 16 upper-case hex digits.
[[nodiscard]] std::string keyIdText(const KeyId& id);

// A public-key file: "untrusted comment: …" and the base64 of "Ed" ‖ key id ‖ Ed25519 key.
[[nodiscard]] Result<PublicKey> parsePublicKey(std::string_view text);

// A signature file: "untrusted comment: …", the base64 signature line, "trusted comment: …" and the
// base64 global signature. CRLF line ends and trailing empty lines are accepted.
[[nodiscard]] Result<Signature> parseSignature(std::string_view text);

// Checks `signature` over `data` with `key`: the key ids, the signature over the file (or its
// BLAKE2b-512 hash) and the global signature over signature ‖ trusted comment. Answers the trusted
// comment when everything holds.
[[nodiscard]] Result<std::string> verify(
    const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data);

// The update-feed convention: the key and the signature each given as the base64 of the whole file text.
[[nodiscard]] Result<std::string> verifyEncoded(
    std::string_view publicKeyBase64, std::string_view signatureBase64, std::span<const std::uint8_t> data);

} // namespace minisign
