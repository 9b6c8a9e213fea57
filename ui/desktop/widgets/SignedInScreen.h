#pragma once

#include "ui/desktop/widgets/AppScreen.h"
#include "ui/desktop/widgets/SignedInServices.h"

namespace dorvik {

// Everything that lives while a user is signed in: the reference-data and tracking contexts and the
// live sync (owned by the screen, so sign-out ends their polls, timers and connection), the main
// screen over them and the header's controls.
class SignedInScreen final {
public:
    [[nodiscard]] static AppScreen create(const SignedInServices& services);
};

} // namespace dorvik
