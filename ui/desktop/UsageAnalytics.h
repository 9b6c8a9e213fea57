#pragma once

#include "lib/posthog/CaptureClient.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <exception>
#include <memory>
#include <source_location>

class QProcessEnvironment;

namespace dorvik {

struct Session;
struct SessionState;

// Where usage analytics sends to. Empty key or host: nothing is sent and no request is made.
struct AnalyticsSettings {
    QString projectKey;
    QString ingestionHost;
    QString interfaceHost; // the analytics web application; links only, never sent to
    QString statePath; // the anonymous id's file in the configuration folder

    // The build's values with the development overrides of the environment: DORVIK_ANALYTICS_HOST is
    // honoured only for a loopback address, DORVIK_ANALYTICS_KEY only while that is where events go.
    [[nodiscard]] static AnalyticsSettings resolve(const QString& builtKey, const QString& builtHost,
        const QString& builtInterfaceHost, const QProcessEnvironment& environment);
};

// The program's usage analytics: "desktop_app_opened" once per run, the signed-in person, and the
// failures nobody handled. Follows the session (identify on every signed-in state, reset when signed
// out). Only ids, e-mail address, tenant and versions are sent; never a token, a password or typed text.
class UsageAnalytics final : public QObject {
    Q_OBJECT
public:
    // Nothing when the settings give no key or no acceptable host: then no client exists at all.
    [[nodiscard]] static std::unique_ptr<UsageAnalytics> create(
        const AnalyticsSettings& settings, posthog::CaptureOptions tuning = {});
    // Takes over the unhandled-failure hook while it lives.
    explicit UsageAnalytics(posthog::CaptureOptions options, QObject* parent = nullptr);
    ~UsageAnalytics() override;

    // Only the first call of a run does anything.
    void initialise();
    // Nothing before initialise().
    void identify(const Session& session);
    void reset();
    // "loggedIn" identifies, "loggedOut" resets, "loading" does neither.
    void followSession(const SessionState& state);
    void reportUnhandledFailure(const std::exception_ptr& failure, const std::source_location& where);

    // At quit: sends what is waiting, waiting at most `limit`.
    bool flush(std::chrono::milliseconds limit);

    [[nodiscard]] posthog::CaptureClient& client() { return m_client; }
    [[nodiscard]] static QString osName();

private:
    void registerSuperProperties();

    posthog::CaptureClient m_client;
    bool m_initialised = false;
};

} // namespace dorvik
