#include "host/platform/linux/X11GlobalShortcuts.h"

#include "host/platform/Accelerator.h"
#include "host/platform/Diagnostics.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QtGlobal>

#include <array>
#include <utility>

// Xlib defines macros (None, Bool, KeyPress, …) that clash with Qt: it comes after every Qt header.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace dorvik {
namespace {

bool isWaylandSession()
{
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1StringView("wayland"), Qt::CaseInsensitive) == 0;
}

// The modifiers a combination is made of; the lock masks are left out when matching events.
constexpr unsigned relevantModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned xModifiers(unsigned modifiers)
{
    unsigned mask = 0;
    if (modifiers & Accelerator::Control)
        mask |= ControlMask;
    if (modifiers & Accelerator::Alt)
        mask |= Mod1Mask;
    if (modifiers & Accelerator::Shift)
        mask |= ShiftMask;
    if (modifiers & Accelerator::Super)
        mask |= Mod4Mask;
    return mask;
}

KeySym keysymOf(const std::string& key)
{
    if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z')
        return XK_a + static_cast<KeySym>(key[0] - 'A');
    if (key.size() == 1 && key[0] >= '0' && key[0] <= '9')
        return XK_0 + static_cast<KeySym>(key[0] - '0');
    if (key.size() >= 2 && key[0] == 'F' && key[1] >= '0' && key[1] <= '9')
        return XK_F1 + static_cast<KeySym>(std::stoi(key.substr(1)) - 1);
    static constexpr std::array<std::pair<std::string_view, KeySym>, 14> named { {
        { "Space", XK_space },
        { "Enter", XK_Return },
        { "Tab", XK_Tab },
        { "Backspace", XK_BackSpace },
        { "Delete", XK_Delete },
        { "Escape", XK_Escape },
        { "Up", XK_Up },
        { "Down", XK_Down },
        { "Left", XK_Left },
        { "Right", XK_Right },
        { "Home", XK_Home },
        { "End", XK_End },
        { "PageUp", XK_Page_Up },
        { "PageDown", XK_Page_Down },
    } };
    for (const auto& [name, sym] : named) {
        if (key == name)
            return sym;
    }
    return NoSymbol;
}

// The modifier bit that holds the key of `sym` in the server's modifier map; 0 when none does.
unsigned modifierMaskOf(Display* display, KeySym sym)
{
    const KeyCode code = XKeysymToKeycode(display, sym);
    if (code == 0)
        return 0;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map)
        return 0;
    unsigned mask = 0;
    for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            if (map->modifiermap[modifier * map->max_keypermod + i] == code)
                mask = 1u << modifier;
        }
    }
    XFreeModifiermap(map);
    return mask;
}

// Collects the first X error of one connection while it is installed; errors of other connections
// go to the handler that was there before. Xlib's handler is process-wide, so this is main-thread only.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display)
        : m_display(display)
        , m_previous(XSetErrorHandler(&ErrorTrap::handle))
    {
        s_current = this;
    }
    ~ErrorTrap()
    {
        XSetErrorHandler(m_previous);
        s_current = nullptr;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits until the server has handled every request so far, then gives the first error (0: none).
    [[nodiscard]] int sync()
    {
        XSync(m_display, False);
        return m_error;
    }

private:
    static int handle(Display* display, XErrorEvent* event)
    {
        ErrorTrap* trap = s_current;
        if (trap && display == trap->m_display) {
            if (trap->m_error == 0)
                trap->m_error = event->error_code;
            return 0;
        }
        return trap && trap->m_previous ? trap->m_previous(display, event) : 0;
    }

    static inline ErrorTrap* s_current = nullptr;
    Display* m_display;
    XErrorHandler m_previous;
    int m_error = 0;
};

QString canonicalOf(const QString& accelerator)
{
    const AcceleratorParse parsed = parseAccelerator(accelerator.toStdString());
    return parsed.accelerator ? QString::fromStdString(parsed.accelerator->canonical()) : QString();
}

} // namespace

X11GlobalShortcuts::X11GlobalShortcuts(QObject* parent)
    : GlobalShortcutBackend(parent)
{
}

X11GlobalShortcuts::~X11GlobalShortcuts()
{
    m_notifier.reset();
    if (!m_display)
        return;
    for (const Grab& grab : std::as_const(m_grabs))
        ungrab(grab, m_lockVariants);
    XCloseDisplay(m_display);
}

