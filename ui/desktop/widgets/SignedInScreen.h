#pragma once

#include "ui/desktop/widgets/AppScreen.h"

class QMenu;
class QToolButton;

namespace dorvik {

class ApiBaseUrl;
class HostApi;
class ServiceClientCache;
class SessionStore;
class Toasts;

// The screen of a signed-in user until the main screen takes its place: who is signed in, and the
// settings button with "Server settings…" and "Sign out".
class SignedInScreen final {
public:
    struct Services {
        SessionStore& sessions;
        ApiBaseUrl& baseUrl;
        ServiceClientCache& clients;
        Toasts& toasts;
        HostApi& host;
    };

    [[nodiscard]] static AppScreen create(Services services);

    // The settings menu in its fixed order: heading, separator, "Server settings…", separator,
    // "Sign out", separator, version line.
    [[nodiscard]] static QMenu* buildSettingsMenu(Services services, QToolButton* button);
};

} // namespace dorvik
