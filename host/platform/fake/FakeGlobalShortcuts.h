#pragma once

#include "host/platform/GlobalShortcutBackend.h"

#include <QHash>

namespace dorvik {

// Global shortcuts for a platform that has none: every registration fails. Also the test double:
// made available, it registers every parsable combination except those told to fail, and it
// presses and releases registered combinations on request.
class FakeGlobalShortcuts final : public GlobalShortcutBackend {
    Q_OBJECT
public:
    using GlobalShortcutBackend::GlobalShortcutBackend;

    [[nodiscard]] std::optional<QString> registerShortcut(const QString& accelerator) override;
    void unregisterShortcut(const QString& accelerator) override;
    [[nodiscard]] bool isRegistered(const QString& accelerator) const override;

    void setAvailable(bool available) { m_available = available; }
    // Registering this combination (in any spelling) fails with `error`.
    void failWith(const QString& accelerator, const QString& error);
    // Emits the key event of a registered combination; does nothing for one not registered.
    void press(const QString& accelerator);
    void release(const QString& accelerator);

    [[nodiscard]] static QString unavailableText();

private:
    void emitKey(const QString& accelerator, KeyState state);

    bool m_available = false;
    QHash<QString, QString> m_failures; // canonical combination → error text
    QHash<QString, QString> m_registered; // canonical combination → text as registered
};

} // namespace dorvik
