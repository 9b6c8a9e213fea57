/*
 * Decodes a JWT payload by hand so that each failing step throws its own ClientError: length cap,
 * base64url alphabet, padding, UTF-8 and JSON object. GoogleIdentity then requires two claims from
 * the result.
 */
#include "ui/service/IdTokenClaims.h"

#include "ui/service/ServiceErrors.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>

namespace dorvik {

namespace {
// Far beyond any real ID token; a bigger one is refused before it is decoded.
constexpr qsizetype maxTokenLength = 64 * 1024;
} // namespace

QJsonObject idTokenClaims(const QString& idToken)
{
    // Measured in UTF-16 code units, before any split or decode.
    if (idToken.size() > maxTokenLength)
        throw ClientError(QStringLiteral("The ID token is too long."));
    const QStringList parts = idToken.split(QLatin1Char('.'));
    // A token with no "." has an empty payload, which decodes to empty text and fails as JSON.
    // toLatin1 turns characters outside Latin-1 into "?", which the alphabet check refuses.
    QByteArray payload = parts.size() > 1 ? parts.at(1).toLatin1() : QByteArray();
    for (const char c : payload) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
            || c == '_' || c == '=';
        if (!allowed)
            throw ClientError(QStringLiteral("The ID token is not valid base64url."));
    }
    // Tokens leave out the "=" padding; put it back for the decoder.
    while (payload.endsWith('='))
        payload.chop(1);
    // A group of four never ends with a single character: two characters carry one byte and three
    // carry two. So a length of 5 is refused.
    if (payload.size() % 4 == 1)
        throw ClientError(QStringLiteral("The ID token is not valid base64url."));
    // Pads to a multiple of four: 6 characters get (4 - 2) % 4 = 2 "=", and 8 get none.
    payload.append(QByteArray((4 - payload.size() % 4) % 4, '='));
    const auto decoded = QByteArray::fromBase64Encoding(
        payload, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw ClientError(QStringLiteral("The ID token is not valid base64url."));

    // Stateless decoding with hasError() turns any malformed byte into a failure instead of a
    // replaced character.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(*decoded);
    if (utf8.hasError())
        throw ClientError(QStringLiteral("The ID token's claims are not valid UTF-8."));
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw ClientError(QStringLiteral("The ID token's claims are not JSON: %1").arg(error.errorString()));
    if (!document.isObject())
        throw ClientError(QStringLiteral("The ID token's claims are not a JSON object."));
    return document.object();
}

GoogleIdentity GoogleIdentity::fromIdToken(const QString& idToken)
{
    const QJsonObject claims = idTokenClaims(idToken);
    const QJsonValue sub = claims.value(QLatin1StringView("sub"));
    const QJsonValue email = claims.value(QLatin1StringView("email"));
    // A missing claim, a number, or an empty string all fail the same way.
    if (!sub.isString() || sub.toString().isEmpty() || !email.isString() || email.toString().isEmpty())
        throw ClientError(QStringLiteral("Google sign-in returned no identity."));
    return { sub.toString(), email.toString() };
}

} // namespace dorvik
