/*
 * Adapts WinHotkeys to the Qt global shortcut backend: calls are forwarded at once as UTF-8
 * strings, and key events from the hotkeys' thread come back as keyEvent through a queued call on
 * this object's thread.
 */
#include "host/platform/windows/WindowsGlobalShortcuts.h"

#include "host/platform/windows/WinHotkeys.h"

namespace dorvik {

WindowsGlobalShortcuts::WindowsGlobalShortcuts(QObject* parent)
    : GlobalShortcutBackend(parent)
{
    // The listener runs on the hotkeys' thread, so it only copies the text and state there and
    // leaves the emitting to the queued call.
    m_hotkeys = std::make_unique<WinHotkeys>([this](const std::string& accelerator, WinHotkeys::KeyState state) {
        const QString text = QString::fromStdString(accelerator);
        const KeyState qtState = state == WinHotkeys::KeyState::Pressed ? KeyState::Pressed : KeyState::Released;
        // Events still queued when this object goes are dropped with it.
        QMetaObject::invokeMethod(
            this, [this, text, qtState] { Q_EMIT keyEvent(text, qtState); }, Qt::QueuedConnection);
    });
}

// Ends the hotkeys' thread before the object its events are queued to goes.
WindowsGlobalShortcuts::~WindowsGlobalShortcuts() = default;

QCoro::Task<std::optional<QString>> WindowsGlobalShortcuts::registerShortcut(QString accelerator, QString description)
{
    // RegisterHotKey has no place for a description.
    Q_UNUSED(description);
    // The task finishes without suspending, its result converted from UTF-8.
    const std::optional<std::string> error = m_hotkeys->registerHotkey(accelerator.toStdString());
    if (!error)
        co_return std::nullopt;
    co_return QString::fromStdString(*error);
}

void WindowsGlobalShortcuts::unregisterShortcut(const QString& accelerator)
{
    m_hotkeys->unregisterHotkey(accelerator.toStdString());
}

bool WindowsGlobalShortcuts::isRegistered(const QString& accelerator) const
{
    return m_hotkeys->isRegistered(accelerator.toStdString());
}

} // namespace dorvik
