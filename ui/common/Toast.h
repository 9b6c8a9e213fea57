#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace dorvik {

enum class ToastKind { Plain, Info, Success, Error };

// The one button a toast may carry. Pressing it runs `onTrigger` and closes the toast.
struct ToastAction {
    QString label;
    std::function<void()> onTrigger;
};

// One message for the toast host.
struct Toast {
    ToastKind kind = ToastKind::Plain;
    QString title;
    QString description; // empty: none
    std::optional<ToastAction> action;
    bool sticky = false; // stays until the user closes it
    std::optional<std::chrono::milliseconds> duration; // display time; the host's default when unset
    std::function<void()> onDismiss; // the user (or code) closed it; not run on expiry or action
};

} // namespace dorvik
