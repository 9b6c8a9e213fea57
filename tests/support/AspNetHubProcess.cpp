/*
 * Runs the reference hub under the dotnet command as a child process, learns its base URL from the
 * first line it prints on standard output, and reaches its test routes over HTTP through a helper
 * that waits for each reply. The constructor must succeed before port, post or state mean
 * anything, since all of them build on the stored base URL; a failure goes through QTest::qFail
 * and leaves that URL empty. The destructor kills whatever still runs, while stop first asks for a
 * clean exit.
 */
#include "tests/support/AspNetHubProcess.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

#include <memory>

namespace dorvik::test {

namespace {

// Waits for a reply of the hub's own routes; these answer at once.
QByteArray finish(QNetworkReply* reply, int& status)
{
    // Schedules the reply's deletion whichever way the function leaves.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply, [](QNetworkReply* r) { r->deleteLater(); });
    if (!reply->isFinished()) {
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // After ten seconds with no finished signal the reply is aborted; unless headers had
        // already arrived, the status attribute is then unset and toInt gives 0.
        if (!finished.wait(10'000))
            reply->abort();
    }
    status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return reply->readAll();
}

QString dotnet()
{
    return QStandardPaths::findExecutable(QStringLiteral("dotnet"));
}

} // namespace

QString AspNetHubProcess::unavailableReason()
{
    if (dotnet().isEmpty())
        return QStringLiteral("the dotnet command is not installed, so the reference ASP.NET Core hub cannot run");
    return {};
}

QString AspNetHubProcess::assemblyPath()
{
    // The path is fixed when this file is compiled, from the DORVIK_ASPNET_HUB_ASSEMBLY
    // definition.
    return QStringLiteral(DORVIK_ASPNET_HUB_ASSEMBLY);
}

AspNetHubProcess::AspNetHubProcess(const QStringList& arguments)
{
    if (!QFileInfo::exists(assemblyPath())) {
        QTest::qFail(
            qPrintable(QStringLiteral("the reference hub is not built at %1: run scripts/setup").arg(assemblyPath())),
            __FILE__, __LINE__);
        return;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DOTNET_CLI_TELEMETRY_OPTOUT"), QStringLiteral("1"));
    environment.insert(QStringLiteral("DOTNET_NOLOGO"), QStringLiteral("1"));
    environment.insert(QStringLiteral("DOTNET_SKIP_FIRST_TIME_EXPERIENCE"), QStringLiteral("1"));
    m_process.setProcessEnvironment(environment);
    m_process.setReadChannel(QProcess::StandardOutput);
    // Only standard output is read, for the address line; the hub's standard error goes straight
    // to the test process's own standard error.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(dotnet(), QStringList { assemblyPath() } + arguments);
    if (!m_process.waitForStarted(10'000)) {
        QTest::qFail("the reference hub did not start", __FILE__, __LINE__);
        return;
    }
    const QDeadlineTimer deadline(30'000);
    // Polls in 100 ms steps for up to 30 s, and stops early if the hub exits; canReadLine waits
    // for a newline, so a partly printed address is never taken.
    while (!m_process.canReadLine() && !deadline.hasExpired() && m_process.state() == QProcess::Running)
        m_process.waitForReadyRead(100);
    if (!m_process.canReadLine()) {
        QTest::qFail("the reference hub printed no address", __FILE__, __LINE__);
        return;
    }
    // Trimmed so the line break does not end up inside the URLs that post and state build.
    m_baseUrl = QString::fromUtf8(m_process.readLine()).trimmed();
}

AspNetHubProcess::~AspNetHubProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10'000);
    }
}

quint16 AspNetHubProcess::port() const
{
    return static_cast<quint16>(QUrl(m_baseUrl).port());
}

bool AspNetHubProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return false;
    m_process.terminate();
    // Gives the hub 20 s to end after the terminate request; past that it is killed and reported
    // as unclean.
    if (!m_process.waitForFinished(20'000)) {
        m_process.kill();
        m_process.waitForFinished(10'000);
        return false;
    }
    // True only for a normal exit with code 0; a crash or a nonzero code gives false.
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

int AspNetHubProcess::post(const QString& pathAndQuery, const QByteArray& json)
{
    QNetworkRequest request(QUrl(m_baseUrl + pathAndQuery));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    int status = 0;
    // The body is discarded; only the status is returned.
    finish(m_network.post(request, json), status);
    return status;
}

QJsonObject AspNetHubProcess::state()
{
    int status = 0;
    const QByteArray body
        = finish(m_network.get(QNetworkRequest(QUrl(m_baseUrl + QStringLiteral("/test/state")))), status);
    // Any status other than 200, including 0 for no answer, gives an empty object, and so does a
    // body that is not a JSON object.
    return status == 200 ? QJsonDocument::fromJson(body).object() : QJsonObject();
}

} // namespace dorvik::test