std::optional<QString> X11GlobalShortcuts::ensureConnection()
{
    if (m_tried)
        return m_unavailable;
    m_tried = true;

    // XWayland's display may be there too, but its grabs fire only while an X window has the focus:
    // a shortcut that works only inside this program's own window is no global shortcut.
    if (isWaylandSession()) {
        m_unavailable = QStringLiteral("Global shortcuts are unavailable in this Wayland session");
        diag::write(QStringLiteral("[global-shortcut] unavailable: Wayland session (an X11 key grab would work "
                                   "only while an X window has the focus)"));
        return m_unavailable;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        const QString name = qEnvironmentVariable("DISPLAY");
        m_unavailable = QStringLiteral("Global shortcuts are unavailable: cannot open X display \"%1\"").arg(name);
        diag::write(QStringLiteral("[global-shortcut] unavailable: cannot open X display \"%1\"").arg(name));
        return m_unavailable;
    }
    m_display = display;
    // A held key then repeats as presses alone, without a release before each one.
    XkbSetDetectableAutoRepeat(display, True, nullptr);
    readLockMasks();

    m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &X11GlobalShortcuts::readEvents);
    return std::nullopt;
}

void X11GlobalShortcuts::readLockMasks()
{
    const std::array<unsigned, 3> locks { static_cast<unsigned>(LockMask), modifierMaskOf(m_display, XK_Num_Lock),
        modifierMaskOf(m_display, XK_Scroll_Lock) };
    m_lockVariants.clear();
    for (unsigned subset = 0; subset < 8; ++subset) {
        unsigned mask = 0;
        for (size_t i = 0; i < locks.size(); ++i) {
            if (subset & (1u << i))
                mask |= locks[i];
        }
        if (!m_lockVariants.contains(mask))
            m_lockVariants << mask;
    }
}

int X11GlobalShortcuts::grabKey(unsigned keycode, unsigned modifiers)
{
    const Window root = DefaultRootWindow(m_display);
    ErrorTrap trap(m_display);
    for (unsigned locks : std::as_const(m_lockVariants))
        XGrabKey(m_display, static_cast<int>(keycode), modifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
    const int error = trap.sync();
    // Some variants may have been granted before one was refused: give them all back.
    if (error != 0) {
        for (unsigned locks : std::as_const(m_lockVariants))
            XUngrabKey(m_display, static_cast<int>(keycode), modifiers | locks, root);
        static_cast<void>(trap.sync());
    }
    return error;
}

QCoro::Task<std::optional<QString>> X11GlobalShortcuts::registerShortcut(QString accelerator, QString description)
{
    Q_UNUSED(description);
    co_return grabShortcut(accelerator);
}

std::optional<QString> X11GlobalShortcuts::grabShortcut(const QString& accelerator)
{
    const AcceleratorParse parsed = parseAccelerator(accelerator.toStdString());
    if (!parsed.accelerator)
        return QString::fromStdString(parsed.error);
    if (const std::optional<QString> unavailable = ensureConnection())
        return unavailable;
    const QString key = QString::fromStdString(parsed.accelerator->canonical());
    if (m_grabs.contains(key))
        return QStringLiteral("Global shortcut \"%1\" is already registered").arg(accelerator);

    const KeySym keysym = keysymOf(parsed.accelerator->key);
    const KeyCode keycode = XKeysymToKeycode(m_display, keysym);
    if (keycode == 0)
        return QStringLiteral("Couldn't register global shortcut \"%1\": no key of this keyboard produces %2")
            .arg(accelerator, QString::fromStdString(parsed.accelerator->key));

    const Grab grab { accelerator, keysym, keycode, xModifiers(parsed.accelerator->modifiers) };
    const int error = grabKey(keycode, grab.modifiers);
    QMetaObject::invokeMethod(this, &X11GlobalShortcuts::readEvents, Qt::QueuedConnection);
    if (error == BadAccess)
        return QStringLiteral("Couldn't register global shortcut \"%1\": another application has already taken "
                              "this key combination")
            .arg(accelerator);
    if (error != 0)
        return QStringLiteral("Couldn't register global shortcut \"%1\": the X server refused the key grab "
                              "(error %2)")
            .arg(accelerator)
            .arg(error);
    m_grabs.insert(key, grab);
    return std::nullopt;
}

void X11GlobalShortcuts::unregisterShortcut(const QString& accelerator)
{
    const auto it = m_grabs.constFind(canonicalOf(accelerator));
    if (it == m_grabs.constEnd())
        return;
    ungrab(*it, m_lockVariants);
    m_grabs.erase(it);
    XSync(m_display, False);
    QMetaObject::invokeMethod(this, &X11GlobalShortcuts::readEvents, Qt::QueuedConnection);
}

bool X11GlobalShortcuts::isRegistered(const QString& accelerator) const
{
    const QString key = canonicalOf(accelerator);
    return !key.isEmpty() && m_grabs.contains(key);
}

void X11GlobalShortcuts::ungrab(const Grab& grab, const QList<unsigned>& lockVariants)
{
    // Keycode 0 would be AnyKey: every grab of these modifiers.
    if (grab.keycode == 0)
        return;
    const Window root = DefaultRootWindow(m_display);
    for (unsigned locks : lockVariants)
        XUngrabKey(m_display, static_cast<int>(grab.keycode), grab.modifiers | locks, root);
}

void X11GlobalShortcuts::readEvents()
{
    if (!m_display)
        return;
    bool mappingChanged = false;
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == KeyPress || event.type == KeyRelease) {
            handleKey(event.type == KeyPress, event.xkey.keycode, event.xkey.state);
        } else if (event.type == MappingNotify && event.xmapping.request != MappingPointer) {
            // Every client hears of it; Xlib's own table of keysyms is brought up to date here.
            XRefreshKeyboardMapping(&event.xmapping);
            mappingChanged = true;
        }
    }
    // A layout switch comes as a burst of changes: the grabs follow once for all of them.
    if (mappingChanged)
        followKeyboardMapping();
}

