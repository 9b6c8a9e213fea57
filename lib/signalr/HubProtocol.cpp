/*
 * Turns single records of the JSON hub protocol into plain results, apart from any connection.
 * readHandshakeAnswer judges the first record the server sends, and readHubMessage sorts each
 * later record by its numeric "type". It keeps only invocations (1) and closes (7) and folds every
 * other type into Other. Neither function throws: a parse failure comes back as a refused answer
 * or an Invalid message, whose error text the caller ends the connection with.
 */
#include "lib/signalr/HubProtocol.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace signalr {

HandshakeAnswer readHandshakeAnswer(const QByteArray& record)
{
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(record, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        return { false,
            QStringLiteral("Error parsing handshake response: ")
                + (parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                : QStringLiteral("not a JSON object")) };
    }
    const QJsonObject answer = document.object();
    // A record with a "type" field is a hub message rather than a handshake answer, so it is
    // refused.
    if (answer.contains(QLatin1String("type")))
        return { false, QStringLiteral("Expected a handshake response from the server.") };
    if (answer.contains(QLatin1String("error")))
        return { false,
            QStringLiteral("Server returned handshake error: ") + answer.value(QLatin1String("error")).toString() };
    return { true, {} };
}

HubMessage readHubMessage(const QByteArray& record)
{
    HubMessage result;
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(record, &parseError);
    // document.object() gives an empty object for a document that is not an object, so reading it
    // before the check is harmless; the check below still refuses such documents.
    const QJsonObject message = document.object();
    if (parseError.error != QJsonParseError::NoError || !document.isObject()
        || !message.value(QLatin1String("type")).isDouble()) {
        result.kind = HubMessage::Kind::Invalid;
        result.error = QStringLiteral("Received an invalid hub message: ")
            + (parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                            : QStringLiteral("not an object with a message type"));
        return result;
    }
    switch (message.value(QLatin1String("type")).toInt()) {
    case 1: {
        const QJsonValue target = message.value(QLatin1String("target"));
        const QJsonValue arguments = message.value(QLatin1String("arguments"));
        // An absent "arguments" is allowed and becomes an empty array through toArray(); any other
        // value that is not an array is refused.
        if (!target.isString() || (!arguments.isUndefined() && !arguments.isArray())) {
            result.kind = HubMessage::Kind::Invalid;
            result.error
                = QStringLiteral("Received an invalid hub message: an invocation without a target or arguments");
            return result;
        }
        result.kind = HubMessage::Kind::Invocation;
        result.target = target.toString();
        result.arguments = arguments.toArray();
        // Kept as a raw JSON value: a missing id stays undefined, so the caller can tell a call
        // that awaits a result from one that does not.
        result.invocationId = message.value(QLatin1String("invocationId"));
        return result;
    }
    case 7: {
        result.kind = HubMessage::Kind::Close;
        const QString error = message.value(QLatin1String("error")).toString();
        // A close without an error, or with an empty one, leaves error empty, which marks a clean
        // end.
        if (!error.isEmpty())
            result.error = QStringLiteral("Server returned an error on close: ") + error;
        return result;
    }
    default:
        result.kind = HubMessage::Kind::Other;
        return result;
    }
}

} // namespace signalr
