/*
 * Implements XPeer over its own Xlib connection to the test's X server. The requests that may
 * fail, the key grab and the focus request, run inside trapped(), which installs a handler
 * recording the first X error, syncs so the server has answered, and restores the previous
 * handler. Events are read only in pump(), called first by focused(), keyPresses() and
 * keycodeOf(); it stores map, focus and key-press events in the members and refreshes Xlib's
 * keymap cache on mapping changes.
 */
#include "tests/host/XPeer.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace dorvik::test {
namespace {

// Global because an Xlib error handler is a plain function with no user pointer; only trapped()
// resets it.
int g_error = 0;

int recordError(Display*, XErrorEvent* event)
{
    // Keeps only the first error a trapped request causes.
    if (g_error == 0)
        g_error = event->error_code;
    return 0;
}

// Runs `request` and gives the X error it caused, 0 for none.
template <typename Request> int trapped(Display* display, Request request)
{
    g_error = 0;
    const XErrorHandler previous = XSetErrorHandler(&recordError);
    request();
    // XSync makes the server process the request and deliver any error before the old handler
    // comes back.
    XSync(display, False);
    XSetErrorHandler(previous);
    return g_error;
}

KeyCode keycodeFor(Display* display, const QString& keysym)
{
    // An unknown keysym name gives NoSymbol, and a keysym that no key produces gives keycode 0.
    return XKeysymToKeycode(display, XStringToKeysym(keysym.toLatin1().constData()));
}

} // namespace

XPeer::XPeer()
    : m_display(XOpenDisplay(nullptr))
{
}

XPeer::~XPeer()
{
    // A failed XOpenDisplay leaves m_display null, with nothing to destroy or close.
    if (!m_display)
        return;
    if (m_window)
        XDestroyWindow(m_display, m_window);
    XCloseDisplay(m_display);
}

int XPeer::grab(const QString& keysym, unsigned modifiers)
{
    // A combination another client already holds fails with an error such as BadAccess, returned
    // here instead of reaching Xlib's default handler.
    return trapped(m_display, [&] {
        XGrabKey(m_display, keycodeFor(m_display, keysym), modifiers, DefaultRootWindow(m_display), False,
            GrabModeAsync, GrabModeAsync);
    });
}

void XPeer::ungrab(const QString& keysym, unsigned modifiers)
{
    // Syncing ensures the release has reached the server before the caller relies on it.
    XUngrabKey(m_display, keycodeFor(m_display, keysym), modifiers, DefaultRootWindow(m_display));
    XSync(m_display, False);
}

unsigned XPeer::modifierOf(const QString& keysym) const
{
    return XkbKeysymToModifiers(m_display, XStringToKeysym(keysym.toLatin1().constData()));
}

bool XPeer::isLocked(const QString& keysym) const
{
    XkbStateRec state {};
    XkbGetState(m_display, XkbUseCoreKbd, &state);
    const unsigned mask = modifierOf(keysym);
    // A keysym that sets no modifier reports unlocked instead of matching the empty mask
    // trivially.
    return mask != 0 && (state.locked_mods & mask) == mask;
}

void XPeer::openWindow()
{
    m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 40, 40, 200, 120, 0, 0, 0);
    // StructureNotify delivers MapNotify and FocusChange delivers FocusIn and FocusOut, the events
    // pump() records.
    XSelectInput(m_display, m_window, KeyPressMask | FocusChangeMask | StructureNotifyMask);
    XStoreName(m_display, m_window, "focus holder");
    XMapRaised(m_display, m_window);
    XFlush(m_display);
}

bool XPeer::focused()
{
    pump();
    // The window manager may map the window a little later than asked; until then this is refused.
    if (m_mapped && !m_focused)
        trapped(m_display, [this] { XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime); });
    pump();
    return m_focused;
}

int XPeer::keyPresses(const QString& keysym)
{
    return keyPresses(keycodeOf(keysym));
}

int XPeer::keyPresses(unsigned keycode)
{
    pump();
    // Only the low byte indexes the 256-entry counter array, the same masking pump() uses when
    // counting.
    return m_presses[keycode & 0xff];
}

unsigned XPeer::keycodeOf(const QString& keysym)
{
    pump();
    return keycodeFor(m_display, keysym);
}

QList<unsigned long> XPeer::keysyms(unsigned keycode)
{
    int perKeycode = 0;
    // perKeycode is the server's keysyms-per-keycode width for the whole mapping, so the list may
    // end in NoSymbol levels.
    KeySym* syms = XGetKeyboardMapping(m_display, static_cast<KeyCode>(keycode), 1, &perKeycode);
    QList<unsigned long> list;
    for (int i = 0; syms && i < perKeycode; ++i)
        list << syms[i];
    XFree(syms);
    return list;
}

unsigned long XPeer::keysymNamed(const QString& name)
{
    return XStringToKeysym(name.toLatin1().constData());
}

void XPeer::setKeysyms(unsigned keycode, const QList<unsigned long>& keysyms)
{
    int perKeycode = 0;
    // The current mapping is fetched only for its width; levels beyond the given list are set to
    // NoSymbol.
    XFree(XGetKeyboardMapping(m_display, static_cast<KeyCode>(keycode), 1, &perKeycode));
    QList<KeySym> syms(perKeycode, NoSymbol);
    for (int i = 0; i < perKeycode && i < keysyms.size(); ++i)
        syms[i] = keysyms[i];
    // Syncing makes the server apply the change; its MappingNotify is handled by the next pump().
    XChangeKeyboardMapping(m_display, static_cast<int>(keycode), perKeycode, syms.data(), 1);
    XSync(m_display, False);
}

void XPeer::pump()
{
    // Syncing first queues the events caused by requests already sent, so the loop drains them
    // too.
    XSync(m_display, False);
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        // MappingNotify refreshes Xlib's keymap cache, so keycodeFor sees keys remapped by
        // setKeysyms or another client.
        if (event.type == MapNotify)
            m_mapped = true;
        else if (event.type == FocusIn)
            m_focused = true;
        else if (event.type == FocusOut)
            m_focused = false;
        else if (event.type == KeyPress)
            ++m_presses[event.xkey.keycode & 0xff];
        else if (event.type == MappingNotify)
            XRefreshKeyboardMapping(&event.xmapping);
    }
}

} // namespace dorvik::test
