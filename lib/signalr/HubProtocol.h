#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonValue>
#include <QString>

namespace signalr {

// Reading of the JSON hub protocol's records (without their separator), apart from any connection.

// The server's answer to the handshake: accepted, or the error that ends the connection.
struct HandshakeAnswer {
    bool accepted = false;
    QString error; // set when not accepted
};

[[nodiscard]] HandshakeAnswer readHandshakeAnswer(const QByteArray& record);

// One hub message after the handshake.
struct HubMessage {
    enum class Kind {
        Invalid, // the connection ends with `error`
        Invocation, // a call of `target` with `arguments`; `invocationId` is a string when a result is awaited
        Close, // the server ends the connection; `error` is empty for a clean end
        Other, // pings, results of calls this client never makes, and types of later versions
    };
    Kind kind = Kind::Other;
    QString target;
    QJsonArray arguments;
    QJsonValue invocationId;
    QString error;
};

[[nodiscard]] HubMessage readHubMessage(const QByteArray& record);

} // namespace signalr
