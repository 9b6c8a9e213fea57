#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace dorvik::devserver {

// A refused request, thrown by the route code and turned into an error envelope with its status.
struct ApiError {
    int status = 500;
    QString message;
    QString details; // empty: written as null
    QList<QPair<QString, QString>> validationErrors; // message, member
    bool unauthorizedRequest = false;

    [[nodiscard]] static ApiError validation(const QString& message, const QString& member)
    {
        return ApiError { 400, QStringLiteral("Your request is not valid!"),
            QStringLiteral("The following errors were detected during validation.\r\n - ") + message
                + QStringLiteral("\r\n"),
            { { message, member } }, false };
    }
    [[nodiscard]] static ApiError refused(const QString& message) { return ApiError { 400, message, {}, {}, false }; }
    [[nodiscard]] static ApiError unauthorized(const QString& message)
    {
        return ApiError { 401, message, {}, {}, true };
    }
    [[nodiscard]] static ApiError forbidden(const QString& message) { return ApiError { 403, message, {}, {}, true }; }
    [[nodiscard]] static ApiError notFound(const QString& entity, qint64 id)
    {
        return ApiError { 404, QStringLiteral("There is no entity %1 with id = %2!").arg(entity).arg(id), {}, {},
            false };
    }
    // A failure the service shows to the user as it is (wrong password and the like).
    [[nodiscard]] static ApiError userFriendly(const QString& message, const QString& details = {})
    {
        return ApiError { 500, message, details, {}, false };
    }
    [[nodiscard]] static ApiError internal()
    {
        return ApiError { 500, QStringLiteral("An internal error occurred during your request!"), {}, {}, false };
    }
};

} // namespace dorvik::devserver
