/*
 * Starts the development server from the build tree on port 0 with an in-memory database and the
 * demo seed, then blocks until its first stdout line gives the base URL or the deadline passes. An
 * empty base URL is how isRunning reports a failed start. stop, also run by the destructor, ends
 * the process with SIGTERM and falls back to SIGKILL.
 */
#include "tests/support/DevServer.h"

#include "tests/support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>

namespace dorvik::test {

DevServer::DevServer(QStringList extraArgs)
{
    const QString program = QDir(buildDir()).filePath(QStringLiteral("devserver/dorvik-devserver"));
    m_process.setProgram(program);
    m_process.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--db"),
                               QStringLiteral(":memory:"), QStringLiteral("--seed"), QStringLiteral("demo")}
        + extraArgs);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start();
    if (!m_process.waitForStarted(10'000)) {
        qWarning("devserver did not start: %s", qPrintable(m_process.errorString()));
        return;
    }
    QDeadlineTimer deadline(15'000);
    // The 15 s deadline covers every wait together; each wait gets what is left, floored at 1 ms,
    // because a remaining time of -1 would make waitForReadyRead wait with no limit.
    while (!m_process.canReadLine() && !deadline.hasExpired()) {
        if (!m_process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))))
            break;
    }
    const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
    if (line.startsWith(QLatin1StringView("http://")))
        m_baseUrl = line;
    else
        qWarning("devserver printed no base URL: %s", qPrintable(line));
}

DevServer::~DevServer() { stop(); }

// Reading consumes the buffered stderr, so a second call returns only what arrived after the
// first.
QString DevServer::output() const { return QString::fromUtf8(const_cast<QProcess&>(m_process).readAllStandardError()); }

void DevServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5'000)) {
        m_process.kill();
        m_process.waitForFinished(5'000);
    }
}

} // namespace dorvik::test
