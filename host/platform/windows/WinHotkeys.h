#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dorvik {

// An accelerator text (see host/platform/Accelerator.h) as RegisterHotKey takes it.
struct WinHotkey {
    unsigned modifiers = 0; // MOD_CONTROL, MOD_ALT, MOD_SHIFT, MOD_WIN
    unsigned virtualKey = 0; // VK_*
    std::string canonical; // the combination in one fixed spelling, whatever the text's words and case

    friend bool operator==(const WinHotkey&, const WinHotkey&) = default;
};

struct WinHotkeyParse {
    std::optional<WinHotkey> hotkey;
    std::string error; // set when `hotkey` is empty
};

[[nodiscard]] WinHotkeyParse parseWinHotkey(std::string_view accelerator);

// System-wide hotkeys of this process, registered with RegisterHotKey on a message-only window that
// lives on a thread of its own, so that they work whatever the caller's thread does. Every call may come
// from any thread; error texts are UTF-8 and ready for the caller.
class WinHotkeys {
public:
    enum class KeyState { Pressed, Released };
    // Called on the hotkeys' thread with the text a combination was registered with: once when it goes
    // down (a held key repeats nothing) and once when its key comes up. It may call back into this object.
    using Listener = std::function<void(const std::string& accelerator, KeyState state)>;

    explicit WinHotkeys(Listener listener);
    // Gives every combination back and ends the thread.
    ~WinHotkeys();
    WinHotkeys(const WinHotkeys&) = delete;
    WinHotkeys& operator=(const WinHotkeys&) = delete;

    // Nothing when registered; otherwise why not (unparsable text, registered here already, held by
    // another program, no window).
    [[nodiscard]] std::optional<std::string> registerHotkey(const std::string& accelerator);
    // A combination that isn't registered is left alone.
    void unregisterHotkey(const std::string& accelerator);
    [[nodiscard]] bool isRegistered(const std::string& accelerator) const;

    // How often a pressed combination's key is checked for coming up.
    static constexpr unsigned releasePollMs = 15;

private:
    class Window; // the message-only window and everything only its thread touches

    std::unique_ptr<Window> m_window;
};

} // namespace dorvik
