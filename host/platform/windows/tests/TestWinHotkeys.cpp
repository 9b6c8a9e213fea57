/*
 * Tests parseWinHotkey's accelerator grammar, and WinHotkeys registration, lookup and key events.
 * Events turns the WinHotkeys listener callback into a list the test thread can wait on, guarded
 * by a mutex and a condition variable so the callback may run on any thread. The press test
 * injects real keyboard input with SendInput and waits for the listener to report it.
 */
#include "Check.h"

#include "host/platform/windows/WinHotkeys.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

using dorvik::parseWinHotkey;
using dorvik::WinHotkeys;
using dorvik::test::Row;

namespace {

// Key events as the listener saw them, for the test thread to wait on.
class Events {
public:
    WinHotkeys::Listener listener()
    {
        // The lambda captures this, so the Events object must outlive the WinHotkeys holding the
        // listener; each test declares it first, so it is destroyed last. Each event is recorded
        // as the combination text followed by " Pressed" or " Released".
        return [this](const std::string& text, WinHotkeys::KeyState state) {
            const std::lock_guard lock(m_mutex);
            m_seen.push_back(text + (state == WinHotkeys::KeyState::Pressed ? " Pressed" : " Released"));
            m_changed.notify_all();
        };
    }

    // The events once there are `count` of them, or those there are after two seconds.
    std::vector<std::string> waitFor(size_t count)
    {
        std::unique_lock lock(m_mutex);
        // Returns after two seconds even when fewer events arrived, so a missing event shows up as
        // a mismatch in the caller's check instead of a hang.
        m_changed.wait_for(lock, std::chrono::seconds(2), [&] { return m_seen.size() >= count; });
        return m_seen;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_seen;
};

void sendKey(WORD virtualKey, bool down)
{
    INPUT input {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtualKey;
    // The scan code is filled in from the virtual key as well. SendInput returns the number of
    // events it inserted, here one.
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    CHECK_EQ(SendInput(1, &input, sizeof(INPUT)), 1u);
}

} // namespace

WINDOWS_TEST(acceleratorTextsGiveModifiersAndVirtualKeys)
{
    struct Case {
        const char* text;
        unsigned modifiers;
        unsigned virtualKey;
    };
    // Modifier names are case-insensitive; CmdOrCtrl maps to MOD_CONTROL while Cmd and Super map
    // to MOD_WIN, and letters and digits use their own character code as the virtual key.
    const Case accepted[] = {
        { "CmdOrCtrl+Shift+Space", MOD_CONTROL | MOD_SHIFT, VK_SPACE },
        { "Ctrl+Alt+Shift+Cmd+K", MOD_CONTROL | MOD_ALT | MOD_SHIFT | MOD_WIN, 'K' },
        { "ctrl+shift+k", MOD_CONTROL | MOD_SHIFT, 'K' },
        { "Alt+0", MOD_ALT, '0' },
        { "Ctrl+9", MOD_CONTROL, '9' },
        { "Super+A", MOD_WIN, 'A' },
        { "Shift+Z", MOD_SHIFT, 'Z' },
        { "Ctrl+F1", MOD_CONTROL, VK_F1 },
        { "Ctrl+Shift+F13", MOD_CONTROL | MOD_SHIFT, VK_F13 },
        { "Alt+F24", MOD_ALT, VK_F24 },
        { "Ctrl+Enter", MOD_CONTROL, VK_RETURN },
        { "Ctrl+Tab", MOD_CONTROL, VK_TAB },
        { "Ctrl+Backspace", MOD_CONTROL, VK_BACK },
        { "Ctrl+Shift+Delete", MOD_CONTROL | MOD_SHIFT, VK_DELETE },
        { "Ctrl+Escape", MOD_CONTROL, VK_ESCAPE },
        { "Alt+Up", MOD_ALT, VK_UP },
        { "Alt+Down", MOD_ALT, VK_DOWN },
        { "Alt+Left", MOD_ALT, VK_LEFT },
        { "Alt+Right", MOD_ALT, VK_RIGHT },
        { "Ctrl+Home", MOD_CONTROL, VK_HOME },
        { "Ctrl+End", MOD_CONTROL, VK_END },
        { "Ctrl+PageUp", MOD_CONTROL, VK_PRIOR },
        { "Ctrl+PageDown", MOD_CONTROL, VK_NEXT },
    };
    for (const Case& c : accepted) {
        const Row row(c.text);
        const dorvik::WinHotkeyParse parsed = parseWinHotkey(c.text);
        CHECK_EQ(parsed.error, std::string());
        CHECK(parsed.hotkey.has_value());
        if (parsed.hotkey) {
            CHECK_EQ(parsed.hotkey->modifiers, c.modifiers);
            CHECK_EQ(parsed.hotkey->virtualKey, c.virtualKey);
        }
    }
    // The canonical text fixes spelling, so CmdOrCtrl becomes Ctrl, and different orders and cases
    // of the same combination parse to equal hotkeys.
    CHECK_EQ(parseWinHotkey("CmdOrCtrl+Shift+Space").hotkey->canonical, std::string("Ctrl+Shift+Space"));
    CHECK(parseWinHotkey("Shift+Control+K").hotkey == parseWinHotkey("ctrl+SHIFT+k").hotkey);

    // Refused: empty text, modifiers without a key, function keys outside F1 to F24, a non-ASCII
    // key, '+' or "Plus" as the key, two keys, a key before a modifier, and spaces around '+'.
    // Every error starts with the quoted text.
    const char* refused[] = { "", "Ctrl+Shift", "Ctrl+F25", "Ctrl+F0", "Ctrl+Shift+\xC3\x89", "Ctrl++", "Ctrl+K+L",
        "K+Ctrl", "Ctrl+Plus", "Ctrl + K" };
    for (const char* text : refused) {
        const Row row(text);
        const dorvik::WinHotkeyParse parsed = parseWinHotkey(text);
        CHECK(!parsed.hotkey.has_value());
        CHECK(parsed.error.starts_with("Invalid accelerator \"" + std::string(text) + "\": "));
    }
}

WINDOWS_TEST(registerUnregisterAndIsRegisteredOnAMessageWindow)
{
    Events events;
    WinHotkeys hotkeys(events.listener());
    const std::string combination = "Ctrl+Alt+Shift+F7";
    CHECK(!hotkeys.isRegistered(combination));
    CHECK_EQ(hotkeys.registerHotkey(combination), std::optional<std::string>());
    CHECK(hotkeys.isRegistered(combination));
    // isRegistered parses its argument, so any spelling of a registered combination matches and
    // unparsable text simply gives false.
    CHECK(hotkeys.isRegistered("shift+alt+control+f7")); // another spelling, the same combination
    CHECK(!hotkeys.isRegistered("Ctrl+Alt+F7"));
    CHECK(!hotkeys.isRegistered("not an accelerator"));
    // Registering the same combination again under any spelling is refused by this object, quoting
    // the text as given.
    CHECK_EQ(hotkeys.registerHotkey("Control+Shift+Alt+F7"),
        std::optional<std::string>("Global shortcut \"Control+Shift+Alt+F7\" is already registered"));
    CHECK_EQ(hotkeys.registerHotkey("Ctrl+Nope"),
        std::optional<std::string>("Invalid accelerator \"Ctrl+Nope\": unknown key or modifier \"Nope\""));

    {
        // Another window on another thread stands in for another program holding the combination.
        Events otherEvents;
        WinHotkeys other(otherEvents.listener());
        // While another WinHotkeys holds the combination, the error quotes its canonical form, and
        // the failed registration leaves isRegistered false.
        CHECK_EQ(other.registerHotkey(combination),
            std::optional<std::string>("Couldn't register global shortcut \"Ctrl+Alt+Shift+F7\": another application "
                                       "has already taken this key combination"));
        CHECK(!other.isRegistered(combination));

        hotkeys.unregisterHotkey(combination);
        CHECK(!hotkeys.isRegistered(combination));
        hotkeys.unregisterHotkey(combination); // not registered: left alone
        CHECK_EQ(other.registerHotkey(combination), std::optional<std::string>());
        CHECK(other.isRegistered(combination));
    }
    // The other's end gave it back.
    CHECK_EQ(hotkeys.registerHotkey(combination), std::optional<std::string>());
    CHECK_EQ(hotkeys.registerHotkey("Ctrl+Alt+Shift+F8"), std::optional<std::string>());
    CHECK(hotkeys.isRegistered(combination) && hotkeys.isRegistered("Ctrl+Alt+Shift+F8"));
}

WINDOWS_TEST(pressGivesPressedAndKeyUpGivesReleased)
{
    Events events;
    WinHotkeys hotkeys(events.listener());
    CHECK_EQ(hotkeys.registerHotkey("Ctrl+Shift+F9"), std::optional<std::string>());

    sendKey(VK_CONTROL, true);
    sendKey(VK_SHIFT, true);
    sendKey(VK_F9, true);
    // The repeated key-down must not give a second Pressed; the final check for exactly two events
    // proves it.
    sendKey(VK_F9, true); // auto-repeat of the held key
    const std::vector<std::string> pressed = events.waitFor(1);
    CHECK(pressed == std::vector<std::string>({ "Ctrl+Shift+F9 Pressed" }));
    sendKey(VK_F9, false);
    sendKey(VK_SHIFT, false);
    sendKey(VK_CONTROL, false);
    // Released arrives after the F9 key goes up.
    CHECK(events.waitFor(2) == std::vector<std::string>({ "Ctrl+Shift+F9 Pressed", "Ctrl+Shift+F9 Released" }));
}
