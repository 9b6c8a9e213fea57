/*
 * Declares the static builders of the answer envelope: the byte forms for success and failure, and
 * the HTTP responses carrying them, with status 200 or the error's own status.
 */
#pragma once

#include "devserver/ApiError.h"
#include "devserver/HttpResponse.h"

#include <QByteArray>

namespace dorvik::devserver {

// The service's answer wrapper: {"result":…,"targetUrl":null,"success":…,"error":…,
// "unAuthorizedRequest":…,"__abp":true}.
class Envelope final {
public:
    [[nodiscard]] static QByteArray success(const QByteArray& resultJson);
    [[nodiscard]] static QByteArray failure(const ApiError& error);

    [[nodiscard]] static HttpResponse ok(const QByteArray& resultJson);
    [[nodiscard]] static HttpResponse error(const ApiError& error);
};

} // namespace dorvik::devserver
