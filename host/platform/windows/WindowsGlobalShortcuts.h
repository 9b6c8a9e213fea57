#pragma once

#include "host/platform/GlobalShortcutBackend.h"

#include <memory>

namespace dorvik {

class WinHotkeys;

// Global shortcuts on Windows: RegisterHotKey on WinHotkeys' own window thread; key events are handed
// to this object's thread.
class WindowsGlobalShortcuts final : public GlobalShortcutBackend {
    Q_OBJECT
public:
    explicit WindowsGlobalShortcuts(QObject* parent = nullptr);
    ~WindowsGlobalShortcuts() override;

    // Answers at once: RegisterHotKey grants or refuses before the task is returned.
    [[nodiscard]] QCoro::Task<std::optional<QString>> registerShortcut(
        QString accelerator, QString description) override;
    void unregisterShortcut(const QString& accelerator) override;
    [[nodiscard]] bool isRegistered(const QString& accelerator) const override;

private:
    std::unique_ptr<WinHotkeys> m_hotkeys;
};

} // namespace dorvik
