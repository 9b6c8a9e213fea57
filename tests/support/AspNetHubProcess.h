#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace dorvik::test {

// The reference ASP.NET Core SignalR hub (tests/peers/aspnet-hub) as a child process on a free
// loopback port, and its test routes: broadcast, close a connection with an error, refuse
// transports, and the state it saw.
class AspNetHubProcess final {
public:
    // Why the hub cannot run here (no dotnet command), or empty. A suite skips itself with it.
    [[nodiscard]] static QString unavailableReason();
    // Where scripts/setup puts the built hub.
    [[nodiscard]] static QString assemblyPath();

    // Starts the hub with the arguments (see Program.cs) and waits for its address on the first
    // output line. Fails the current test when it does not come.
    explicit AspNetHubProcess(const QStringList& arguments = {});
    ~AspNetHubProcess();
    AspNetHubProcess(const AspNetHubProcess&) = delete;
    AspNetHubProcess& operator=(const AspNetHubProcess&) = delete;

    [[nodiscard]] bool isStarted() const { return !m_baseUrl.isEmpty(); }
    // "http://127.0.0.1:<port>"
    [[nodiscard]] const QString& baseUrl() const { return m_baseUrl; }
    [[nodiscard]] quint16 port() const;

    // SIGTERM and wait; false if it did not end cleanly with 0.
    bool stop();

    // POSTs to one of the hub's routes ("/test/close?…"); gives the HTTP status (0: no answer).
    int post(const QString& pathAndQuery, const QByteArray& json = {});
    // What the hub saw: {"open":[…],"closed":[…],"requests":[…],"pingsReceived":n}.
    [[nodiscard]] QJsonObject state();

private:
    QProcess m_process;
    QString m_baseUrl;
    QNetworkAccessManager m_network;
};

} // namespace dorvik::test
