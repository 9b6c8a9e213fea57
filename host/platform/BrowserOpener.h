#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace dorvik {

// Opens an address in the user's default browser. Called on the main thread; must not block for
// long (it starts the browser, it does not wait for it).
class BrowserOpener {
public:
    virtual ~BrowserOpener() = default;

    // nullopt once the browser was asked to open `url`, else the error text.
    [[nodiscard]] virtual std::optional<QString> open(const QUrl& url) = 0;
};

} // namespace dorvik
