#pragma once

#include "host/platform/AutostartBackend.h"

namespace dorvik {

// Launch at login for a platform that has none: it can't be enabled, so it never is.
class FakeAutostart final : public AutostartBackend {
public:
    [[nodiscard]] std::optional<QString> enable() override { return unavailableText(); }
    [[nodiscard]] std::optional<QString> disable() override { return std::nullopt; }
    [[nodiscard]] bool isEnabled() override { return false; }

    [[nodiscard]] static QString unavailableText()
    {
        return QStringLiteral("Launch at login is not available on this platform");
    }
};

} // namespace dorvik
