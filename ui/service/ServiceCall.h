#pragma once

#include "ui/service/Transport.h"

#include <QJsonValue>

#include <optional>

namespace dorvik {

// Sends one route request and handles the answer the way every service client does:
// - no answer: NetworkError, unchanged;
// - 2xx with a JSON object that has a "result" member: continue with that member's value;
// - 200: the body as JSON (empty text is null; unreadable JSON throws JsonError);
// - 204: nothing;
// - any other status (201 included): ApiException with the status, the body text and the headers.
QCoro::Task<std::optional<QJsonValue>> callRoute(Transport& transport, HttpRequest request);

// What callRoute makes of an answer once it has arrived.
[[nodiscard]] std::optional<QJsonValue> readAnswer(HttpAnswer answer, const QByteArray& url);

// The debug line written when an envelope's "result" member is taken (the URL without its query).
void logUnwrapping(const QByteArray& url);

// The result-unwrapping step alone, for tests: the answer with its body replaced by the JSON text of
// the "result" member when there is one.
[[nodiscard]] HttpAnswer unwrapResult(HttpAnswer answer, const QByteArray& url);

// Parses any JSON text, scalars included; empty text is null. Throws JsonError.
[[nodiscard]] QJsonValue parseJsonText(const QByteArray& text);

// The JSON text of any value, scalars included.
[[nodiscard]] QByteArray jsonText(const QJsonValue& value);

} // namespace dorvik
