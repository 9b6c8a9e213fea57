#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace dorvik {

// System notifications of the platform, shown under the product's name and icon. Calls return at
// once; each callback runs at most once, on the calling thread, possibly before the call returns. A
// backend destroyed before it answers drops the callback without running it.
class NotificationBackend {
public:
    using ServerAnswer = std::function<void(bool answered)>;
    using ShowResult = std::function<void(std::optional<QString> error)>;

    virtual ~NotificationBackend() = default;

    // Whether a notification server answers; notifications count as permitted exactly then.
    virtual void checkServer(ServerAnswer done) = 0;
    // Shows one notification; `body` is plain text. Gives the failure's text, or nothing when shown.
    virtual void show(const QString& title, const QString& body, ShowResult done) = 0;
};

// The backend of this platform; a platform without one gets the fake that answers "can't".
[[nodiscard]] std::unique_ptr<NotificationBackend> createNotificationBackend();

} // namespace dorvik
