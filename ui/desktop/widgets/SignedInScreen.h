#pragma once

#include "ui/desktop/widgets/AppScreen.h"

class QMenu;
class QToolButton;

namespace dorvik {

class ApiBaseUrl;
class Clock;
class HostApi;
struct Timing;
class ServiceClientCache;
class SessionStore;
class Toasts;

// Everything that lives while a user is signed in: the reference-data and tracking contexts (owned by
// the screen, so sign-out ends their polls and timers), and, until the main screen takes its place, a
// line saying who is signed in and the settings button with "Server settings…" and "Sign out".
class SignedInScreen final {
public:
    struct Services {
        SessionStore& sessions;
        ApiBaseUrl& baseUrl;
        ServiceClientCache& clients;
        Toasts& toasts;
        HostApi& host;
        const Clock& clock;
        const Timing& timing;
    };

    [[nodiscard]] static AppScreen create(Services services);

    // The settings menu in its fixed order: heading, separator, "Server settings…", separator,
    // "Sign out", separator, version line.
    [[nodiscard]] static QMenu* buildSettingsMenu(Services services, QToolButton* button);
};

} // namespace dorvik
