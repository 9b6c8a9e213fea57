/*
 * Converts a Session to and from the JSON text it is saved as, and names each SessionStatus.
 * toJson writes members in a fixed order through wire::OrderedObject. fromJson reads the text back
 * with parseJsonText and fills each field from the object.
 */
#include "ui/service/Session.h"

#include "ui/service/ServiceCall.h"
#include "ui/service/ServiceErrors.h"
#include "ui/service/WireFormat.h"

#include <QJsonObject>

namespace dorvik {

QByteArray Session::toJson() const
{
    wire::OrderedObject o;
    o.add(QStringLiteral("accessToken"), accessToken)
        .addIf(QStringLiteral("encryptedAccessToken"), encryptedAccessToken)
        .addIf(QStringLiteral("refreshToken"), refreshToken)
        .add(QStringLiteral("accessTokenExpiresAt"), accessTokenExpiresAt)
        .addIf(QStringLiteral("refreshTokenExpiresAt"), refreshTokenExpiresAt)
        .addIf(QStringLiteral("tenantId"), tenantId)
        .add(QStringLiteral("userId"), userId)
        .add(QStringLiteral("emailAddress"), emailAddress);
    return o.toJson();
}

Session Session::fromJson(const QByteArray& text)
{
    const QJsonValue json = parseJsonText(text);
    // A JSON null, which blank text gives, is refused here, as is any scalar or array.
    if (!json.isObject())
        throw JsonError(QStringLiteral("the saved session is not a JSON object"));
    const QJsonObject o = json.toObject();
    auto v = [&o](const char* key) { return o.value(QLatin1StringView(key)); };
    Session s;
    // An absent or non-string accessToken becomes an empty string, and emailAddress below is read
    // the same way.
    s.accessToken = v("accessToken").toString();
    s.encryptedAccessToken = wire::readString(v("encryptedAccessToken"));
    s.refreshToken = wire::readString(v("refreshToken"));
    // A missing expiry or user id falls back to 0, the struct's own default.
    s.accessTokenExpiresAt = wire::readInt(v("accessTokenExpiresAt")).value_or(0);
    s.refreshTokenExpiresAt = wire::readInt(v("refreshTokenExpiresAt"));
    s.tenantId = wire::readInt(v("tenantId"));
    s.userId = wire::readInt(v("userId")).value_or(0);
    s.emailAddress = v("emailAddress").toString();
    return s;
}

QString SessionState::statusName(SessionStatus status)
{
    switch (status) {
    case SessionStatus::Loading:
        return QStringLiteral("loading");
    case SessionStatus::LoggedOut:
        return QStringLiteral("loggedOut");
    case SessionStatus::LoggedIn:
        return QStringLiteral("loggedIn");
    }
    // Reached only for a value outside the three enumerators, and gives an empty string.
    return {};
}

} // namespace dorvik
