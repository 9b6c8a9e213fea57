/*
 * Chooses the OAuth authorization and token URLs. It uses the build-time values unless either
 * override variable is set. When one is set, both must be loopback http(s) URLs, or the build
 * values are kept. Each rejected override is reported through diag::write.
 */
#include "host/google/GoogleEndpoints.h"

#include "dorvik/BuildSettings.h"
#include "host/platform/Diagnostics.h"

#include <QHostAddress>

namespace dorvik {

bool isLoopbackAddress(const QUrl& url)
{
    // Only http and https count; a URL with another scheme is refused even when its host is
    // loopback.
    if (!url.isValid() || (url.scheme() != QLatin1StringView("http") && url.scheme() != QLatin1StringView("https")))
        return false;
    const QString host = url.host();
    if (host.compare(QLatin1StringView("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // QHostAddress parses only literal addresses; any host name other than localhost gives a null
    // address and false, with no name lookup.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QUrl loopbackOverride(const char* variable, const QUrl& fallback)
{
    const QByteArray value = qgetenv(variable);
    if (value.isEmpty())
        return fallback;
    // In strict mode a malformed value yields an invalid URL, which the loopback test refuses.
    const QUrl url(QString::fromUtf8(value), QUrl::StrictMode);
    if (isLoopbackAddress(url))
        return url;
    diag::write(QStringLiteral("[google] %1 ignored: not a loopback address").arg(QLatin1StringView(variable)));
    return fallback;
}

GoogleEndpoints googleEndpoints()
{
    const GoogleEndpoints built {
        QUrl(QString::fromUtf8(build::googleAuthEndpoint)),
        QUrl(QString::fromUtf8(build::googleTokenEndpoint)),
    };
    if (!qEnvironmentVariableIsSet("DORVIK_GOOGLE_AUTH_URL") && !qEnvironmentVariableIsSet("DORVIK_GOOGLE_TOKEN_URL"))
        return built;
    // Both or neither: a sign-in half at Google and half elsewhere would hand a stand-in the code or the secret.
    const GoogleEndpoints overridden {
        loopbackOverride("DORVIK_GOOGLE_AUTH_URL", QUrl()),
        loopbackOverride("DORVIK_GOOGLE_TOKEN_URL", QUrl()),
    };
    // The empty fallback marks a refused or unset override. For example, a loopback auth URL with
    // the token variable unset leaves token empty, so both overrides are dropped and the build
    // values are used.
    if (overridden.authorization.isEmpty() || overridden.token.isEmpty()) {
        diag::write(QStringLiteral("[google] DORVIK_GOOGLE_AUTH_URL and DORVIK_GOOGLE_TOKEN_URL ignored: they "
                                   "apply only together, both on a loopback address"));
        return built;
    }
    return overridden;
}

} // namespace dorvik
