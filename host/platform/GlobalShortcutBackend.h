#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace dorvik {

// System-wide key combinations of the platform, given as accelerator texts (see Accelerator.h). Two
// texts that spell the same combination differently are the same shortcut. Lives on the main thread.
class GlobalShortcutBackend : public QObject {
    Q_OBJECT
public:
    enum class KeyState { Pressed, Released };

    using QObject::QObject;

    // Takes the combination for this program. Gives the failure's text (unparsable text, a
    // combination another program holds, no usable desktop), or nothing when registered. A
    // combination registered already is the caller's to refuse.
    [[nodiscard]] virtual std::optional<QString> registerShortcut(const QString& accelerator) = 0;
    // Gives the combination back; one not registered is left alone.
    virtual void unregisterShortcut(const QString& accelerator) = 0;
    [[nodiscard]] virtual bool isRegistered(const QString& accelerator) const = 0;

Q_SIGNALS:
    // One Pressed when the combination goes down (a held key repeats nothing) and one Released when
    // its key comes up; `accelerator` is the text it was registered with.
    void keyEvent(const QString& accelerator, dorvik::GlobalShortcutBackend::KeyState state);
};

} // namespace dorvik
