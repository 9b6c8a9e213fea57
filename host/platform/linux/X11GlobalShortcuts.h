#pragma once

#include "host/platform/GlobalShortcutBackend.h"

#include <QHash>
#include <QList>

#include <memory>

struct _XDisplay;
class QSocketNotifier;

namespace dorvik {

// Global shortcuts as passive key grabs on the X root window, over an X connection of its own (opened
// on first use). Each combination is grabbed once for every state of Caps Lock, Num Lock and Scroll
// Lock, so the locks never get in the way. A combination's key is the one that produces its keysym:
// when the keyboard mapping changes (another layout, xmodmap) the grab moves to the key that produces
// it now. Without an X display, and in a Wayland session (where a grab through XWayland fires only
// while an X window has the focus), every registration fails, which is said once on standard error.
class X11GlobalShortcuts final : public GlobalShortcutBackend {
    Q_OBJECT
public:
    explicit X11GlobalShortcuts(QObject* parent = nullptr);
    ~X11GlobalShortcuts() override;
    X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
    X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;

    // Answers at once: the grab is granted or refused before the task is returned.
    [[nodiscard]] QCoro::Task<std::optional<QString>> registerShortcut(
        QString accelerator, QString description) override;
    void unregisterShortcut(const QString& accelerator) override;
    [[nodiscard]] bool isRegistered(const QString& accelerator) const override;
    [[nodiscard]] QString unavailableReason() const override { return m_unavailable.value_or(QString()); }

private:
    struct Grab {
        QString text; // as registered
        unsigned long keysym = 0; // what the key produces
        unsigned keycode = 0; // the key that produces it now; 0 while none can be grabbed
        unsigned modifiers = 0; // X modifier mask, locks excluded
        bool down = false; // pressed and not yet released
    };

    [[nodiscard]] std::optional<QString> grabShortcut(const QString& accelerator);
    // Opens the connection once; afterwards the reason there is none, or nothing when there is one.
    [[nodiscard]] std::optional<QString> ensureConnection();
    // Reads where Num Lock and Scroll Lock sit now, and so the lock masks to grab each combination
    // with: every subset of Caps, Num and Scroll Lock.
    void readLockMasks();
    // Grabs the key with the modifiers under every lock variant; the X error (0: granted). A refusal
    // gives back the variants granted before it.
    [[nodiscard]] int grabKey(unsigned keycode, unsigned modifiers);
    void ungrab(const Grab& grab, const QList<unsigned>& lockVariants);
    // Reads every event Xlib has; also queued after calls that may have read some without the socket
    // becoming readable again.
    void readEvents();
    void handleKey(bool pressed, unsigned keycode, unsigned state);
    // Moves every grab to the key that produces its keysym after a mapping change.
    void followKeyboardMapping();

    _XDisplay* m_display = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_tried = false;
    std::optional<QString> m_unavailable;
    QList<unsigned> m_lockVariants;
    QHash<QString, Grab> m_grabs; // canonical combination → its grab
};

} // namespace dorvik
