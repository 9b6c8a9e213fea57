#pragma once

#include "host/google/GoogleSignIn.h"

namespace dorvik {

class BrowserOpener;
class HostBridge;

// `google_sign_in` (`clientId`, `clientSecret`): every call runs its own sign-in on its own worker
// thread, so the window stays responsive, and answers when the run ends: {access_token, id_token},
// or a rejection with the run's failure text. The browser is opened on the bridge's (main) thread.
// `opener` must outlive `bridge`; runs still going when the bridge is destroyed are stopped and
// waited for.
void registerGoogleSignInCommand(HostBridge& bridge, BrowserOpener& opener, GoogleSignInSettings settings);

} // namespace dorvik
