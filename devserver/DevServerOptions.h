#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace dorvik::devserver {

// Everything the command line can set.
struct DevServerOptions {
    enum class Transport { WebSockets, ServerSentEvents, LongPolling };

    quint16 port = 44301;
    QString database; // empty: the default file in the user's data folder; ":memory:" for none
    bool seedDemo = false;
    QString seedPassword = QStringLiteral("dorvik-demo");
    qint64 accessTokenSeconds = 86'400;
    qint64 refreshTokenSeconds = 30 * 86'400;
    QList<Transport> transports { Transport::WebSockets, Transport::ServerSentEvents, Transport::LongPolling };
    qint64 hubPingMs = 15'000;
    // Injected faults.
    qint64 latencyMs = 0;
    double failShare = 0.0;
    qint64 dropHubAfterSeconds = 0; // 0: never
    QStringList hangRoutes;
    // The only project key the analytics capture routes accept.
    QString analyticsKey = QStringLiteral("phc_DorvikStandInAnalyticsKeyForLocalUse0000000");
    // HTTPS on the same port when both are set (PEM files); plain HTTP otherwise.
    QString tlsCertificateFile;
    QString tlsKeyFile;
    // The stand-in update publisher's folder (empty: none).
    QString releaseFolder;

    [[nodiscard]] static QString defaultDatabasePath();
    [[nodiscard]] static QString transportName(Transport transport);

    // Parses the arguments; on failure (or --help) `message` gets the text to print and nullopt is
    // returned, `helpRequested` telling which.
    [[nodiscard]] static std::optional<DevServerOptions> parse(
        const QStringList& arguments, QString* message, bool* helpRequested);
};

} // namespace dorvik::devserver
