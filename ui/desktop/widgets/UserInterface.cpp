#include "ui/desktop/widgets/UserInterface.h"

#include "lib/clock/Clock.h"
#include "ui/common/HostApi.h"
#include "ui/common/Log.h"
#include "ui/common/PreferenceStore.h"
#include "ui/common/ThemePreference.h"
#include "ui/common/Toasts.h"
#include "ui/common/widgets/SystemColorScheme.h"
#include "ui/common/widgets/ThemeController.h"
#include "ui/desktop/AppCommandHandler.h"
#include "ui/desktop/UpdateChecks.h"
#include "ui/desktop/widgets/AppRoot.h"
#include "ui/desktop/widgets/SignedInScreen.h"
#include "ui/service/ApiBaseUrl.h"
#include "ui/service/AuthorizedFetch.h"
#include "ui/service/SecretStore.h"
#include "ui/service/ServiceClientCache.h"
#include "ui/service/SessionStore.h"
#include "ui/service/Transport.h"
#include "ui/service/widgets/SignInScreen.h"

#include <QNetworkAccessManager>

#include <QCoroTask>

namespace dorvik {

namespace {
constexpr std::chrono::milliseconds firstSchemeWait { 300 };

QCoro::Task<> restoreSession(SessionStore& sessions)
{
    co_await sessions.restore();
}
} // namespace

UserInterface::UserInterface(Bridge& bridge, const Clock& clock, Settings settings, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_clock(clock)
{
    m_preferences = std::make_unique<PreferenceStore>(m_settings.preferencesPath);
    m_colorScheme = std::make_unique<SystemColorScheme>();
    m_themePreference = std::make_unique<ThemePreference>(*m_preferences, *m_colorScheme);
    // Following the desktop, the first frame should not be drawn light and then turn dark: wait a
    // moment for the portal's answer before anything can be shown.
    if (m_themePreference->read() == ThemeChoice::System)
        m_colorScheme->waitUntilSettled(firstSchemeWait);
    m_theme = std::make_unique<ThemeController>(*m_themePreference, m_settings.timing.tooltipDelay);
    m_toasts = std::make_unique<Toasts>();
    m_host = std::make_unique<HostApi>(bridge);
    m_updates = std::make_unique<UpdateChecks>(*m_host, *m_toasts);

    m_network = std::make_unique<QNetworkAccessManager>();
    m_plain = std::make_unique<NetworkTransport>(*m_network, m_settings.timing.requestStall);
    m_baseUrl = std::make_unique<ApiBaseUrl>(*m_preferences, m_settings.builtInBaseUrl);
    m_secrets = std::make_unique<SecretStore>(*m_host);
    auto readBaseUrl = [this] { return m_baseUrl->read(); };
    m_sessions = std::make_unique<SessionStore>(*m_secrets, *m_plain, readBaseUrl, clock, m_settings.timing.secretRead);
    m_fetch = std::make_unique<AuthorizedFetch>(*m_plain, *m_sessions);
    m_clients = std::make_unique<ServiceClientCache>(*m_fetch, readBaseUrl);
    m_analytics = UsageAnalytics::create(m_settings.analytics);
    if (m_analytics)
        connect(m_sessions.get(), &SessionStore::stateChanged, m_analytics.get(), &UsageAnalytics::followSession);

    // Listening from the start: a later start's command may come before the session is restored.
    m_commands = std::make_unique<AppCommandHandler>(*m_host, *m_sessions, m_settings.timing.commandHold);

    m_root = new AppRoot(bridge, *m_preferences, *m_toasts);
    m_root->setSignedOutScreen([this] {
        AppScreen screen;
        screen.content = std::make_unique<SignInScreen>(
            SignInScreen::Services { *m_sessions, *m_baseUrl, *m_clients, *m_toasts, *m_host },
            m_settings.signUpAddress, m_settings.google);
        return screen;
    });
    m_root->setSignedInScreen([this] {
        return SignedInScreen::create({ *m_sessions, *m_baseUrl, *m_clients, *m_toasts, *m_host, *m_preferences,
            *m_themePreference, m_clock, m_settings.timing, *m_updates, m_commands.get(), m_settings.journalFolder });
    });
    connect(m_sessions.get(), &SessionStore::stateChanged, this, &UserInterface::applyStatus);
}

UserInterface::~UserInterface()
{
    // The screens (and the contexts of a signed-in user) go first, while the services they use still
    // exist; then the network, so that requests still in flight end before the rest goes.
    delete m_root.data();
    m_network.reset();
}

void UserInterface::start()
{
    // Initialised before the restore, so that the opening event comes before any identify.
    if (m_analytics)
        m_analytics->initialise();
    restoreSession(*m_sessions);
}

void UserInterface::flushAnalytics(std::chrono::milliseconds limit)
{
    if (m_analytics)
        m_analytics->flush(limit);
}

void UserInterface::applyStatus()
{
    if (!m_root)
        return;
    switch (m_sessions->state().status) {
    case SessionStatus::Loading:
        m_root->setStatus(AppRoot::SessionStatus::Loading);
        break;
    case SessionStatus::LoggedOut:
        m_root->setStatus(AppRoot::SessionStatus::LoggedOut);
        break;
    case SessionStatus::LoggedIn:
        m_root->setStatus(AppRoot::SessionStatus::LoggedIn);
        break;
    }
}

} // namespace dorvik
