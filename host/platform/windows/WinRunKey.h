#pragma once

#include <optional>
#include <string>

namespace dorvik {

// Launch at login through a value of the current user's Run key
// (HKCU\Software\Microsoft\Windows\CurrentVersion\Run), holding the quoted executable path and no
// arguments. Error texts are UTF-8 and ready for the caller; `std::nullopt` in their place means success.
class WinRunKey {
public:
    static constexpr wchar_t runKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    // Where Task Manager's Startup page records an entry the user turned off, under the same value name.
    static constexpr wchar_t startupApprovedKey[]
        = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

    // `valueName`: the product's name; `executable`: the program's absolute path in Windows form.
    WinRunKey(std::wstring valueName, std::wstring executable);

    // Writes the value (again, with the current path) and clears a "turned off" mark of Task Manager.
    [[nodiscard]] std::optional<std::string> enable() const;
    // Removes the value; having none is success.
    [[nodiscard]] std::optional<std::string> disable() const;
    // The value exists and Task Manager hasn't turned it off.
    [[nodiscard]] bool isEnabled() const;

    // The value's data for `executable`: the path in double quotes; nothing for a path that can't be
    // quoted (a path holding a quote would change the command).
    [[nodiscard]] static std::optional<std::wstring> command(const std::wstring& executable);

private:
    std::wstring m_valueName;
    std::wstring m_executable;
};

} // namespace dorvik
