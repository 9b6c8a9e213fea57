/*
 * Exercises WinRunKey against the current user's registry under a test value name. Enabling writes
 * the quoted executable path as REG_SZ under runKey, and disabling removes that value. A binary
 * mark under startupApprovedKey also decides whether an existing value counts as enabled. The
 * helpers read the raw value and write that mark directly, so the checks see what WinRunKey itself
 * stored.
 */
#include "Check.h"

#include "host/platform/windows/WinRunKey.h"

#include <windows.h>

#include <vector>

using dorvik::WinRunKey;

namespace {

// Not the product's own name, so that running these tests on a real machine leaves its entry alone.
const std::wstring valueName = L"DorvikCoreTest";

// Returns nullopt when the value is absent or unreadable. A non-REG_SZ value gives a fixed marker
// string, so a wrong type fails the equality checks below.
std::optional<std::wstring> runValue()
{
    wchar_t data[1024];
    // RegGetValueW takes the buffer size in bytes, so this is 2048 for 1024 wide characters.
    DWORD size = sizeof(data);
    DWORD type = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, WinRunKey::runKey, valueName.c_str(), RRF_RT_ANY, &type, data, &size)
        != ERROR_SUCCESS)
        return std::nullopt;
    if (type != REG_SZ)
        return L"(not REG_SZ)";
    return std::wstring(data);
}

void markTurnedOff(bool off)
{
    // The tests below expect isEnabled() to read the form with first byte 3 as off and the form
    // with first byte 2 as on.
    const std::vector<unsigned char> mark { static_cast<unsigned char>(off ? 3 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    CHECK(RegSetKeyValueW(HKEY_CURRENT_USER, WinRunKey::startupApprovedKey, valueName.c_str(), REG_BINARY, mark.data(),
              static_cast<DWORD>(mark.size()))
        == ERROR_SUCCESS);
}

} // namespace

WINDOWS_TEST(runKeyValueIsWrittenReadBackAndRemoved)
{
    const std::wstring executable = L"C:\\Program Files\\Dorvik\\dorvik.exe";
    const WinRunKey runKey(valueName, executable);
    CHECK_EQ(runKey.disable(), std::optional<std::string>()); // none there: success
    CHECK(!runKey.isEnabled());

    CHECK_EQ(runKey.enable(), std::optional<std::string>());
    CHECK(runKey.isEnabled());
    CHECK_EQ(runValue(), std::optional<std::wstring>(L"\"C:\\Program Files\\Dorvik\\dorvik.exe\""));
    // Again, from another location: the value follows the program.
    const WinRunKey moved(valueName, L"D:\\Apps\\dorvik.exe");
    // Enabling again with another path overwrites the stored command instead of keeping the first
    // one.
    CHECK_EQ(moved.enable(), std::optional<std::string>());
    CHECK_EQ(runValue(), std::optional<std::wstring>(L"\"D:\\Apps\\dorvik.exe\""));

    // Turned off in Task Manager: not enabled, and enabling turns it back on.
    markTurnedOff(true);
    CHECK(!runKey.isEnabled());
    markTurnedOff(false);
    CHECK(runKey.isEnabled());
    markTurnedOff(true);
    // Enabling a value that is marked off must also clear the mark, since isEnabled() reads true
    // right after.
    CHECK_EQ(runKey.enable(), std::optional<std::string>());
    CHECK(runKey.isEnabled());

    CHECK_EQ(runKey.disable(), std::optional<std::string>());
    CHECK(!runKey.isEnabled());
    // After disable() the value itself is gone, not just marked off.
    CHECK_EQ(runValue(), std::optional<std::wstring>());
}

WINDOWS_TEST(pathThatCannotBeQuotedIsRefused)
{
    CHECK_EQ(WinRunKey::command(L"C:\\a b\\x.exe"), std::optional<std::wstring>(L"\"C:\\a b\\x.exe\""));
    // An embedded double quote would end the quoted path early, so command() refuses it, and the
    // empty path as well.
    CHECK_EQ(WinRunKey::command(L"C:\\a\" --evil \"x.exe"), std::optional<std::wstring>());
    CHECK_EQ(WinRunKey::command(L""), std::optional<std::wstring>());
    const WinRunKey runKey(valueName, L"C:\\a\" --evil \"x.exe");
    CHECK_EQ(
        runKey.enable(), std::optional<std::string>("Launch at login: the program's path can't be used as a command"));
    // A refused path leaves no value behind.
    CHECK_EQ(runValue(), std::optional<std::wstring>());
}
