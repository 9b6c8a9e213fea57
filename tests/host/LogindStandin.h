#pragma once

#include "tests/support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDebug>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantList>

namespace dorvik::test {

// A private bus of the system type (DBUS_SYSTEM_BUS_ADDRESS points at it once started, before
// anything uses the system bus) with the stand-in logind (logind_standin.py, run with the system's
// python3 and its python3-gi) started and stopped on it, and steered through its control interface.
class LogindStandin {
public:
    struct Inhibitors {
        uint taken = 0;
        uint held = 0;
        QStringList lastArgs;
    };

    LogindStandin() = default;
    LogindStandin(const LogindStandin&) = delete;
    LogindStandin& operator=(const LogindStandin&) = delete;
    ~LogindStandin()
    {
        stop();
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.kill();
            m_daemon.waitForFinished();
        }
    }

    // Starts the bus; false with the reason in `error`.
    [[nodiscard]] bool startBus(QString* error)
    {
        if (!m_dir.isValid()) {
            *error = QStringLiteral("no temporary folder");
            return false;
        }
        QFile config(m_dir.filePath(QStringLiteral("system.conf")));
        if (!config.open(QIODevice::WriteOnly)) {
            *error = config.errorString();
            return false;
        }
        // Anyone may own and call anything; no service is activated.
        config.write(QStringLiteral("<busconfig>\n"
                                    "  <type>system</type>\n"
                                    "  <listen>unix:path=%1</listen>\n"
                                    "  <auth>EXTERNAL</auth>\n"
                                    "  <policy context=\"default\">\n"
                                    "    <allow user=\"*\"/>\n"
                                    "    <allow own=\"*\"/>\n"
                                    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                    "    <allow receive_sender=\"*\"/>\n"
                                    "    <allow eavesdrop=\"true\"/>\n"
                                    "  </policy>\n"
                                    "</busconfig>\n")
                         .arg(m_dir.filePath(QStringLiteral("system_bus_socket")))
                         .toUtf8());
        config.close();
        m_daemon.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                QStringLiteral("--print-address") });
        if (!m_daemon.waitForStarted()) {
            *error = m_daemon.errorString();
            return false;
        }
        while (!m_daemon.canReadLine()) {
            if (!m_daemon.waitForReadyRead(10'000)) {
                *error = QString::fromLocal8Bit(m_daemon.readAllStandardError());
                return false;
            }
        }
        m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
        return QDBusConnection::systemBus().isConnected();
    }

    [[nodiscard]] const QString& address() const { return m_address; }
    [[nodiscard]] QString folder() const { return m_dir.path(); }

    // Starts logind's stand-in; true once it owns its name.
    [[nodiscard]] bool start(const QStringList& args = {})
    {
        m_standin.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_standin.start(QStringLiteral("/usr/bin/python3"),
            QStringList { sourceDir() + QStringLiteral("/tests/host/logind_standin.py"), m_address } + args);
        if (!m_standin.waitForStarted())
            return false;
        while (!m_standin.canReadLine()) {
            if (!m_standin.waitForReadyRead(10'000))
                return false;
        }
        return m_standin.readLine().trimmed() == "ready";
    }

    void stop()
    {
        if (m_standin.state() == QProcess::NotRunning)
            return;
        m_standin.terminate();
        m_standin.waitForFinished();
    }

    // Calls a method of the control interface; true when it was answered.
    template <typename... Args> [[nodiscard]] bool control(const QString& method, Args... args)
    {
        const QDBusMessage reply = call(method, { QVariant::fromValue(args)... });
        if (reply.type() != QDBusMessage::ReplyMessage)
            qWarning() << method << reply.errorMessage();
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    // All locks taken and held, whatever they are for.
    [[nodiscard]] Inhibitors inhibitors()
    {
        const QDBusMessage reply = call(QStringLiteral("Inhibitors"));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 3)
            return {};
        return { reply.arguments().at(0).toUInt(), reply.arguments().at(1).toUInt(),
            reply.arguments().at(2).toStringList() };
    }

    // The locks held for `what` ("sleep", "shutdown"); `taken` is not counted per kind.
    [[nodiscard]] Inhibitors inhibitorsFor(const QString& what)
    {
        const QDBusMessage reply = call(QStringLiteral("InhibitorsFor"), { what });
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
            return {};
        return { 0, reply.arguments().at(0).toUInt(), reply.arguments().at(1).toStringList() };
    }

private:
    static QDBusMessage call(const QString& method, const QVariantList& args = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
            QStringLiteral("/org/dorvik/Standin"), QStringLiteral("org.dorvik.LogindStandin"), method);
        message.setArguments(args);
        return QDBusConnection::systemBus().call(message);
    }

    QTemporaryDir m_dir;
    QProcess m_daemon;
    QProcess m_standin;
    QString m_address;
};

} // namespace dorvik::test
