#pragma once

#include "host/platform/GlobalShortcutBackend.h"
#include "host/platform/ShortcutAnswer.h"
#include "host/platform/linux/PortalShortcutTypes.h"

#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <map>
#include <memory>

class QDBusMessage;
class QTimer;

namespace dorvik {

// Global shortcuts of a Wayland session through the desktop portal's GlobalShortcuts interface
// (org.freedesktop.portal.Desktop on the session bus), over a bus connection of its own so that the
// program's other portal calls never come before the application id is registered. Each registered
// combination has a portal session of its own with one shortcut in it: its id is the combination's
// canonical text, its preferred trigger the combination in the XDG shortcut syntax. Unregistering
// closes that session. The desktop may ask the user first, and may bind another trigger or none; the
// trigger it reports, and later changes of it, are what trigger() gives. Where no portal offers the
// interface, every registration fails with unavailableText(), said once on standard error.
class PortalGlobalShortcuts final : public GlobalShortcutBackend {
    Q_OBJECT
public:
    struct Bounds {
        // For the answers that need no person: the portal's interfaces, a session.
        std::chrono::milliseconds session { 15'000 };
        // For the binding, which may wait for the user's answer in a dialog of the desktop.
        std::chrono::milliseconds bind { 120'000 };
    };

    // `appId` names the program's desktop entry (without ".desktop"), registered with the portal where
    // it offers org.freedesktop.host.portal.Registry; elsewhere the portal finds it itself.
    PortalGlobalShortcuts(QString appId, Bounds bounds, QObject* parent = nullptr);
    ~PortalGlobalShortcuts() override;
    PortalGlobalShortcuts(const PortalGlobalShortcuts&) = delete;
    PortalGlobalShortcuts& operator=(const PortalGlobalShortcuts&) = delete;

    [[nodiscard]] QCoro::Task<std::optional<QString>> registerShortcut(
        QString accelerator, QString description) override;
    void unregisterShortcut(const QString& accelerator) override;
    [[nodiscard]] bool isRegistered(const QString& accelerator) const override;
    [[nodiscard]] QString trigger(const QString& accelerator) const override;
    [[nodiscard]] bool triggersSetByDesktop() const override { return true; }
    [[nodiscard]] QString unavailableReason() const override;

    // The portal's session of a registered combination (for tests); empty for others.
    [[nodiscard]] QString sessionOf(const QString& accelerator) const;

    [[nodiscard]] static QString unavailableText();

private Q_SLOTS:
    void onResponse(const QDBusMessage& message);
    void onActivated(const QDBusMessage& message);
    void onDeactivated(const QDBusMessage& message);
    void onShortcutsChanged(const QDBusMessage& message);
    void onSessionClosed(const QDBusMessage& message);

private:
    enum class Probe { NotStarted, Running, Offered, Missing };
    enum class Step { WaitingForPortal, CreatingSession, Binding, Bound };

    struct Binding {
        QString text; // as registered
        QString id; // the shortcut's id in its session: the canonical combination
        QString description;
        QString preferredTrigger;
        Step step = Step::WaitingForPortal;
        quint64 serial = 0; // tells late answers for an earlier binding of the same combination apart
        QString requestPath; // the request whose Response is awaited
        QString sessionPath;
        QString trigger; // as the desktop reports it
        bool down = false;
        QTimer* deadline = nullptr;
        ShortcutAnswer answer;
    };

    // Learns once whether the portal offers the interface (registering the application id first where
    // it can), then moves every waiting binding on.
    void probe();
    void probeFailed(const QString& why, bool final);
    void probeVersion();
    void createSession(Binding& binding);
    void bind(Binding& binding);
    [[nodiscard]] static PortalShortcutList shortcutsOf(const Binding& binding);
    // Arms the binding's deadline for its current step.
    void awaitResponse(Binding& binding, const QString& requestToken, std::chrono::milliseconds bound);
    // Ends a binding under way: kept when `failure` is empty, else dropped (its session closed).
    void finish(const QString& key, std::optional<QString> failure);
    void closeSession(const QString& sessionPath);
    void closeRequest(const QString& requestPath);
    [[nodiscard]] Binding* find(const QString& key, quint64 serial);
    [[nodiscard]] Binding* findBySession(const QString& sessionPath, const QString& id);
    [[nodiscard]] QString newToken();
    [[nodiscard]] QString ownPathPart() const;

    QString m_appId;
    Bounds m_bounds;
    QString m_connectionName;
    QDBusConnection m_bus;
    Probe m_probe = Probe::NotStarted;
    bool m_closing = false;
    quint64 m_nextSerial = 1;
    quint64 m_nextToken = 1;
    std::map<QString, std::unique_ptr<Binding>> m_bindings; // canonical combination → binding
};

} // namespace dorvik
