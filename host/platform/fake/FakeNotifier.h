#pragma once

#include "host/platform/NotificationBackend.h"

namespace dorvik {

// Notifications for a platform that has none: no server answers and nothing can be shown.
class FakeNotifier final : public NotificationBackend {
public:
    void checkServer(ServerAnswer done) override;
    void show(const QString& title, const QString& body, ShowResult done) override;

    [[nodiscard]] static QString unavailableText();
};

} // namespace dorvik
