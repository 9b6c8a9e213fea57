/*
 * Builds the path of a named sub-folder under the current user's roaming application data folder.
 */
#include "host/platform/windows/WinKnownFolder.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace dorvik {

std::optional<std::wstring> roamingAppDataFolder(std::wstring_view name)
{
    PWSTR base = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &base);
    std::optional<std::wstring> folder;
    // A failed call, a null pointer and an empty path all give nothing.
    if (SUCCEEDED(result) && base && base[0] != L'\0') {
        folder.emplace(base);
        // A separator is added only when the base path lacks one.
        if (folder->back() != L'\\')
            *folder += L'\\';
        *folder += name;
    }
    // Freed on failure too, as the call's contract asks.
    CoTaskMemFree(base);
    return folder;
}

} // namespace dorvik
