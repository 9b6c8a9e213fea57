#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace dorvik::test {

// The real stand-in service, started from the build tree on a free loopback port with an in-memory
// database and the demo data. Stopped when destroyed.
class DevServer {
public:
    explicit DevServer(QStringList extraArgs = {});
    ~DevServer();

    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    [[nodiscard]] bool isRunning() const { return !m_baseUrl.isEmpty(); }
    // http://127.0.0.1:<port>
    [[nodiscard]] const QString& baseUrl() const { return m_baseUrl; }
    [[nodiscard]] QString output() const;

    void stop();

    static QString seedPassword() { return QStringLiteral("dorvik-demo"); }

private:
    QProcess m_process;
    QString m_baseUrl;
};

} // namespace dorvik::test
