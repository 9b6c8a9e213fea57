#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

namespace dorvik {

// The signed-in session, saved as the secret "session".
struct Session {
    QString accessToken;
    std::optional<QString> encryptedAccessToken;
    std::optional<QString> refreshToken;
    qint64 accessTokenExpiresAt = 0; // ms since 1970 by the local clock
    std::optional<qint64> refreshTokenExpiresAt; // absent: no known expiry
    std::optional<qint64> tenantId; // absent or null: no tenant header
    qint64 userId = 0;
    QString emailAddress;

    // Members in their fixed order; members without a value are left out.
    [[nodiscard]] QByteArray toJson() const;
    // Throws JsonError when the text is not a JSON object.
    static Session fromJson(const QByteArray& text);

    bool operator==(const Session&) const = default;
};

enum class SessionStatus { Loading, LoggedOut, LoggedIn };

struct SessionState {
    SessionStatus status = SessionStatus::Loading;
    std::optional<Session> session; // set only while LoggedIn

    [[nodiscard]] static QString statusName(SessionStatus status);
};

} // namespace dorvik
