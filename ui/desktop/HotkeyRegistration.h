#pragma once

#include "lib/bridge/Bridge.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>

namespace dorvik {

class HostApi;
class PreferenceStore;
class Toasts;

// Keeps the global hotkey of the preference registered with the host while a user is signed in: at
// once, and again after every "dorvik:hotkey-changed" that changes it. A registration that is
// retired (the hotkey changed again, or this object goes) unregisters its combination and, if its
// steps are still running, never goes on to register. A failure is logged; for any combination but
// the default the user also sees "Couldn't set … — another app may be using it. …".
// While the Global shortcut dialog records, the hotkey is set aside (unregistered); when recording
// ends it is registered again: the combination then current, or the one set aside if it was held.
class HotkeyRegistration final : public QObject {
    Q_OBJECT
public:
    // `onPressed` runs for each press of the hotkey (not for its release). Every reference must
    // outlive this object.
    HotkeyRegistration(HostApi& host, PreferenceStore& preferences, Toasts& toasts, std::function<void()> onPressed,
        QObject* parent = nullptr);
    ~HotkeyRegistration() override;

    [[nodiscard]] const QString& accelerator() const { return m_accelerator; }
    // The host accepted the current combination and its key events arrive here.
    [[nodiscard]] bool isActive() const { return m_channel.isActive(); }
    // Grows with every retirement; a registration under way is current while it keeps its number.
    [[nodiscard]] quint64 generation() const { return m_generation; }

Q_SIGNALS:
    // The registration of the current combination ended, well or not (for tests).
    void settled(bool registered);

private:
    void follow();
    void retire();
    void setAside();
    void giveBack();
    QCoro::Task<> registerCurrent();

    HostApi& m_host;
    PreferenceStore& m_preferences;
    Toasts& m_toasts;
    std::function<void()> m_onPressed;
    QString m_accelerator;
    quint64 m_generation = 0; // grows with every retirement
    BridgeSubscription m_channel;
    bool m_registering = false; // the current registration's steps are running
    bool m_setAside = false;
    bool m_giveBack = false; // register again when recording ends
};

} // namespace dorvik
