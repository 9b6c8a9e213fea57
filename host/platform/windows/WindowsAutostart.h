#pragma once

#include "host/platform/AutostartBackend.h"
#include "host/platform/windows/WinRunKey.h"

namespace dorvik {

// Launch at login on Windows: the value named after the product under the current user's Run key.
class WindowsAutostart final : public AutostartBackend {
public:
    // `executable`: absolute path of the program to start, in either separator style.
    explicit WindowsAutostart(const QString& executable);

    [[nodiscard]] std::optional<QString> enable() override;
    [[nodiscard]] std::optional<QString> disable() override;
    [[nodiscard]] bool isEnabled() override;

private:
    WinRunKey m_runKey;
};

} // namespace dorvik
