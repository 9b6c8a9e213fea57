#pragma once

#include <QString>

namespace dorvik {

class ApiBaseUrl;
class AppCommandHandler;
class Clock;
class HostApi;
class PreferenceStore;
class ServiceClientCache;
class SessionStore;
class ThemePreference;
class Toasts;
class UpdateChecks;
struct Timing;

// The program-wide services the signed-in screens use; all outlive every screen.
struct SignedInServices {
    SessionStore& sessions;
    ApiBaseUrl& baseUrl;
    ServiceClientCache& clients;
    Toasts& toasts;
    HostApi& host;
    PreferenceStore& preferences;
    ThemePreference& theme;
    const Clock& clock;
    const Timing& timing;
    UpdateChecks& updates;
    // Where the signed-in timer takes the commands of later starts (dorvik --toggle); none in tests
    // that do without.
    AppCommandHandler* commands = nullptr;
    // Where each account's journal of offline timer changes lives; empty: nothing is kept offline.
    QString journalFolder;
};

} // namespace dorvik
