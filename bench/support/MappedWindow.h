#pragma once

// Finding a program's window on the X server from outside, for the benchmarks that time how soon it
// maps: a window of the given class instance (WM_CLASS name), viewable and at least the given size,
// searched a few levels down from the root (window managers reparent top-level windows).

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace dorvik::bench {

// Windows come and go while the tree is walked; their errors are expected, not fatal.
inline int ignoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}

struct WindowWanted {
    const char* className;
    int minWidth;
    int minHeight;
};

inline bool isWanted(Display* display, Window window, const WindowWanted& wanted)
{
    XClassHint hint {};
    if (!XGetClassHint(display, window, &hint))
        return false;
    const bool named = hint.res_name && std::strcmp(hint.res_name, wanted.className) == 0;
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    if (!named)
        return false;
    XWindowAttributes attributes {};
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable
        && attributes.width >= wanted.minWidth && attributes.height >= wanted.minHeight;
}

inline bool findMapped(Display* display, Window window, const WindowWanted& wanted, int depth = 3)
{
    if (isWanted(display, window, wanted))
        return true;
    if (depth == 0)
        return false;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i)
        found = findMapped(display, children[i], wanted, depth - 1);
    if (children)
        XFree(children);
    return found;
}

} // namespace dorvik::bench
