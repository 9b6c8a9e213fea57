/*
 * Stores named secrets in the Windows Credential Manager through the WinCredentialApi seam,
 * splitting those too long for one credential. write encodes the value as UTF-16LE and either
 * stores it in one credential, or writes parts 1..n and then a head, and afterwards sweeps stale
 * parts. read decodes the main credential; when it begins with splitMark, readParts parses the
 * head, joins the parts while checking each size, and compares the FNV-1a fingerprint. remove
 * deletes the head first, then every part slot. Secret bytes in temporary buffers are zeroed with
 * SecureZeroMemory once they have been used.
 */
#include "host/platform/windows/WinCredentialStore.h"

#include <windows.h>

#include <wincred.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace dorvik {
namespace {

// Never read back; it tells a person browsing the Credential Manager where the entry comes from.
constexpr wchar_t comment[] = L"Dorvik Desktop secret store, format 1";
// Checked at compile time, so the comment can never make CredWriteW fail on string length.
static_assert(std::char_traits<wchar_t>::length(comment) <= CRED_MAX_STRING_LENGTH);

class SystemCredentialApi final : public WinCredentialApi {
public:
    // The blob is copied out and the buffer Windows handed back is zeroed before CredFree, so the
    // secret does not linger in freed memory. A missing credential comes back as GetLastError's
    // ERROR_NOT_FOUND.
    unsigned long read(const std::wstring& target, std::vector<unsigned char>& blob) override
    {
        PCREDENTIALW credential = nullptr;
        if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential))
            return GetLastError();
        const auto* bytes = static_cast<const unsigned char*>(credential->CredentialBlob);
        blob.assign(bytes, bytes + credential->CredentialBlobSize);
        if (credential->CredentialBlobSize > 0)
            SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
        CredFree(credential);
        return ERROR_SUCCESS;
    }

    unsigned long write(
        const std::wstring& target, const std::wstring& userName, const std::vector<unsigned char>& blob) override
    {
        CREDENTIALW credential {};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = const_cast<wchar_t*>(target.c_str());
        credential.UserName = const_cast<wchar_t*>(userName.c_str());
        credential.Comment = const_cast<wchar_t*>(comment);
        credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
        // An empty value is written as a null blob of size 0.
        credential.CredentialBlob = blob.empty() ? nullptr : const_cast<unsigned char*>(blob.data());
        // Kept across logons and roamed with the user's profile.
        credential.Persist = CRED_PERSIST_ENTERPRISE;
        if (!CredWriteW(&credential, 0))
            return GetLastError();
        return ERROR_SUCCESS;
    }

    unsigned long remove(const std::wstring& target) override
    {
        if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0))
            return GetLastError();
        return ERROR_SUCCESS;
    }
};

// For example: "Attribute 'target' is longer than platform limit of 32767 chars".
std::string tooLong(std::string_view attribute, size_t limit)
{
    return "Attribute '" + std::string(attribute) + "' is longer than platform limit of " + std::to_string(limit)
        + " chars";
}

std::vector<unsigned char> encodeUtf16Le(std::wstring_view text)
{
    std::vector<unsigned char> blob;
    blob.reserve(text.size() * 2);
    for (const wchar_t unit : text) {
        // Only the low 16 bits of each unit are kept, low byte first: U+00E9 becomes the bytes E9
        // 00.
        const auto u = static_cast<unsigned>(unit) & 0xFFFFu;
        blob.push_back(static_cast<unsigned char>(u & 0xFFu));
        blob.push_back(static_cast<unsigned char>(u >> 8));
    }
    return blob;
}

// The text of a UTF-16LE blob; nothing for an odd byte count or a surrogate without its partner.
std::optional<std::wstring> decodeUtf16Le(const std::vector<unsigned char>& blob)
{
    // UTF-16 code units are two bytes each, so an odd byte count cannot be valid.
    if (blob.size() % 2 != 0)
        return std::nullopt;
    std::wstring text;
    text.reserve(blob.size() / 2);
    for (size_t i = 0; i < blob.size(); i += 2)
        text.push_back(static_cast<wchar_t>(blob[i] | (blob[i + 1] << 8)));
    // Rejects a lone low surrogate, a high surrogate at the end, and a high surrogate followed by
    // anything other than a low one. A valid pair such as D83D DE00 is skipped as a unit by ++i.
    for (size_t i = 0; i < text.size(); ++i) {
        const auto unit = static_cast<unsigned>(text[i]);
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return std::nullopt;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 == text.size())
                return std::nullopt;
            const auto next = static_cast<unsigned>(text[i + 1]);
            if (next < 0xDC00 || next > 0xDFFF)
                return std::nullopt;
            ++i;
        }
    }
    return text;
}

