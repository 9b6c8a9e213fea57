/*
 * Writes, removes and checks a per-user Run value that starts the program at login, along with the
 * Task Manager approval value of the same name. enable() writes the quoted path and then deletes
 * any approval mark, so an entry turned off comes back on; disable() deletes both; isEnabled()
 * wants the Run value present and no odd first approval byte. Each method stops at the first
 * failing registry call and returns its message.
 */
#include "host/platform/windows/WinRunKey.h"

#include <windows.h>

#include <vector>

namespace dorvik {
namespace {

// The longest path Windows accepts anywhere.
constexpr size_t maxPathChars = 32767;

std::string failure(std::string_view what, LSTATUS code)
{
    // For example, failure("writing the Run key", 5) gives "Launch at login: writing the Run key
    // failed (Windows error code 5)".
    return "Launch at login: " + std::string(what) + " failed (Windows error code " + std::to_string(code) + ")";
}

// Deletes `value` under HKCU\`key`; a value or key that isn't there is success.
LSTATUS deleteValue(const wchar_t* key, const std::wstring& value)
{
    const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, key, value.c_str());
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

} // namespace

WinRunKey::WinRunKey(std::wstring valueName, std::wstring executable)
    : m_valueName(std::move(valueName))
    , m_executable(std::move(executable))
{
}

std::optional<std::wstring> WinRunKey::command(const std::wstring& executable)
{
    // The count of 2 makes the search include the NUL character, which the literal's own
    // terminator would otherwise hide; a quote or NUL in the path refuses it.
    if (executable.empty() || executable.size() > maxPathChars
        || executable.find_first_of(L"\"\0", 0, 2) != std::wstring::npos)
        return std::nullopt;
    return L"\"" + executable + L"\"";
}

std::optional<std::string> WinRunKey::enable() const
{
    const std::optional<std::wstring> data = command(m_executable);
    if (!data)
        return "Launch at login: the program's path can't be used as a command";
    // The byte count includes the terminator: a 12-character quoted path is (12 + 1) * 2 = 26
    // bytes.
    const auto bytes = static_cast<DWORD>((data->size() + 1) * sizeof(wchar_t));
    LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, runKey, m_valueName.c_str(), REG_SZ, data->c_str(), bytes);
    if (status != ERROR_SUCCESS)
        return failure("writing the Run key", status);
    // The Run value is written first, so a failure here leaves it in place with any old approval
    // mark still there.
    status = deleteValue(startupApprovedKey, m_valueName);
    if (status != ERROR_SUCCESS)
        return failure("clearing the startup approval", status);
    return std::nullopt;
}

std::optional<std::string> WinRunKey::disable() const
{
    LSTATUS status = deleteValue(runKey, m_valueName);
    if (status != ERROR_SUCCESS)
        return failure("removing the Run key value", status);
    status = deleteValue(startupApprovedKey, m_valueName);
    if (status != ERROR_SUCCESS)
        return failure("clearing the startup approval", status);
    return std::nullopt;
}

bool WinRunKey::isEnabled() const
{
    DWORD type = 0;
    // Only the value's existence is checked; its data isn't read.
    if (RegGetValueW(HKEY_CURRENT_USER, runKey, m_valueName.c_str(),
            RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, nullptr, nullptr)
        != ERROR_SUCCESS)
        return false;
    // Task Manager's mark: 12 bytes, the first one odd (03) when turned off, even (02, 06) when on.
    std::vector<unsigned char> approval(16);
    auto size = static_cast<DWORD>(approval.size());
    const LSTATUS status = RegGetValueW(
        HKEY_CURRENT_USER, startupApprovedKey, m_valueName.c_str(), RRF_RT_REG_BINARY, nullptr, approval.data(), &size);
    // Any failed read, such as no approval value at all, counts as not turned off.
    if (status == ERROR_SUCCESS && size > 0 && (approval[0] & 1u) != 0)
        return false;
    return true;
}

} // namespace dorvik
