#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace dorvik::test {

// A dorvik-devserver child process on a free loopback port.
class DevServerProcess final {
public:
    // Starts the server with `--port 0 --seed demo --db <database>` and the extra arguments, and waits
    // for the base URL on its first output line. Fails the current test when it does not come.
    explicit DevServerProcess(
        const QStringList& extraArguments = {}, const QString& database = QStringLiteral(":memory:"));
    ~DevServerProcess();
    DevServerProcess(const DevServerProcess&) = delete;
    DevServerProcess& operator=(const DevServerProcess&) = delete;

    [[nodiscard]] bool isStarted() const { return !m_baseUrl.isEmpty(); }
    [[nodiscard]] const QString& baseUrl() const { return m_baseUrl; }
    [[nodiscard]] quint16 port() const;
    [[nodiscard]] bool isRunning() const { return m_process.state() == QProcess::Running; }
    // The rest of what the server printed at start.
    [[nodiscard]] const QByteArray& output() const { return m_output; }

    // Token expiry as if `seconds` had passed (POST /dev/clock); false when the server refused.
    bool advanceTokenClock(qint64 seconds);
    // Changes the injected faults of the stand-in at `baseUrl` while it runs (POST /dev/faults?`query`).
    static bool changeFaults(const QString& baseUrl, const QString& query);

    // SIGTERM and wait; false if it did not end cleanly with 0.
    bool stop();
    // SIGKILL, as a crash or power cut of the process would.
    void kill();

    [[nodiscard]] static QString executable();
    // The password of every demo account.
    [[nodiscard]] static QString seedPassword() { return QStringLiteral("dorvik-demo"); }

private:
    QProcess m_process;
    QString m_baseUrl;
    QByteArray m_output;
};

} // namespace dorvik::test
