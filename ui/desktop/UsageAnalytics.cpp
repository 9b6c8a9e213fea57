/*
 * Decides where usage events go and sends them. `resolve` merges the build's values with
 * loopback-only environment overrides, and `create` makes an object only for a non-empty key and a
 * host the capture client accepts. The object forwards "app opened", identify/reset and unhandled
 * failures to its capture client; identify, reset and failure reports do nothing until
 * `initialise` has run. A file-level pointer lets the process-wide unhandled-failure hook reach
 * the newest instance, and each report carries only the kind of failure and where it was caught.
 */
#include "ui/desktop/UsageAnalytics.h"

#include "dorvik/Version.h"
#include "lib/bridge/Bridge.h"
#include "ui/common/Log.h"
#include "ui/common/TaskFailures.h"
#include "ui/service/ServiceErrors.h"
#include "ui/service/Session.h"

#include <QFileInfo>
#include <QProcessEnvironment>
#include <QUrl>

namespace dorvik {

namespace {

// The version of the user interface sent with every event: the program's.
constexpr auto interfaceVersion = build::version;

// The most recently constructed instance; an older one going away leaves it alone.
UsageAnalytics* hookOwner = nullptr;

// What a failure was, without its text: the texts of service answers and of the client's refusals
// can repeat what the user typed, so only the kind of failure (and an HTTP status) leaves the computer.
posthog::ExceptionReport describe(const std::exception_ptr& failure)
{
    posthog::ExceptionReport report;
    try {
        // The specific kinds are caught before `std::exception`, so each keeps its own name in the
        // report.
        std::rethrow_exception(failure);
    } catch (const ApiException& e) {
        // Only the number leaves the computer, for example "HTTP status 404"; the answer's body
        // never does.
        report = { QStringLiteral("ApiException"), QStringLiteral("HTTP status %1").arg(e.status()), false, {} };
    } catch (const NetworkError&) {
        report = { QStringLiteral("NetworkError"), QStringLiteral("No answer from the service"), false, {} };
    } catch (const JsonError&) {
        report = { QStringLiteral("JsonError"), QStringLiteral("The answer is not JSON"), false, {} };
    } catch (const ClientError&) {
        report = { QStringLiteral("ClientError"), QStringLiteral("Refused by the client"), false, {} };
    } catch (const HostRejection&) {
        report = { QStringLiteral("HostRejection"), QStringLiteral("Rejected by the host"), false, {} };
    } catch (const std::exception&) {
        report = { QStringLiteral("std::exception"), QStringLiteral("Unexpected failure"), false, {} };
    } catch (...) {
        report = { QStringLiteral("unknown"), QStringLiteral("Unexpected failure"), false, {} };
    }
    return report;
}

bool isLoopbackAddress(const QString& address)
{
    const QUrl url(address);
    return url.isValid() && posthog::CaptureClient::isLoopback(url);
}

} // namespace

AnalyticsSettings AnalyticsSettings::resolve(const QString& builtKey, const QString& builtHost,
    const QString& builtInterfaceHost, const QProcessEnvironment& environment)
{
    AnalyticsSettings settings { builtKey, builtHost, builtInterfaceHost, {} };
    const QString hostVariable = QStringLiteral("DORVIK_ANALYTICS_HOST");
    const QString keyVariable = QStringLiteral("DORVIK_ANALYTICS_KEY");
    // The host override is settled first, so the key check below sees the address events will
    // really go to. A non-loopback host override is dropped, and then a key override is dropped
    // too unless the built host is itself loopback.
    if (environment.contains(hostVariable)) {
        const QString host = environment.value(hostVariable);
        if (isLoopbackAddress(host))
            settings.ingestionHost = host;
        else
            Log::warning(QStringLiteral("DORVIK_ANALYTICS_HOST ignored: only a loopback address is accepted"));
    }
    if (environment.contains(keyVariable)) {
        if (isLoopbackAddress(settings.ingestionHost))
            settings.projectKey = environment.value(keyVariable);
        else
            Log::warning(QStringLiteral("DORVIK_ANALYTICS_KEY ignored: events would not go to a loopback address"));
    }
    return settings;
}

std::unique_ptr<UsageAnalytics> UsageAnalytics::create(
    const AnalyticsSettings& settings, posthog::CaptureOptions tuning)
{
    // A key made only of spaces counts as empty, and the trimmed key is what gets sent.
    if (settings.projectKey.trimmed().isEmpty() || settings.ingestionHost.isEmpty())
        return nullptr;
    tuning.apiKey = settings.projectKey.trimmed();
    tuning.host = QUrl(settings.ingestionHost);
    tuning.statePath = settings.statePath;
    // A host the client does not accept gives no object at all, the same as an empty setting.
    if (!posthog::CaptureClient::isAcceptableHost(tuning.host)) {
        Log::warning(QStringLiteral("Usage analytics off: the ingestion address must use https"));
        return nullptr;
    }
    return std::make_unique<UsageAnalytics>(std::move(tuning));
}

UsageAnalytics::UsageAnalytics(posthog::CaptureOptions options, QObject* parent)
    : QObject(parent)
    , m_client(std::move(options))
{
    hookOwner = this;
    // The lambda captures nothing and goes through `hookOwner`, so it never calls a destroyed
    // instance.
    unhandledFailureHook() = [](const std::exception_ptr& failure, const std::source_location& where) {
        if (hookOwner)
            hookOwner->reportUnhandledFailure(failure, where);
    };
}

UsageAnalytics::~UsageAnalytics()
{
    // Only the owner clears the hook, so destroying an older instance does not cut off a newer
    // one.
    if (hookOwner == this) {
        hookOwner = nullptr;
        unhandledFailureHook() = {};
    }
}

QString UsageAnalytics::osName()
{
#if defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_WIN)
    return QStringLiteral("windows");
#else
    return QStringLiteral("linux");
#endif
}

void UsageAnalytics::registerSuperProperties()
{
    // These three properties go with every event of the run: `app`, `app_version` and `os`.
    m_client.registerProperties({ { QStringLiteral("app"), QStringLiteral("desktop") },
        { QStringLiteral("app_version"), QString::fromLatin1(interfaceVersion) }, { QStringLiteral("os"), osName() } });
}

void UsageAnalytics::initialise()
{
    if (m_initialised)
        return;
    // The properties are registered before the first capture, so "desktop_app_opened" already
    // carries them.
    registerSuperProperties();
    m_client.capture(QStringLiteral("desktop_app_opened"));
    m_initialised = true;
}

void UsageAnalytics::identify(const Session& session)
{
    if (!m_initialised)
        return;
    QJsonObject person { { QStringLiteral("email"), session.emailAddress },
        { QStringLiteral("desktop_app_version"), QString::fromLatin1(interfaceVersion) } };
    // No tenant is sent as JSON null rather than left out.
    person.insert(QStringLiteral("tenantId"), session.tenantId ? QJsonValue(*session.tenantId) : QJsonValue());
    // The person is keyed by the numeric user id as text, not by the e-mail address.
    m_client.identify(QString::number(session.userId), person);
}

void UsageAnalytics::reset()
{
    if (!m_initialised)
        return;
    m_client.reset();
    // The client forgets its super-properties with the person; they belong to every event of the run.
    registerSuperProperties();
}

void UsageAnalytics::followSession(const SessionState& state)
{
    // A signed-in state without a session does nothing, like any status other than signed in or
    // signed out.
    if (state.status == SessionStatus::LoggedIn && state.session)
        identify(*state.session);
    else if (state.status == SessionStatus::LoggedOut)
        reset();
}

void UsageAnalytics::reportUnhandledFailure(const std::exception_ptr& failure, const std::source_location& where)
{
    // Capturing failures is part of what initialisation sets up.
    if (!m_initialised)
        return;
    posthog::ExceptionReport report = describe(failure);
    // A single frame: the function's name, the file name without its folders, and the line.
    report.frames.append({ QString::fromUtf8(where.function_name()),
        QFileInfo(QString::fromUtf8(where.file_name())).fileName(), static_cast<int>(where.line()) });
    m_client.captureException(report);
}

bool UsageAnalytics::flush(std::chrono::milliseconds limit)
{
    // The client's answer is passed on as is.
    return m_client.flush(limit);
}

} // namespace dorvik
