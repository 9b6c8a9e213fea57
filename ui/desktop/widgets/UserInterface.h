#pragma once

#include "lib/clock/Timing.h"
#include "ui/desktop/UsageAnalytics.h"
#include "ui/desktop/widgets/AppRoot.h"
#include "ui/service/GoogleClientSettings.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QNetworkAccessManager;

namespace dorvik {

class ApiBaseUrl;
class AppCommandHandler;
class AuthorizedFetch;
class Bridge;
class Clock;
class HostApi;
class NetworkTransport;
class PreferenceStore;
class SecretStore;
class ServiceClientCache;
class SessionStore;
class SystemColorScheme;
class ThemeController;
class ThemePreference;
class Toasts;
class UpdateChecks;

// The whole user interface layer, built on the bridge: preferences, theme, toasts, service access and
// the session, and the app root that shows one screen per session status. app/main.cpp puts root()
// into the main window; tests build it against any bridge.
class UserInterface final : public QObject {
    Q_OBJECT
public:
    struct Settings {
        QString preferencesPath; // the preference store's file
        QString builtInBaseUrl; // the service address the program was built with
        QString signUpAddress; // shown on the sign-in screen
        Timing timing;
        GoogleClientSettings google; // empty: no Google sign-in
        AnalyticsSettings analytics; // no key: no usage analytics, not a single request
        QString journalFolder; // each account's offline journal; empty: timer changes need the service
    };

    // `bridge` and `clock` must outlive the interface. The theme is applied here, before anything is shown;
    // following the desktop, it first waits briefly (at most 300 ms) for the desktop's colour scheme.
    UserInterface(Bridge& bridge, const Clock& clock, Settings settings, QObject* parent = nullptr);
    ~UserInterface() override;

    // The root widget, shown by the main window; it is destroyed with the interface.
    [[nodiscard]] AppRoot* root() const { return m_root; }

    // Starts usage analytics, then restores the saved session; the loading screen shows until that ends.
    void start();
    // At quit: the last usage events go out, waiting at most `limit`.
    void flushAnalytics(std::chrono::milliseconds limit);

    [[nodiscard]] SessionStore& sessions() const { return *m_sessions; }
    [[nodiscard]] PreferenceStore& preferences() const { return *m_preferences; }
    [[nodiscard]] Toasts& toasts() const { return *m_toasts; }
    [[nodiscard]] ApiBaseUrl& baseUrl() const { return *m_baseUrl; }
    [[nodiscard]] ServiceClientCache& clients() const { return *m_clients; }
    [[nodiscard]] AppCommandHandler& commands() const { return *m_commands; }
    // Null when the program has no analytics key.
    [[nodiscard]] UsageAnalytics* analytics() const { return m_analytics.get(); }

private:
    void applyStatus();

    Settings m_settings;
    const Clock& m_clock;
    std::unique_ptr<PreferenceStore> m_preferences;
    std::unique_ptr<SystemColorScheme> m_colorScheme;
    std::unique_ptr<ThemePreference> m_themePreference;
    std::unique_ptr<ThemeController> m_theme;
    std::unique_ptr<Toasts> m_toasts;
    std::unique_ptr<HostApi> m_host;
    std::unique_ptr<UpdateChecks> m_updates;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<NetworkTransport> m_plain;
    std::unique_ptr<ApiBaseUrl> m_baseUrl;
    std::unique_ptr<SecretStore> m_secrets;
    std::unique_ptr<SessionStore> m_sessions;
    std::unique_ptr<AuthorizedFetch> m_fetch;
    std::unique_ptr<ServiceClientCache> m_clients;
    std::unique_ptr<UsageAnalytics> m_analytics;
    std::unique_ptr<AppCommandHandler> m_commands;
    QPointer<AppRoot> m_root;
};

} // namespace dorvik
