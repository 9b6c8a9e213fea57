#pragma once

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace dorvik {

// System-wide key combinations of the platform, given as accelerator texts (see Accelerator.h). Two
// texts that spell the same combination differently are the same shortcut. Lives on the main thread.
class GlobalShortcutBackend : public QObject {
    Q_OBJECT
public:
    enum class KeyState { Pressed, Released };

    using QObject::QObject;

    // Takes the combination for this program; `description` names its action where the desktop shows
    // it. The task ends with nothing once the combination is registered, or with the failure's text
    // (unparsable text, a combination another program holds, a refusal, no answer in time, no usable
    // desktop). Backends that can answer at once do so before returning. A combination registered
    // already, or on its way, is the caller's to refuse. A backend destroyed first ends its tasks
    // still under way with a failure.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> registerShortcut(QString accelerator, QString description)
        = 0;
    // Gives the combination back; one not registered is left alone. One still on its way ends with a
    // failure.
    virtual void unregisterShortcut(const QString& accelerator) = 0;
    [[nodiscard]] virtual bool isRegistered(const QString& accelerator) const = 0;

    // The keys the desktop reports for a registered combination, in its own words ("Ctrl+Shift+Space",
    // or another trigger it chose); empty where the combination itself is the trigger, or where the
    // desktop assigned none.
    [[nodiscard]] virtual QString trigger(const QString& accelerator) const
    {
        Q_UNUSED(accelerator);
        return {};
    }
    // The desktop keeps the triggers, and its own settings are where the user changes them.
    [[nodiscard]] virtual bool triggersSetByDesktop() const { return false; }
    // Why no combination can be registered here, once that is known; empty otherwise.
    [[nodiscard]] virtual QString unavailableReason() const { return {}; }

Q_SIGNALS:
    // One Pressed when the combination goes down (a held key repeats nothing) and one Released when
    // its key comes up; `accelerator` is the text it was registered with.
    void keyEvent(const QString& accelerator, dorvik::GlobalShortcutBackend::KeyState state);
};

} // namespace dorvik
