#pragma once

#include <QString>

#include <chrono>
#include <functional>

class QNetworkAccessManager;

namespace signalr {

// Values are the bits of HubConnectionOptions::transports.
enum class TransportType { WebSockets = 1, ServerSentEvents = 2, LongPolling = 4 };

enum class ConnectionState { Disconnected, Connecting, Connected, Disconnecting };

struct HubConnectionOptions {
    int transports = 7; // bit set of the TransportType values the connection may use
    std::chrono::milliseconds keepAliveInterval { 15000 }; // a ping after this long without sending
    // Closes after this long without receiving; not over long polling, where the hub sends no pings.
    std::chrono::milliseconds serverTimeout { 30000 };
    std::chrono::milliseconds requestTimeout { 100000 }; // negotiation and sends; not polls or streams
    QNetworkAccessManager* network = nullptr; // optional shared manager; must outlive the connection
    // Receives the library's error lines; unset: qWarning in the "signalr" category. Lines never
    // carry a URL's query.
    std::function<void(const QString& line)> logError;
};

// Name of a transport as negotiation spells it ("WebSockets", "ServerSentEvents", "LongPolling").
[[nodiscard]] QString transportName(TransportType type);

} // namespace signalr
