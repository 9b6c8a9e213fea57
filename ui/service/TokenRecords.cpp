/*
 * Builds the JSON bodies of the password and Google sign-in requests and reads the sign-in and
 * token-refresh answers. Both requests send the same fixed flags: default tenant yes, single
 * sign-in no, host no. The password request also asks to remember the client. Answers are read one
 * member at a time through member().
 */
#include "ui/service/TokenRecords.h"

#include "ui/service/WireFormat.h"

#include <QJsonObject>

namespace dorvik {

using namespace wire;

namespace {
// A JSON value that is not an object acts as an empty object, so every member of such an answer
// reads as absent.
QJsonValue member(const QJsonValue& json, const char* key)
{
    return json.toObject().value(QLatin1StringView(key));
}
} // namespace

QByteArray PasswordSignInRequest::toJson() const
{
    return OrderedObject()
        .add(QStringLiteral("emailAddress"), emailAddress)
        .add(QStringLiteral("password"), password)
        .add(QStringLiteral("rememberClient"), true)
        .add(QStringLiteral("singleSignIn"), false)
        .add(QStringLiteral("loginToDefaultTenant"), true)
        .add(QStringLiteral("loginToHost"), false)
        .toJson();
}

QByteArray ExternalSignInRequest::toJson() const
{
    return OrderedObject()
        .add(QStringLiteral("authProvider"), authProvider)
        .add(QStringLiteral("providerKey"), providerKey)
        .add(QStringLiteral("providerAccessCode"), providerAccessCode)
        .add(QStringLiteral("singleSignIn"), false)
        .add(QStringLiteral("loginToDefaultTenant"), true)
        .add(QStringLiteral("loginToHost"), false)
        .toJson();
}

// Each member is read on its own: a missing or mistyped one leaves only that field unset, so a
// caller must check accessToken and the other fields it needs.
SignInResult SignInResult::fromJson(const QJsonValue& json)
{
    SignInResult r;
    r.requiresTwoFactorVerification = readBool(member(json, "requiresTwoFactorVerification"));
    r.accessToken = readString(member(json, "accessToken"));
    r.encryptedAccessToken = readString(member(json, "encryptedAccessToken"));
    r.refreshToken = readString(member(json, "refreshToken"));
    r.expireInSeconds = readInt(member(json, "expireInSeconds"));
    r.refreshTokenExpireInSeconds = readInt(member(json, "refreshTokenExpireInSeconds"));
    r.loggedIntoUserId = readInt(member(json, "loggedIntoUserId"));
    r.loggedIntoTenantId = readInt(member(json, "loggedIntoTenantId"));
    return r;
}

// A refresh answer carries no refresh token, so the refresh token from sign-in stays the one in
// use.
TokenRefreshResult TokenRefreshResult::fromJson(const QJsonValue& json)
{
    return { readString(member(json, "accessToken")), readString(member(json, "encryptedAccessToken")),
        readInt(member(json, "expireInSeconds")) };
}

} // namespace dorvik
