#pragma once

#include "devserver/HttpRequest.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace dorvik::devserver {

// Who a request to the application services comes from, as its access token says.
struct Caller {
    qint64 userId = 0;
    std::optional<qint64> tenantId;
};

// Reading the fields of a request as the service does. A member of the wrong type, a value its field
// does not take, or a required field that is missing is refused with the service's validation error
// (ApiError::validation) naming the field. Absent and null members read as none.

// The JSON object of the body; refuses an empty body, one that is not JSON, and anything but an object.
[[nodiscard]] QJsonObject bodyObject(const HttpRequest& request);
// optInt and optBool are also called only to check a member the route does not use.
std::optional<qint64> optInt(const QJsonObject& body, const char* key);
std::optional<bool> optBool(const QJsonObject& body, const char* key);
[[nodiscard]] std::optional<QString> optString(const QJsonObject& body, const char* key);
// A text that is not blank; `label` names the field in the refusal ("The EmailAddress field is required.").
[[nodiscard]] QString requiredString(const QJsonObject& body, const char* key, const char* label);
// An ISO-8601 date-time, in milliseconds since the epoch.
[[nodiscard]] std::optional<qint64> optDateTime(const QJsonObject& body, const char* key);
// A list of whole numbers, each kept once, of at most 100 items; absent is empty.
[[nodiscard]] QList<qint64> optIntArray(const QJsonObject& body, const char* key);

// A whole number of the query, which must be there; `member` names it in a refusal.
[[nodiscard]] qint64 queryInt(const HttpRequest& request, const QString& key, const QString& member);
// An ISO-8601 date-time of the query, in milliseconds since the epoch; none when absent or empty.
[[nodiscard]] std::optional<qint64> queryDate(const HttpRequest& request, const QString& key, const QString& member);
// The tenant the Abp.TenantId header names; none when it is absent or blank.
[[nodiscard]] std::optional<qint64> tenantHeader(const HttpRequest& request);

// ISO-8601 with or without milliseconds, in milliseconds since the epoch.
[[nodiscard]] std::optional<qint64> parseDateTime(const QString& text);

} // namespace dorvik::devserver