void wipe(std::vector<unsigned char>& bytes)
{
    if (!bytes.empty())
        SecureZeroMemory(bytes.data(), bytes.size());
}

// The head of a split secret begins with this noncharacter. A value that begins with it is always
// stored split, so a head is never taken for a value, nor a value for a head.
constexpr wchar_t splitMark = 0xFFFF;

// FNV-1a over the bytes: tells the parts of one write from those of another.
std::uint64_t fingerprint(const std::vector<unsigned char>& bytes)
{
    // The standard 64-bit FNV-1a offset basis and prime: XOR in each byte, then multiply.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::optional<std::uint64_t> parseNumber(std::wstring_view digits, unsigned base)
{
    // Sixteen digits always fit in 64 bits in either base, since 10^16 and 16^16 both fit, so
    // value cannot overflow. Only lowercase hex is accepted, matching what Head::text writes.
    if (digits.empty() || digits.size() > 16)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const wchar_t c : digits) {
        unsigned digit = 0;
        if (c >= L'0' && c <= L'9')
            digit = static_cast<unsigned>(c - L'0');
        else if (base == 16 && c >= L'a' && c <= L'f')
            digit = static_cast<unsigned>(c - L'a') + 10;
        else
            return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

// What the head credential of a split secret says: "<mark>parts 3 bytes 6000 fnv1a 0123456789abcdef".
struct Head {
    size_t parts = 0;
    size_t bytes = 0;
    std::uint64_t fingerprint = 0;

    [[nodiscard]] std::wstring text() const
    {
        static constexpr wchar_t hexDigits[] = L"0123456789abcdef";
        // Sixteen zero-padded lowercase hex digits, most significant first: 0x1f gives
        // 000000000000001f.
        std::wstring hex(16, L'0');
        for (size_t i = 0; i < 16; ++i)
            hex[15 - i] = hexDigits[(fingerprint >> (4 * i)) & 0xFu];
        return std::wstring(1, splitMark) + L"parts " + std::to_wstring(parts) + L" bytes " + std::to_wstring(bytes)
            + L" fnv1a " + hex;
    }

    // Only a head as this store writes it, within the limits; anything else is not one.
    [[nodiscard]] static std::optional<Head> parse(const std::wstring& text)
    {
        // A real head is under 50 characters, so the size cap bounds the work before splitting.
        if (text.empty() || text.front() != splitMark || text.size() > 96)
            return std::nullopt;
        std::vector<std::wstring_view> words;
        const std::wstring_view rest = std::wstring_view(text).substr(1);
        // Splits on every single space; a double or trailing space produces an empty word, which
        // makes the count or a parseNumber call fail.
        for (size_t start = 0; start <= rest.size();) {
            const size_t end = std::min(rest.find(L' ', start), rest.size());
            words.push_back(rest.substr(start, end - start));
            start = end + 1;
        }
        if (words.size() != 6 || words[0] != L"parts" || words[2] != L"bytes" || words[4] != L"fnv1a")
            return std::nullopt;
        const std::optional<std::uint64_t> parts = parseNumber(words[1], 10);
        const std::optional<std::uint64_t> bytes = parseNumber(words[3], 10);
        const std::optional<std::uint64_t> print = parseNumber(words[5], 16);
        // bytes must be even (UTF-16) and parts must equal the ceiling of bytes/2560, e.g. 6000
        // bytes needs exactly 3 parts. parts == 0 rules out a head for 0 bytes.
        if (!parts || !bytes || !print || *bytes > WinCredentialStore::maxSecretBytes || *bytes % 2 != 0
            || *parts != (*bytes + WinCredentialStore::maxBlobBytes - 1) / WinCredentialStore::maxBlobBytes
            || *parts == 0)
            return std::nullopt;
        Head head { static_cast<size_t>(*parts), static_cast<size_t>(*bytes), *print };
        // Rendering the head again must reproduce the text exactly, which rejects forms such as
        // leading zeros ("parts 03") that parseNumber alone would accept.
        if (head.text() != text)
            return std::nullopt;
        return head;
    }
};

} // namespace

WinCredentialApi& systemCredentialApi()
{
    // A function-local static: one instance, built on first use and shared by every store that
    // takes the default.
    static SystemCredentialApi api;
    return api;
}

WinCredentialStore::WinCredentialStore(std::wstring service, WinCredentialApi& api)
    : m_service(std::move(service))
    , m_api(api)
{
}

// Key first, then service: key "token" with service "app" gives "token.app".
std::wstring WinCredentialStore::targetName(std::wstring_view key) const
{
    std::wstring target(key);
    target += L'.';
    target += m_service;
    return target;
}

std::string WinCredentialStore::errorText(unsigned long code)
{
    switch (code) {
    case ERROR_NO_SUCH_LOGON_SESSION:
        return "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION";
    case ERROR_INVALID_PARAMETER:
        return "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER";
    case ERROR_INVALID_FLAGS:
        return "Platform secure storage failure: Windows ERROR_INVALID_FLAGS";
    case ERROR_BAD_USERNAME:
        return "Platform secure storage failure: Windows ERROR_BAD_USERNAME";
    default:
        return "Platform secure storage failure: Windows error code " + std::to_string(code);
    }
}

std::optional<std::string> WinCredentialStore::checkKey(std::wstring_view key) const
{
    // The Credential Manager takes NUL-terminated names, so such a key would name another credential.
    if (key.find(L'\0') != std::wstring_view::npos)
        return "Platform secure storage failure: the key contains a NUL character";
    // The key also goes in as the credential's user name in write, so it is held to the user-name
    // limit as well. The + 1 below counts the dot.
    if (key.size() > maxUserNameChars)
        return tooLong("username", maxUserNameChars);
    if (key.size() + 1 + m_service.size() > maxTargetNameChars)
        return tooLong("target", maxTargetNameChars);
    return std::nullopt;
}

std::wstring WinCredentialStore::partTargetName(std::wstring_view key, size_t part) const
{
    // For example "token.app.3".
    return targetName(key) + L'.' + std::to_wstring(part);
}

std::string WinCredentialStore::incompleteText()
{
    return "Platform secure storage failure: the parts of the stored secret do not match its head";
}

WinCredentialStore::Read WinCredentialStore::read(std::wstring_view key) const
{
    if (auto bad = checkKey(key))
        return { std::nullopt, std::move(bad) };
    std::vector<unsigned char> blob;
    const unsigned long code = m_api.read(targetName(key), blob);
    // Nothing stored: both value and error are empty.
    if (code == ERROR_NOT_FOUND)
        return {};
    if (code != ERROR_SUCCESS)
        return { std::nullopt, errorText(code) };
    std::optional<std::wstring> text = decodeUtf16Le(blob);
    wipe(blob);
    if (!text)
        return { std::nullopt, "Data is not UTF-8 encoded" };
    // write always splits a value that begins with splitMark, so a leading mark here can only be a
    // head.
    if (!text->empty() && text->front() == splitMark)
        return readParts(key, *text);
    return { std::move(text), std::nullopt };
}

WinCredentialStore::Read WinCredentialStore::readParts(std::wstring_view key, const std::wstring& headText) const
{
    const std::optional<Head> head = Head::parse(headText);
    if (!head)
        return { std::nullopt, incompleteText() };
    std::vector<unsigned char> whole;
    whole.reserve(head->bytes);
    for (size_t part = 1; part <= head->parts; ++part) {
        std::vector<unsigned char> blob;
        const unsigned long code = m_api.read(partTargetName(key, part), blob);
        // Every part but the last is full, so the parts of a longer or shorter value don't fit.
        const size_t expected = part < head->parts ? maxBlobBytes : head->bytes - (head->parts - 1) * maxBlobBytes;
        const bool fits = code == ERROR_SUCCESS && blob.size() == expected;
        whole.insert(whole.end(), blob.begin(), blob.end());
        wipe(blob);
        // A real Credential Manager error wins; a missing part (ERROR_NOT_FOUND) leaves fits false
        // and is reported as incomplete.
        if (code != ERROR_SUCCESS && code != ERROR_NOT_FOUND) {
            wipe(whole);
            return { std::nullopt, errorText(code) };
        }
        if (!fits) {
            wipe(whole);
            return { std::nullopt, incompleteText() };
        }
    }
    // The fingerprint is checked before decoding, so parts that all have the right size but come
    // from another write are refused.
    const bool same = fingerprint(whole) == head->fingerprint;
    std::optional<std::wstring> text = same ? decodeUtf16Le(whole) : std::nullopt;
    wipe(whole);
    if (!same)
        return { std::nullopt, incompleteText() };
    if (!text)
        return { std::nullopt, "Data is not UTF-8 encoded" };
    return { std::move(text), std::nullopt };
}

std::optional<std::string> WinCredentialStore::write(std::wstring_view key, std::wstring_view value) const
{
    if (auto bad = checkKey(key))
        return bad;
    // Two bytes per unit, so 32768 units (65536 bytes) pass and 32769 are refused before anything
    // is written.
    if (value.size() * 2 > maxSecretBytes)
        return tooLong("password encoded as UTF-16", maxSecretBytes);
    std::vector<unsigned char> blob = encodeUtf16Le(value);
    // Even a one-unit value that is just splitMark is stored split, as one part plus a head.
    const bool split = blob.size() > maxBlobBytes || (!value.empty() && value.front() == splitMark);
    if (!split) {
        const unsigned long code = m_api.write(targetName(key), std::wstring(key), blob);
        wipe(blob);
        if (code != ERROR_SUCCESS)
            return errorText(code);
        // The value stands; parts of a longer earlier one are no longer read, so their removal may fail.
        (void)removeParts(key, 1, Sweep::UpToGap);
        return std::nullopt;
    }
    // Checks the longest part name possible (part 26 = ceil(65536/2560)) before any credential is
    // written.
    if (partTargetName(key, maxParts).size() > maxTargetNameChars) {
        wipe(blob);
        return tooLong("target", maxTargetNameChars);
    }

    // For example, 6000 bytes gives parts = 3 with the last part holding 880 bytes.
    const Head head { (blob.size() + maxBlobBytes - 1) / maxBlobBytes, blob.size(), fingerprint(blob) };
    for (size_t part = 1; part <= head.parts; ++part) {
        // Each part is the byte range [begin, min(begin + 2560, size)).
        const size_t begin = (part - 1) * maxBlobBytes;
        std::vector<unsigned char> bytes(blob.begin() + static_cast<std::ptrdiff_t>(begin),
            blob.begin() + static_cast<std::ptrdiff_t>(std::min(begin + maxBlobBytes, blob.size())));
        const unsigned long code = m_api.write(partTargetName(key, part), std::wstring(key), bytes);
        wipe(bytes);
        if (code != ERROR_SUCCESS) {
            wipe(blob);
            // The parts written so far hold part of the new value and no head names them; whatever
            // set the head names has lost its first parts already.
            if (part > 1)
                (void)removeParts(key, 1, Sweep::UpToGap);
            return errorText(code);
        }
    }
    wipe(blob);
    const unsigned long code = m_api.write(targetName(key), std::wstring(key), encodeUtf16Le(head.text()));
    if (code != ERROR_SUCCESS) {
        (void)removeParts(key, 1, Sweep::UpToGap);
        return errorText(code);
    }
    (void)removeParts(key, head.parts + 1, Sweep::UpToGap);
    return std::nullopt;
}

std::optional<std::string> WinCredentialStore::removeParts(std::wstring_view key, size_t first, Sweep sweep) const
{
    std::optional<std::string> failure;
    for (size_t part = first; part <= maxParts; ++part) {
        const unsigned long code = m_api.remove(partTargetName(key, part));
        // UpToGap stops at the first missing slot; All tries every slot up to maxParts. A missing
        // part is never a failure, and only the first real error is kept.
        if (code == ERROR_NOT_FOUND && sweep == Sweep::UpToGap)
            break;
        if (code != ERROR_SUCCESS && code != ERROR_NOT_FOUND && !failure)
            failure = errorText(code);
    }
    return failure;
}

std::optional<std::string> WinCredentialStore::remove(std::wstring_view key) const
{
    if (auto bad = checkKey(key))
        return bad;
    // The head first: without it the parts are never read, whatever happens next.
    const unsigned long code = m_api.remove(targetName(key));
    // A missing head is fine; the parts are still swept.
    if (code != ERROR_SUCCESS && code != ERROR_NOT_FOUND)
        return errorText(code);
    // Every place a part may be: an earlier delete that failed half-way can have left gaps.
    return removeParts(key, 1, Sweep::All);
}

} // namespace dorvik
