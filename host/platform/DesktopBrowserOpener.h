#pragma once

#include "host/platform/BrowserOpener.h"

namespace dorvik {

// The desktop's own URL handler (QDesktopServices): on Linux xdg-open, which honours $BROWSER;
// on Windows the shell's default for http(s).
class DesktopBrowserOpener final : public BrowserOpener {
public:
    [[nodiscard]] std::optional<QString> open(const QUrl& url) override;
};

} // namespace dorvik
