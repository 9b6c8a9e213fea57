/*
 * Turns shortcut texts such as "CmdOrCtrl+Shift+Space" into an Accelerator and writes one back out
 * in two spellings. parseAccelerator splits the text on '+', lower-cases each part and tries it
 * first as a modifier word, then as a key name; the first part that is neither, or that breaks the
 * order or count rules, ends the parse through refuse. canonical and xdgTrigger only read the two
 * fields, so every text that parsed to the same modifiers and key gives the same output.
 */
#include "host/platform/Accelerator.h"

#include <array>
#include <utility>

namespace dorvik {
namespace {

// ASCII-only lower-casing; any other byte is copied unchanged, so a part with non-ASCII letters
// matches no modifier or key.
std::string lower(std::string_view word)
{
    std::string out(word);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::optional<unsigned> modifierOf(const std::string& word)
{
    // Only whole words match; several words share one bit, so "Cmd+Meta+K" sets Super once.
    static constexpr std::array<std::pair<std::string_view, unsigned>, 10> words { {
        { "cmdorctrl", Accelerator::Control },
        { "commandorcontrol", Accelerator::Control },
        { "ctrl", Accelerator::Control },
        { "control", Accelerator::Control },
        { "cmd", Accelerator::Super },
        { "command", Accelerator::Super },
        { "super", Accelerator::Super },
        { "meta", Accelerator::Super },
        { "alt", Accelerator::Alt },
        { "shift", Accelerator::Shift },
    } };
    for (const auto& [name, modifier] : words) {
        if (word == name)
            return modifier;
    }
    return std::nullopt;
}

// The canonical key name of `word` (already lower case), or nothing when it names no key.
std::optional<std::string> keyOf(const std::string& word)
{
    if (word.size() == 1 && word[0] >= 'a' && word[0] <= 'z')
        return std::string(1, static_cast<char>(word[0] - 'a' + 'A'));
    if (word.size() == 1 && word[0] >= '0' && word[0] <= '9')
        return word;
    // F keys are 'f' then one or two digits, the first never 0. "f13" gives 1*10+3 = 13, so "F13";
    // "f25" passes the digit checks but is over 24 and refused, as are "f0" and "f1x".
    if ((word.size() == 2 || word.size() == 3) && word[0] == 'f' && word[1] >= '1' && word[1] <= '9') {
        int number = word[1] - '0';
        if (word.size() == 3) {
            if (word[2] < '0' || word[2] > '9')
                return std::nullopt;
            number = number * 10 + (word[2] - '0');
        }
        if (number > 24)
            return std::nullopt;
        return "F" + std::to_string(number);
    }
    static constexpr std::array<std::string_view, 14> named { "Space", "Enter", "Tab", "Backspace", "Delete", "Escape",
        "Up", "Down", "Left", "Right", "Home", "End", "PageUp", "PageDown" };
    for (std::string_view name : named) {
        // Each canonical name is lowered here and compared with the already lowered word, so
        // "pageup" and "PAGEUP" both give "PageUp".
        if (word == lower(name))
            return std::string(name);
    }
    return std::nullopt;
}

AcceleratorParse refuse(std::string_view text, const std::string& reason)
{
    return { std::nullopt, "Invalid accelerator \"" + std::string(text) + "\": " + reason };
}

} // namespace

std::string Accelerator::canonical() const
{
    std::string out;
    // The order comes from here, not from the text: "Shift+Ctrl+k" and "ctrl+shift+K" both give
    // "Ctrl+Shift+K".
    if (modifiers & Control)
        out += "Ctrl+";
    if (modifiers & Alt)
        out += "Alt+";
    if (modifiers & Shift)
        out += "Shift+";
    if (modifiers & Super)
        out += "Super+";
    return out + key;
}

std::string Accelerator::xdgTrigger() const
{
    std::string out;
    if (modifiers & Control)
        out += "CTRL+";
    if (modifiers & Alt)
        out += "ALT+";
    if (modifiers & Shift)
        out += "SHIFT+";
    if (modifiers & Super)
        out += "LOGO+";
    // Letters by their lower-case keysym, as the key produces them without Shift.
    if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z')
        return out + static_cast<char>(key[0] - 'A' + 'a');
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> renamed { {
        { "Space", "space" },
        { "Enter", "Return" },
        { "Backspace", "BackSpace" },
        { "PageUp", "Page_Up" },
        { "PageDown", "Page_Down" },
    } };
    for (const auto& [name, keysym] : renamed) {
        if (key == name)
            return out + std::string(keysym);
    }
    // Digits, F1–F24, Tab, Delete, Escape, the arrows, Home and End are spelled as their keysyms already.
    return out + key;
}

AcceleratorParse parseAccelerator(std::string_view text)
{
    if (text.empty())
        return refuse(text, "it is empty");
    Accelerator result;
    std::string_view rest = text;
    while (true) {
        // With no '+' left, find gives npos and substr takes the rest, which makes this the last
        // part.
        const size_t plus = rest.find('+');
        const std::string_view part = rest.substr(0, plus);
        // A leading or trailing '+', or two in a row as in "Ctrl++", leaves an empty part, refused
        // here.
        if (part.empty())
            return refuse(text, "empty part");
        const std::string word = lower(part);
        if (const std::optional<unsigned> modifier = modifierOf(word)) {
            // Once a key is set, any later modifier is refused, which keeps modifiers before the
            // key.
            if (!result.key.empty())
                return refuse(text, "modifier \"" + std::string(part) + "\" after the key");
            // Repeated modifiers are ORed in, so "Ctrl+Control+A" parses like "Ctrl+A".
            result.modifiers |= *modifier;
        } else if (std::optional<std::string> key = keyOf(word)) {
            if (!result.key.empty())
                return refuse(text, "more than one key (\"" + result.key + "\" and \"" + *key + "\")");
            result.key = std::move(*key);
        } else {
            return refuse(text, "unknown key or modifier \"" + std::string(part) + "\"");
        }
        if (plus == std::string_view::npos)
            break;
        rest.remove_prefix(plus + 1);
    }
    if (result.key.empty())
        return refuse(text, "no key");
    return { std::move(result), {} };
}

} // namespace dorvik
