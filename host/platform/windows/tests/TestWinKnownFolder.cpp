/*
 * Checks that roamingAppDataFolder returns the APPDATA environment folder joined with the given
 * name, that it ends in the roaming AppData path, and that it is a path with a drive letter. Case
 * is ignored in these comparisons.
 */
#include "Check.h"

#include "host/platform/windows/WinKnownFolder.h"

#include <windows.h>

#include <cwctype>

namespace {

// Lowercases each wide character so that paths differing only in case compare equal.
std::wstring lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

} // namespace

WINDOWS_TEST(configurationFolderIsUnderRoamingAppData)
{
    const std::optional<std::wstring> folder = dorvik::roamingAppDataFolder(L"com.karvelin.dorvik.desktop");
    CHECK(folder.has_value());
    if (!folder)
        return;
    // %APPDATA% names the same folder for programs that read the environment.
    wchar_t appData[MAX_PATH] = {};
    CHECK(GetEnvironmentVariableW(L"APPDATA", appData, MAX_PATH) > 0);
    CHECK_EQ(lower(*folder), lower(std::wstring(appData) + L"\\com.karvelin.dorvik.desktop"));
    const std::wstring suffix = L"\\appdata\\roaming\\com.karvelin.dorvik.desktop";
    CHECK(lower(*folder).ends_with(suffix));
    // A colon at index 1 with more than three characters means a path like "C:\x", not a relative
    // or UNC one.
    CHECK(folder->size() > 3 && (*folder)[1] == L':');
}