void X11GlobalShortcuts::followKeyboardMapping()
{
    const QList<unsigned> previousLocks = m_lockVariants;
    readLockMasks();
    const bool locksMoved = m_lockVariants != previousLocks;
    QStringList released;
    for (Grab& grab : m_grabs) {
        const KeyCode keycode = XKeysymToKeycode(m_display, grab.keysym);
        if (keycode == grab.keycode && !locksMoved)
            continue;
        const bool wasActive = grab.keycode != 0;
        ungrab(grab, previousLocks);
        // The old key's release can no longer be told apart: the press ends here.
        if (std::exchange(grab.down, false))
            released << grab.text;
        grab.keycode = 0;
        const int error = keycode == 0 ? 0 : grabKey(keycode, grab.modifiers);
        if (keycode != 0 && error == 0) {
            grab.keycode = keycode;
        } else if (wasActive) {
            // Still registered, and grabbed again should a later mapping bring its key back.
            const QString why = keycode == 0 ? QStringLiteral("no key produces it now")
                                             : QStringLiteral("its new key is taken by another application");
            diag::write(QStringLiteral("[global-shortcut] \"%1\" inactive after a keyboard mapping change: %2")
                            .arg(grab.text, why));
        }
    }
    // The keys let go are free at once, not when the next request happens to flush them.
    XSync(m_display, False);
    QMetaObject::invokeMethod(this, &X11GlobalShortcuts::readEvents, Qt::QueuedConnection);
    // A receiver may unregister shortcuts, so the table is left alone from here on.
    for (const QString& text : std::as_const(released))
        Q_EMIT keyEvent(text, KeyState::Released);
}

void X11GlobalShortcuts::handleKey(bool pressed, unsigned keycode, unsigned state)
{
    for (Grab& grab : m_grabs) {
        if (grab.keycode != keycode)
            continue;
        if (pressed) {
            if ((state & relevantModifiers) != grab.modifiers)
                continue;
            // Auto-repeat of a held key: it is still the one press.
            if (grab.down)
                return;
            grab.down = true;
        } else {
            // The modifiers may already be up when the key is released, so the key alone decides.
            if (!grab.down)
                continue;
            grab.down = false;
        }
        // A receiver may unregister shortcuts, so nothing of the table is touched after this.
        const QString text = grab.text;
        Q_EMIT keyEvent(text, pressed ? KeyState::Pressed : KeyState::Released);
        return;
    }
}

} // namespace dorvik
