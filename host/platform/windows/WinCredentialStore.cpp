#include "host/platform/windows/WinCredentialStore.h"

#include <windows.h>

#include <wincred.h>

#include <string>

namespace dorvik {
namespace {

// Never read back; it tells a person browsing the Credential Manager where the entry comes from.
constexpr wchar_t comment[] = L"Dorvik Desktop secret store, format 1";
static_assert(std::char_traits<wchar_t>::length(comment) <= CRED_MAX_STRING_LENGTH);

class SystemCredentialApi final : public WinCredentialApi {
public:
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
        const auto u = static_cast<unsigned>(unit) & 0xFFFFu;
        blob.push_back(static_cast<unsigned char>(u & 0xFFu));
        blob.push_back(static_cast<unsigned char>(u >> 8));
    }
    return blob;
}

// The text of a UTF-16LE blob; nothing for an odd byte count or a surrogate without its partner.
std::optional<std::wstring> decodeUtf16Le(const std::vector<unsigned char>& blob)
{
    if (blob.size() % 2 != 0)
        return std::nullopt;
    std::wstring text;
    text.reserve(blob.size() / 2);
    for (size_t i = 0; i < blob.size(); i += 2)
        text.push_back(static_cast<wchar_t>(blob[i] | (blob[i + 1] << 8)));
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

} // namespace

WinCredentialApi& systemCredentialApi()
{
    static SystemCredentialApi api;
    return api;
}

WinCredentialStore::WinCredentialStore(std::wstring service, WinCredentialApi& api)
    : m_service(std::move(service))
    , m_api(api)
{
}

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
    if (key.size() > maxUserNameChars)
        return tooLong("username", maxUserNameChars);
    if (key.size() + 1 + m_service.size() > maxTargetNameChars)
        return tooLong("target", maxTargetNameChars);
    return std::nullopt;
}

WinCredentialStore::Read WinCredentialStore::read(std::wstring_view key) const
{
    if (auto bad = checkKey(key))
        return { std::nullopt, std::move(bad) };
    std::vector<unsigned char> blob;
    const unsigned long code = m_api.read(targetName(key), blob);
    if (code == ERROR_NOT_FOUND)
        return {};
    if (code != ERROR_SUCCESS)
        return { std::nullopt, errorText(code) };
    std::optional<std::wstring> text = decodeUtf16Le(blob);
    wipe(blob);
    if (!text)
        return { std::nullopt, "Data is not UTF-8 encoded" };
    return { std::move(text), std::nullopt };
}

std::optional<std::string> WinCredentialStore::write(std::wstring_view key, std::wstring_view value) const
{
    if (auto bad = checkKey(key))
        return bad;
    if (value.size() * 2 > maxSecretBytes)
        return tooLong("password encoded as UTF-16", maxSecretBytes);
    std::vector<unsigned char> blob = encodeUtf16Le(value);
    const unsigned long code = m_api.write(targetName(key), std::wstring(key), blob);
    wipe(blob);
    if (code != ERROR_SUCCESS)
        return errorText(code);
    return std::nullopt;
}

std::optional<std::string> WinCredentialStore::remove(std::wstring_view key) const
{
    if (auto bad = checkKey(key))
        return bad;
    const unsigned long code = m_api.remove(targetName(key));
    if (code != ERROR_SUCCESS && code != ERROR_NOT_FOUND)
        return errorText(code);
    return std::nullopt;
}

} // namespace dorvik
