/*
 * Runs the development server as a child of the test process and reaches its /dev routes over
 * HTTP. The constructor starts it on port 0 with the demo seed and the given database, takes the
 * base URL from the first stdout line, and keeps whatever else has already arrived as the start
 * output. Failures go through QTest::qFail and leave the base URL empty. The route helpers block
 * in a nested event loop until the reply ends. stop and kill end the process, and the destructor
 * kills one that still runs.
 */
#include "tests/support/DevServerProcess.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QUrl>

#include <csignal>
#include <memory>
#include <sys/prctl.h>

namespace dorvik::test {

QString DevServerProcess::executable()
{
    return QStringLiteral(DORVIK_DEVSERVER_PATH);
}

DevServerProcess::DevServerProcess(const QStringList& extraArguments, const QString& database)
{
    m_process.setReadChannel(QProcess::StandardOutput);
    // The server's stderr goes straight to the test's own stderr, so only stdout is buffered and
    // read here.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A test that crashes takes its server with it, instead of leaving it to hold the output pipe.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.start(executable(),
        QStringList { QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--seed"), QStringLiteral("demo"),
            QStringLiteral("--db"), database }
            + extraArguments);
    if (!m_process.waitForStarted(10'000)) {
        QTest::qFail("dorvik-devserver did not start", __FILE__, __LINE__);
        return;
    }
    const QDeadlineTimer deadline(30'000);
    // Polls in 100 ms steps and stops as soon as the process is no longer running, so a server
    // that dies at start fails at once instead of after 30 s.
    while (!m_process.canReadLine() && !deadline.hasExpired() && m_process.state() == QProcess::Running)
        m_process.waitForReadyRead(100);
    if (!m_process.canReadLine()) {
        QTest::qFail("dorvik-devserver printed no base URL", __FILE__, __LINE__);
        return;
    }
    m_baseUrl = QString::fromUtf8(m_process.readLine()).trimmed();
    // Waits 200 ms more so that lines printed just after the URL also land in output().
    m_process.waitForReadyRead(200);
    m_output = m_process.readAll();
}

DevServerProcess::~DevServerProcess()
{
    if (m_process.state() != QProcess::NotRunning)
        kill();
}

quint16 DevServerProcess::port() const
{
    return static_cast<quint16>(QUrl(m_baseUrl).port());
}

namespace {

// POSTs to one of the stand-in's /dev routes and waits for the answer; true when it succeeded.
bool postDevRoute(const QString& url)
{
    QNetworkAccessManager network;
    QNetworkRequest request { QUrl(url) };
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    request.setTransferTimeout(30'000);
    // The reply is owned here and is deleted when the function returns.
    std::unique_ptr<QNetworkReply> reply(network.post(request, QByteArray("{}")));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished will not emit finished again, so the loop only runs while
    // it is pending.
    if (!reply->isFinished())
        loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A connection error or transfer timeout leaves no status attribute; toInt reads that as 0,
    // which counts as failure.
    return status >= 200 && status < 300;
}

} // namespace

bool DevServerProcess::advanceTokenClock(qint64 seconds)
{
    return postDevRoute(m_baseUrl + QStringLiteral("/dev/clock?advance=%1").arg(seconds));
}

bool DevServerProcess::changeFaults(const QString& baseUrl, const QString& query)
{
    return postDevRoute(baseUrl + QStringLiteral("/dev/faults?") + query);
}

bool DevServerProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return false;
    m_process.terminate();
    // A server that needs more than 20 s to end is killed, and that also counts as not ending
    // cleanly.
    if (!m_process.waitForFinished(20'000)) {
        kill();
        return false;
    }
    // A crash or a non-zero exit code gives false, so a caller can tell a clean shutdown from any
    // other end.
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

void DevServerProcess::kill()
{
    m_process.kill();
    m_process.waitForFinished(10'000);
}

} // namespace dorvik::test
