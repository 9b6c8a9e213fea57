/*
 * Chooses the Google OAuth client: the built values, trimmed, unless an override variable is
 * present. Overrides apply only when both endpoint variables name loopback http(s) addresses. The
 * one-argument fromBuild reads the process environment; the other takes any QProcessEnvironment.
 */
#include "ui/service/GoogleClientSettings.h"

#include "ui/common/Log.h"

#include <QHostAddress>
#include <QUrl>

namespace dorvik {

namespace {

// An http(s) address on 127.0.0.0/8, ::1 or "localhost", as the host takes the Google endpoints.
bool isLoopbackAddress(const QString& address)
{
    // StrictMode makes a malformed address invalid rather than read tolerantly, so it fails the
    // check.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return false;
    // "localhost" is matched by name, in any case, because QHostAddress does not parse host names.
    if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // Any other host name gives a null address and is refused; any 127.x.x.x or ::1 host passes.
    const QHostAddress host(url.host());
    return !host.isNull() && host.isLoopback();
}

} // namespace

GoogleClientSettings GoogleClientSettings::fromBuild(QString builtClientId, QString builtClientSecret)
{
    return fromBuild(std::move(builtClientId), std::move(builtClientSecret), QProcessEnvironment::systemEnvironment());
}

GoogleClientSettings GoogleClientSettings::fromBuild(
    QString builtClientId, QString builtClientSecret, const QProcessEnvironment& environment)
{
    const QString idVariable = QStringLiteral("DORVIK_GOOGLE_CLIENT_ID");
    const QString secretVariable = QStringLiteral("DORVIK_GOOGLE_CLIENT_SECRET");
    GoogleClientSettings settings { builtClientId.trimmed(), builtClientSecret.trimmed() };
    // With neither client variable present, the built values return unchanged and nothing is
    // logged.
    if (!environment.contains(idVariable) && !environment.contains(secretVariable))
        return settings;
    // The client of a stand-in Google; with Google's own endpoints a client of one's own would
    // make the user sign in to someone else's application.
    const QString auth = QStringLiteral("DORVIK_GOOGLE_AUTH_URL");
    const QString token = QStringLiteral("DORVIK_GOOGLE_TOKEN_URL");
    // Both endpoint variables must be present and on loopback; one outside address rejects both
    // client overrides.
    if (!environment.contains(auth) || !environment.contains(token) || !isLoopbackAddress(environment.value(auth))
        || !isLoopbackAddress(environment.value(token))) {
        Log::warning(QStringLiteral("DORVIK_GOOGLE_CLIENT_ID and DORVIK_GOOGLE_CLIENT_SECRET ignored: they apply "
                                    "only with DORVIK_GOOGLE_AUTH_URL and DORVIK_GOOGLE_TOKEN_URL on loopback "
                                    "addresses"));
        return settings;
    }
    // Each variable replaces only its own value, so setting just the id keeps the built secret.
    if (environment.contains(idVariable))
        settings.clientId = environment.value(idVariable).trimmed();
    if (environment.contains(secretVariable))
        settings.clientSecret = environment.value(secretVariable).trimmed();
    return settings;
}

} // namespace dorvik
