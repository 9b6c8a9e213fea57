/*
 * Parses minisign public-key and signature files and checks signatures over data with libsodium.
 * Each file text is split into lines, and each base64 line is decoded with strict length checks.
 * The algorithm tag, key id and signature bytes are then copied out of fixed byte offsets.
 * Verification compares the key ids, checks the Ed25519 signature over the data or its BLAKE2b
 * hash, and then checks the global signature over the signature followed by the trusted comment.
 * The encoded entry point first undoes an outer base64 layer around each whole file and then takes
 * the same path.
 */
#include "lib/minisign/Minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace minisign {

namespace {

constexpr std::string_view untrustedPrefix = "untrusted comment: ";
constexpr std::string_view trustedPrefix = "trusted comment: ";

// Lines of a key or signature file: LF or CRLF ends, trailing empty lines dropped.
std::vector<std::string_view> linesOf(std::string_view text)
{
    // A last line without '\n' is kept. Example: "a\r\nb\n\n" gives "a", "b" and "", and the
    // trailing "" is then dropped, leaving two lines.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

// The bytes of a base64 text (standard alphabet, padded) of exactly `size` bytes.
std::optional<std::vector<std::uint8_t>> decodeExactly(std::string_view base64, std::size_t size)
{
    // One byte of room beyond `size` makes a longer text fail to fit instead of being cut.
    std::vector<std::uint8_t> bytes(size + 1);
    std::size_t length = 0;
    const char* end = nullptr;
    // Accepted only when libsodium consumed every character, so that trailing junk fails, and when
    // exactly `size` bytes came out.
    if (sodium_base642bin(bytes.data(), bytes.size(), base64.data(), base64.size(), nullptr, &length, &end,
            sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != base64.data() + base64.size() || length != size)
        return std::nullopt;
    bytes.resize(size);
    return bytes;
}

// The bytes of any base64 text (standard alphabet, padded) up to `limit` bytes.
std::optional<std::string> decodeText(std::string_view base64, std::size_t limit)
{
    // Room for the decoded text: 4 characters give at most 3 bytes, plus 3 for a partial group,
    // capped at `limit`. For example, 20 characters give 18 bytes. A text that decodes to more
    // than the buffer makes libsodium fail.
    std::string bytes(std::min(limit, base64.size() / 4 * 3 + 3), '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), base64.data(), base64.size(),
            nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != base64.data() + base64.size())
        return std::nullopt;
    // Keeps only the bytes actually decoded; padding leaves the length below the buffer size.
    bytes.resize(length);
    return bytes;
}

// Drops trailing newlines, CRs and spaces, and only leading spaces, so that a pasted value ending
// in a line break still decodes.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    return text;
}

bool ready()
{
    // The function-local static runs sodium_init once, even with concurrent callers, and a failed
    // start is remembered for every later call.
    static const bool initialised = sodium_init() >= 0;
    return initialised;
}

} // namespace

// Walks the bytes from last to first, so the text reads as the little-endian number. Each byte
// gives two hex digits through a 3-char buffer that leaves room for snprintf's terminating null.
// Example: bytes 01 02 … 08 give "0807060504030201".
std::string keyIdText(const KeyId& id)
{
    std::string text;
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", unsigned(*it));
        text += digits;
    }
    return text;
}

