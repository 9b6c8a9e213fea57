#include "devserver/DevServerOptions.h"

#include <QCommandLineParser>
#include <QStandardPaths>

namespace dorvik::devserver {

// Only builds the path under the platform's generic data folder; nothing here creates the folder
// or the file.
QString DevServerOptions::defaultDatabasePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/dorvik-devserver/devserver.sqlite");
}

QString DevServerOptions::transportName(Transport transport)
{
    // Every enumerator has its own case, so the empty string after the switch is reached only by a
    // value outside the enum, such as one cast from a plain int.
    switch (transport) {
    case Transport::WebSockets:
        return QStringLiteral("WebSockets");
    case Transport::ServerSentEvents:
        return QStringLiteral("ServerSentEvents");
    case Transport::LongPolling:
        return QStringLiteral("LongPolling");
    }
    return {};
}

std::optional<DevServerOptions> DevServerOptions::parse(
    const QStringList& arguments, QString* message, bool* helpRequested)
{
    *helpRequested = false;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Stand-in Dorvik service: the token, time-entry and reference routes and the live hub, on 127.0.0.1.\n"
        "The first line on standard output is the base URL it serves."));
    // Help is a plain option, so its use shows up through isSet below and its text goes back
    // through message rather than being printed here.
    const QCommandLineOption help({ QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("Show this help."));
    const QCommandLineOption port(QStringLiteral("port"),
        QStringLiteral("Port on 127.0.0.1 (default 44301; 0 picks a free one)."), QStringLiteral("N"));
    const QCommandLineOption db(QStringLiteral("db"),
        QStringLiteral("SQLite database file (default %1); :memory: keeps nothing.").arg(defaultDatabasePath()),
        QStringLiteral("PATH"));
    const QCommandLineOption seed(QStringLiteral("seed"),
        QStringLiteral("Seed data set: demo (added once, to an empty database)."), QStringLiteral("SET"));
    const QCommandLineOption seedPassword(QStringLiteral("seed-password"),
        QStringLiteral("Password of every seeded account (default dorvik-demo)."), QStringLiteral("TEXT"));
    const QCommandLineOption accessLifetime(QStringLiteral("access-token-lifetime"),
        QStringLiteral("Access token lifetime in seconds (default 86400)."), QStringLiteral("S"));
    const QCommandLineOption refreshLifetime(QStringLiteral("refresh-token-lifetime"),
        QStringLiteral("Refresh token lifetime in seconds (default 2592000)."), QStringLiteral("S"));
    const QCommandLineOption transports(QStringLiteral("transports"),
        QStringLiteral("Hub transports offered by negotiation, in order: a comma list of websockets, sse, "
                       "longpolling (default all three in that order)."),
        QStringLiteral("LIST"));
    const QCommandLineOption hubPing(QStringLiteral("hub-ping-ms"),
        QStringLiteral("Hub keep-alive ping interval in milliseconds (default 15000)."), QStringLiteral("MS"));
    const QCommandLineOption latency(QStringLiteral("latency-ms"),
        QStringLiteral("Fault: delay every HTTP request by this many milliseconds."), QStringLiteral("MS"));
    const QCommandLineOption failShare(QStringLiteral("fail-share"),
        QStringLiteral("Fault: answer this share (0..1) of service requests with 500."), QStringLiteral("F"));
    const QCommandLineOption dropHub(QStringLiteral("drop-hub-after"),
        QStringLiteral("Fault: drop every hub connection this many seconds after it starts."), QStringLiteral("S"));
    const QCommandLineOption hang(QStringLiteral("hang-route"),
        QStringLiteral("Fault: never answer requests to this path (repeatable), e.g. "
                       "/api/services/app/Tags/GetMyTags."),
        QStringLiteral("PATH"));
    // The help text reads the default key from a default-constructed DevServerOptions, so it
    // always shows the struct's own initializer.
    const QCommandLineOption analyticsKey(QStringLiteral("analytics-key"),
        QStringLiteral("Project key the analytics capture routes accept (default %1).")
            .arg(DevServerOptions().analyticsKey),
        QStringLiteral("KEY"));
    const QCommandLineOption tlsCert(QStringLiteral("tls-cert"),
        QStringLiteral("Serve HTTPS with this certificate (PEM, the server's first); needs --tls-key."),
        QStringLiteral("FILE"));
    const QCommandLineOption tlsKey(QStringLiteral("tls-key"),
        QStringLiteral("Private key (PEM, unencrypted) of --tls-cert."), QStringLiteral("FILE"));
    const QCommandLineOption releaseDir(QStringLiteral("release-dir"),
        QStringLiteral("Stand-in update publisher: GET /desktop/<name> serves the file <name> of this folder "
                       "(the feed is /desktop/latest.json)."),
        QStringLiteral("DIR"));
    parser.addOptions({ help, port, db, seed, seedPassword, accessLifetime, refreshLifetime, transports, hubPing,
        latency, failShare, dropHub, hang, analyticsKey, tlsCert, tlsKey, releaseDir });

    // Fails on an unknown option or a value-taking option given without its value; errorText says
    // which.
    if (!parser.parse(arguments)) {
        *message = parser.errorText();
        return std::nullopt;
    }
    if (parser.isSet(help)) {
        *helpRequested = true;
        *message = parser.helpText();
        return std::nullopt;
    }
    // No positional arguments are accepted, and only the first one is quoted in the message.
    if (!parser.positionalArguments().isEmpty()) {
        *message = QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first());
        return std::nullopt;
    }

    DevServerOptions options;
    // Leaves out untouched when the option is absent, so the struct default stays. Otherwise the
    // text must be a whole number inside [min, max], both ends included. For example, --port 70000
    // sets message to: --port wants a whole number from 0 to 65535, not "70000".
    auto integer = [&](const QCommandLineOption& option, qint64 min, qint64 max, qint64& out) {
        if (!parser.isSet(option))
            return true;
        bool ok = false;
        const qint64 value = parser.value(option).toLongLong(&ok);
        if (!ok || value < min || value > max) {
            *message = QStringLiteral("--%1 wants a whole number from %2 to %3, not \"%4\".")
                           .arg(option.names().first())
                           .arg(min)
                           .arg(max)
                           .arg(parser.value(option));
            return false;
        }
        out = value;
        return true;
    };
    // The port passes through a qint64 because the lambda writes qint64, and its 0..65535 range
    // check keeps the quint16 cast below lossless.
    qint64 portValue = options.port;
    // The || chain stops at the first failing option, so message holds only that option's text.
    // Token lifetimes run from 1 s up to 315,360,000 s (ten 365-day years). The ping runs from 10
    // ms to one hour, the latency up to ten minutes, and drop-hub up to one day, where 0 means
    // never.
    if (!integer(port, 0, 65535, portValue)
        || !integer(accessLifetime, 1, 10LL * 365 * 86'400, options.accessTokenSeconds)
        || !integer(refreshLifetime, 1, 10LL * 365 * 86'400, options.refreshTokenSeconds)
        || !integer(hubPing, 10, 3'600'000, options.hubPingMs) || !integer(latency, 0, 600'000, options.latencyMs)
        || !integer(dropHub, 0, 86'400, options.dropHubAfterSeconds))
        return std::nullopt;
    options.port = static_cast<quint16>(portValue);

    if (parser.isSet(db)) {
        options.database = parser.value(db);
        // Absent --db leaves database empty, which means the default file. An explicitly empty
        // value is refused so it can't silently mean the same.
        if (options.database.isEmpty()) {
            *message = QStringLiteral("--db wants a file path or :memory:.");
            return std::nullopt;
        }
    }
    if (parser.isSet(seed)) {
        // Only the exact, case-sensitive text "demo" is accepted.
        if (parser.value(seed) != QLatin1String("demo")) {
            *message = QStringLiteral("--seed knows only the data set \"demo\".");
            return std::nullopt;
        }
        options.seedDemo = true;
    }
    if (parser.isSet(seedPassword)) {
        options.seedPassword = parser.value(seedPassword);
        if (options.seedPassword.isEmpty()) {
            *message = QStringLiteral("--seed-password must not be empty.");
            return std::nullopt;
        }
    }
    // Giving --transports replaces the default list entirely. Each name is trimmed and
    // lower-cased, empty items from doubled commas are skipped, and a repeat keeps its first
    // position. For example, "SSE, websockets,sse" gives ServerSentEvents, WebSockets.
    if (parser.isSet(transports)) {
        options.transports.clear();
        for (const QString& part : parser.value(transports).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QString name = part.trimmed().toLower();
            Transport t;
            if (name == QLatin1String("websockets"))
                t = Transport::WebSockets;
            else if (name == QLatin1String("sse") || name == QLatin1String("serversentevents"))
                t = Transport::ServerSentEvents;
            else if (name == QLatin1String("longpolling"))
                t = Transport::LongPolling;
            else {
                *message = QStringLiteral("--transports: unknown transport \"%1\" (websockets, sse, longpolling).")
                               .arg(part);
                return std::nullopt;
            }
            if (!options.transports.contains(t))
                options.transports.append(t);
        }
        // A value made only of commas, such as ",", leaves the list empty and lands here.
        if (options.transports.isEmpty()) {
            *message = QStringLiteral("--transports needs at least one transport.");
            return std::nullopt;
        }
    }
    if (parser.isSet(failShare)) {
        bool ok = false;
        options.failShare = parser.value(failShare).toDouble(&ok);
        // Both ends are allowed: 0 injects nothing, and 1 fails every service request.
        if (!ok || options.failShare < 0.0 || options.failShare > 1.0) {
            *message = QStringLiteral("--fail-share wants a number from 0 to 1.");
            return std::nullopt;
        }
    }
    // values() returns every occurrence in the order given, or an empty list when the option is
    // absent; the paths are not checked here.
    options.hangRoutes = parser.values(hang);
    if (parser.isSet(analyticsKey)) {
        options.analyticsKey = parser.value(analyticsKey);
        if (options.analyticsKey.isEmpty()) {
            *message = QStringLiteral("--analytics-key must not be empty.");
            return std::nullopt;
        }
    }
    // value() is empty for an absent option, so the inequality test refuses a certificate without
    // a key, or a key without a certificate. Both empty means plain HTTP. Whether the files exist
    // is not checked here.
    options.tlsCertificateFile = parser.value(tlsCert);
    options.tlsKeyFile = parser.value(tlsKey);
    if (options.tlsCertificateFile.isEmpty() != options.tlsKeyFile.isEmpty()) {
        *message = QStringLiteral("--tls-cert and --tls-key go together.");
        return std::nullopt;
    }
    if (parser.isSet(releaseDir)) {
        // Whether the folder exists is not checked here; only an empty value is refused.
        options.releaseFolder = parser.value(releaseDir);
        if (options.releaseFolder.isEmpty()) {
            *message = QStringLiteral("--release-dir wants a folder.");
            return std::nullopt;
        }
    }
    return options;
}

} // namespace dorvik::devserver
