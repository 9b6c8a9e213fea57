#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace dorvik {

// One "Continue: …" item of the tray menu.
struct TrayRecentItem {
    qint64 id = 0;
    QString label;
};

// The arguments of tray_set_state.
struct TrayState {
    bool running = false;
    std::optional<QString> title;
    std::optional<QString> status;
    QList<TrayRecentItem> recent;
};

// The answer of google_sign_in: Google's access token and ID token.
struct GoogleSignInResult {
    QString accessToken;
    QString idToken;
};

// The payload of idle:returned, milliseconds since the epoch.
struct IdleReturn {
    qint64 idleStartedAtMs = 0;
    qint64 returnedAtMs = 0;
};

// What the host knows of a global shortcut (plugin:global-shortcut|describe).
struct GlobalShortcutInfo {
    bool registered = false;
    // The keys the desktop reports for it, in its words; empty where the combination itself is the
    // trigger, or where the desktop assigned none.
    QString trigger;
    // The desktop keeps the triggers: its own settings are where the user changes them.
    bool setByDesktop = false;
    // Why no global shortcut can be had here; empty where one can.
    QString unavailable;
};

// What plugin:updater|check offers: a handle for the download and the offered version.
struct UpdateOffer {
    qint64 rid = 0;
    QString version;
};

} // namespace dorvik
