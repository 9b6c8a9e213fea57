#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorvik {

// `name` as a sub-folder of the current user's roaming application-data folder (the known folder
// FOLDERID_RoamingAppData, usually C:\Users\<user>\AppData\Roaming). Nothing when Windows can't name
// that folder. Creates nothing.
[[nodiscard]] std::optional<std::wstring> roamingAppDataFolder(std::wstring_view name);

} // namespace dorvik
