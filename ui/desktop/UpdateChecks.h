#pragma once

#include "lib/clock/Timing.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

namespace dorvik {

class HostApi;
class Toasts;

// Looks for a newer version through the host's updater and installs it. A manual check (from the
// settings menu) tells the user what happened; an automatic one stays silent unless it installed an
// update. Once a version is installed in this run, the offer to restart stays until the program ends.
// Lives for the whole run, so that the installed version survives sign-out.
class UpdateChecks final : public QObject {
    Q_OBJECT
public:
    // `host` and `toasts` must outlive this object.
    UpdateChecks(HostApi& host, Toasts& toasts, QObject* parent = nullptr);

    // Never fails: every failure is logged, and told to the user only after a manual check.
    QCoro::Task<> check(bool manual);

    [[nodiscard]] const std::optional<QString>& installedVersion() const { return m_installed; }

private:
    QCoro::Task<> run(bool manual);
    void showReady(const QString& version);

    HostApi& m_host;
    Toasts& m_toasts;
    std::optional<QString> m_installed;
};

// The automatic checks while a user is signed in: one at once, then one every period counted from
// the start. They end with this object (at sign-out).
class AutomaticUpdateChecks final : public QObject {
    Q_OBJECT
public:
    AutomaticUpdateChecks(UpdateChecks& checks, const Timing& timing, QObject* parent = nullptr);

    [[nodiscard]] bool isScheduled() const { return m_period.isActive(); }

private:
    void checkNow();

    UpdateChecks& m_checks;
    QTimer m_period;
};

} // namespace dorvik
