#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorvik {

// One key combination of a global shortcut, parsed from its text: modifiers and exactly one key
// joined by "+", such as "CmdOrCtrl+Shift+Space". Standard library only, so every platform backend
// can share it.
struct Accelerator {
    enum Modifier : unsigned {
        Control = 1u << 0,
        Alt = 1u << 1,
        Shift = 1u << 2,
        Super = 1u << 3, // the Windows / Command key
    };

    unsigned modifiers = 0;
    // The key's canonical name: "A"–"Z", "0"–"9", "F1"–"F24", or one of "Space", "Enter", "Tab",
    // "Backspace", "Delete", "Escape", "Up", "Down", "Left", "Right", "Home", "End", "PageUp", "PageDown".
    std::string key;

    // The same combination in one fixed spelling ("Ctrl+Alt+Shift+Super+K"), whatever words and
    // letter case the text used: two texts mean the same combination exactly when these are equal.
    [[nodiscard]] std::string canonical() const;
    // The same combination written as a desktop portal trigger, in the XDG shortcut syntax the portal takes
    // it ("CTRL+SHIFT+space"): the modifiers CTRL, ALT, SHIFT and LOGO in that order, then the key's
    // xkbcommon keysym name ("a", "7", "F13", "Return", "Page_Up").
    [[nodiscard]] std::string xdgTrigger() const;

    friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Either the accelerator or the reason it was refused, such as
// `Invalid accelerator "Ctrl+Shift": it has no key`.
struct AcceleratorParse {
    std::optional<Accelerator> accelerator;
    std::string error;
};

// Words are case-insensitive; "CmdOrCtrl", "CommandOrControl", "Ctrl" and "Control" mean Control,
// "Cmd", "Command", "Super" and "Meta" mean Super. Modifiers come before the key.
[[nodiscard]] AcceleratorParse parseAccelerator(std::string_view text);

} // namespace dorvik