Result<PublicKey> parsePublicKey(std::string_view text)
{
    // The size check comes before any splitting, so a huge input never gets a vector of lines.
    if (text.size() > maxFileText)
        return Error { "The public key is too long" };
    const std::vector<std::string_view> lines = linesOf(text);
    if (lines.size() != 2)
        return Error { "The public key is not a minisign public key (it must have two lines)" };
    if (!lines[0].starts_with(untrustedPrefix))
        return Error { "The public key does not start with an untrusted comment" };
    // Measured on the whole line, prefix included, and equality fails: a line of exactly 1024
    // characters is refused.
    if (lines[0].size() >= maxUntrustedComment)
        return Error { "The public key's comment is too long" };
    // 42 bytes: a 2-byte algorithm tag, an 8-byte key id at offset 2 and a 32-byte Ed25519 key at
    // offset 10.
    const auto bytes = decodeExactly(lines[1], 42);
    if (!bytes)
        return Error { "The public key is not the base64 of a 42-byte key" };
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return Error { "The public key is not an Ed25519 key" };
    PublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.keyId.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

Result<Signature> parseSignature(std::string_view text)
{
    if (text.size() > maxFileText)
        return Error { "The signature is too long" };
    const std::vector<std::string_view> lines = linesOf(text);
    if (lines.size() != 4)
        return Error { "The signature is not a minisign signature (it must have four lines)" };
    if (!lines[0].starts_with(untrustedPrefix))
        return Error { "The signature does not start with an untrusted comment" };
    if (lines[0].size() >= maxUntrustedComment)
        return Error { "The signature's untrusted comment is too long" };
    // 74 bytes: a 2-byte algorithm tag, an 8-byte key id at offset 2 and a 64-byte signature at
    // offset 10.
    const auto bytes = decodeExactly(lines[1], 74);
    if (!bytes)
        return Error { "The signature line is not the base64 of a 74-byte signature" };
    Signature signature;
    // "ED" marks a signature over the BLAKE2b hash of the data; "Ed" marks one over the raw data.
    // Any other tag is refused.
    if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D')
        signature.prehashed = true;
    else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd')
        signature.prehashed = false;
    else
        return Error { "The signature's algorithm is not supported" };
    std::copy_n(bytes->begin() + 2, 8, signature.keyId.begin());
    std::copy_n(bytes->begin() + 10, 64, signature.signature.begin());
    if (!lines[2].starts_with(trustedPrefix))
        return Error { "The signature's third line is not a trusted comment" };
    const std::string_view comment = lines[2].substr(trustedPrefix.size());
    // Unlike the untrusted comment, the trusted one is measured without its prefix and stored
    // without it. That bare text is what the global signature covers.
    if (comment.size() >= maxTrustedComment)
        return Error { "The signature's trusted comment is too long" };
    signature.trustedComment = std::string(comment);
    const auto global = decodeExactly(lines[3], 64);
    if (!global)
        return Error { "The global signature is not the base64 of a 64-byte signature" };
    std::copy(global->begin(), global->end(), signature.globalSignature.begin());
    return signature;
}

Result<std::string> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data)
{
    if (!ready())
        return Error { "The signature library could not be initialised" };
    // Key ids are compared first, so a signature from another key is reported with both ids
    // instead of as a mismatch.
    if (key.keyId != signature.keyId)
        return Error { "The signature was made with another key (key id " + keyIdText(signature.keyId) + ", expected "
            + keyIdText(key.keyId) + ")" };

    int verified = -1;
    if (signature.prehashed) {
        // crypto_generichash_BYTES_MAX gives the 64-byte BLAKE2b digest; the unkeyed hash of the
        // data is the message of a prehashed signature.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash {};
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data());
    } else {
        verified = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(), key.key.data());
    }
    if (verified != 0)
        return Error { "The signature does not match the file" };

    // The global signature covers the 64 signature bytes followed by the trusted comment's bytes.
    // An edited comment, or a comment moved onto another signature, fails here even when the check
    // over the data passed.
    std::vector<std::uint8_t> signed_(signature.signature.begin(), signature.signature.end());
    signed_.insert(signed_.end(), signature.trustedComment.begin(), signature.trustedComment.end());
    if (crypto_sign_verify_detached(signature.globalSignature.data(), signed_.data(), signed_.size(), key.key.data())
        != 0)
        return Error { "The trusted comment does not match its signature" };
    // The comment is returned only after both checks have held.
    return signature.trustedComment;
}

Result<std::string> verifyEncoded(
    std::string_view publicKeyBase64, std::string_view signatureBase64, std::span<const std::uint8_t> data)
{
    // The longest base64 text of maxFileText bytes is (16384 + 2) / 3 × 4 = 21848 characters;
    // anything longer is refused before any decoding.
    const std::size_t longestBase64 = (maxFileText + 2) / 3 * 4;
    if (trimmed(publicKeyBase64).size() > longestBase64)
        return Error { "The public key is too long" };
    if (trimmed(signatureBase64).size() > longestBase64)
        return Error { "The signature is too long" };
    // Decoding stops at maxFileText bytes, and the parsers check the same limit again on the
    // decoded text.
    const auto keyText = decodeText(trimmed(publicKeyBase64), maxFileText);
    if (!keyText)
        return Error { "The public key is not valid base64" };
    const auto signatureText = decodeText(trimmed(signatureBase64), maxFileText);
    if (!signatureText)
        return Error { "The signature is not valid base64" };
    Result<PublicKey> key = parsePublicKey(*keyText);
    // Parse errors pass through unchanged, so the caller sees which file was wrong.
    if (const auto* error = std::get_if<Error>(&key))
        return *error;
    Result<Signature> signature = parseSignature(*signatureText);
    if (const auto* error = std::get_if<Error>(&signature))
        return *error;
    return verify(std::get<PublicKey>(key), std::get<Signature>(signature), data);
}

} // namespace minisign
