#pragma once

#include <chrono>

namespace dorvik {

// Every period and delay of the program, in one place. The defaults are the product's; tests build
// a Timing with shortened values (or scaled()) so that minutes pass in milliseconds.
struct Timing {
    using ms = std::chrono::milliseconds;

    ms idlePass { 5'000 }; // idle watcher: sleep before every pass
    ms elapsedTick { 1'000 }; // running timer display
    ms saveDebounce { 1'000 }; // running-entry edits are saved this long after the last one
    ms pollWithoutHub { 30'000 }; // running-entry poll while the hub is not connected
    ms pollWithHub { 300'000 }; // running-entry poll while the hub is connected
    ms hubRetryStep { 5'000 }; // hub reconnect back-off: min(max, step x attempt)
    ms hubRetryMax { 30'000 };
    ms hubKeepAlive { 15'000 }; // hub ping while connected
    ms hubServerTimeout { 30'000 }; // a hub connection silent this long counts as lost
    ms projectRefreshAfter { 300'000 }; // projects reload on focus after this much time
    ms longTimerCheck { 60'000 };
    ms updateCheck { 14'400'000 };
    ms requestStall { 60'000 }; // a request without progress this long fails as a network failure
    // Offline changes waiting: the service is asked again after journalProbeFirst, doubling up to
    // journalProbeMax while it stays out of reach.
    ms journalProbeFirst { 5'000 };
    ms journalProbeMax { 120'000 };
    ms tooltipDelay { 300 };
    ms googleSignIn { 300'000 }; // Google sign-in: the browser must come back within this
    // Global shortcut through the desktop portal: its answers that need no person, and the binding,
    // which may wait for the user's answer in a dialog of the desktop.
    ms portalSession { 15'000 };
    ms portalBind { 120'000 };
    // Reading the saved session at start fails after this long (a keyring waiting on its unlock
    // prompt). Not scaled: a real keyring answers in real time.
    ms secretRead { 30'000 };
    // A command handed over by a later start (dorvik --toggle): the host answers the caller within
    // commandAnswer, well inside the caller's own 20 s; the user interface layer keeps one that came
    // while it was still signing in for commandHold at most. Not scaled: bounds on real answers.
    ms commandAnswer { 10'000 };
    ms commandHold { 60'000 };
    // A shutdown held back for the user interface layer goes on after this long without its answer,
    // inside logind's default delay of 5 s. Not scaled: a bound on a real answer.
    ms shutdownAnswer { 4'000 };

    // All periods divided by `divisor` (at least 1 ms each).
    [[nodiscard]] constexpr Timing scaled(long long divisor) const
    {
        auto s = [divisor](ms v) { return ms(v.count() / divisor > 0 ? v.count() / divisor : 1); };
        Timing t = *this;
        for (ms* p : { &t.idlePass, &t.elapsedTick, &t.saveDebounce, &t.pollWithoutHub, &t.pollWithHub, &t.hubRetryStep,
                 &t.hubRetryMax, &t.hubKeepAlive, &t.hubServerTimeout, &t.projectRefreshAfter, &t.longTimerCheck,
                 &t.updateCheck, &t.requestStall, &t.journalProbeFirst, &t.journalProbeMax, &t.tooltipDelay,
                 &t.googleSignIn, &t.portalSession, &t.portalBind })
            *p = s(*p);
        return t;
    }
};

} // namespace dorvik
