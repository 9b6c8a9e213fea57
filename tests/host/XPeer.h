#pragma once

#include <QList>
#include <QString>

struct _XDisplay;

namespace dorvik::test {

// Another client of the test session's X server, on an Xlib connection of its own: it takes key grabs
// as a second program would, and holds an ordinary focused window that shows which key presses reach
// applications. Keys are named by their keysym names ("k", "Num_Lock").
class XPeer {
public:
    // Core modifier masks of the X protocol.
    static constexpr unsigned shiftMask = 1u << 0;
    static constexpr unsigned lockMask = 1u << 1;
    static constexpr unsigned controlMask = 1u << 2;
    static constexpr int badAccess = 10;

    XPeer();
    ~XPeer();
    XPeer(const XPeer&) = delete;
    XPeer& operator=(const XPeer&) = delete;

    [[nodiscard]] bool isOpen() const { return m_display != nullptr; }

    // Grabs the key with exactly these modifiers on the root window; the X error code, 0 when granted.
    [[nodiscard]] int grab(const QString& keysym, unsigned modifiers);
    void ungrab(const QString& keysym, unsigned modifiers);

    // The modifier mask a lock key sets (Num Lock is usually Mod2), and whether that lock is on now.
    [[nodiscard]] unsigned modifierOf(const QString& keysym) const;
    [[nodiscard]] bool isLocked(const QString& keysym) const;

    // Maps a window that asks for the input focus; pump until focused() says it has it.
    void openWindow();
    // Reads what the server sent; true once the window has the focus.
    [[nodiscard]] bool focused();
    // Presses of this key the window has received so far.
    [[nodiscard]] int keyPresses(const QString& keysym);
    [[nodiscard]] int keyPresses(unsigned keycode);

    // The key that produces this keysym now, after every mapping change the server has announced.
    [[nodiscard]] unsigned keycodeOf(const QString& keysym);
    // What a key produces at each level of the core keyboard mapping, and changing that as xmodmap
    // would (missing levels produce nothing).
    [[nodiscard]] QList<unsigned long> keysyms(unsigned keycode);
    void setKeysyms(unsigned keycode, const QList<unsigned long>& keysyms);
    [[nodiscard]] static unsigned long keysymNamed(const QString& name);

private:
    void pump();

    _XDisplay* m_display = nullptr;
    unsigned long m_window = 0;
    bool m_mapped = false;
    bool m_focused = false;
    int m_presses[256] = {};
};

} // namespace dorvik::test
