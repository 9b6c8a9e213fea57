#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

namespace dorvik {

// Body of TokenAuth/Authenticate.
struct PasswordSignInRequest {
    QString emailAddress;
    QString password;

    [[nodiscard]] QByteArray toJson() const;
};

// Body of TokenAuth/ExternalAuthenticate.
struct ExternalSignInRequest {
    QString authProvider = QStringLiteral("Google");
    QString providerKey;
    QString providerAccessCode;

    [[nodiscard]] QByteArray toJson() const;
};

// The answer of both sign-in routes (the external one has no two-factor member).
struct SignInResult {
    std::optional<bool> requiresTwoFactorVerification;
    std::optional<QString> accessToken;
    std::optional<QString> encryptedAccessToken;
    std::optional<QString> refreshToken;
    std::optional<qint64> expireInSeconds;
    std::optional<qint64> refreshTokenExpireInSeconds;
    std::optional<qint64> loggedIntoUserId;
    std::optional<qint64> loggedIntoTenantId; // absent or null: no tenant

    static SignInResult fromJson(const QJsonValue& json);
};

struct TokenRefreshResult {
    std::optional<QString> accessToken;
    std::optional<QString> encryptedAccessToken;
    std::optional<qint64> expireInSeconds;

    static TokenRefreshResult fromJson(const QJsonValue& json);
};

} // namespace dorvik
