#pragma once

#include <QString>

#include <optional>

namespace dorvik {

// Starting this program when the user logs in. Failures are texts ready for the caller.
class AutostartBackend {
public:
    virtual ~AutostartBackend() = default;

    // Registers the program (again) to start at login; gives the failure's text, or nothing.
    [[nodiscard]] virtual std::optional<QString> enable() = 0;
    // Removes the registration; having none is success.
    [[nodiscard]] virtual std::optional<QString> disable() = 0;
    // Whether the desktop will start the program at the next login.
    [[nodiscard]] virtual bool isEnabled() = 0;
};

} // namespace dorvik
