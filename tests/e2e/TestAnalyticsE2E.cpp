// Usage analytics of the real program: the development overrides reach the stand-in capture endpoint,
// the anonymous id lives in the configuration folder, and quitting with the endpoint stalled ends
// the program within the flush limit.
#include "tests/support/DevServerProcess.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using namespace dorvik;
using test::dorvikWindows;
using test::Geometry;

namespace {

const QString standInKey = QStringLiteral("phc_DorvikStandInAnalyticsKeyForLocalUse0000000");

QString trayIcon()
{
    for (const Geometry& g : dorvikWindows()) {
        if (g.width <= 64 && g.height <= 64 && g.width > 4)
            return g.id;
    }
    return {};
}

QJsonArray recordedEvents(const test::DevServerProcess& server)
{
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(server.baseUrl() + QStringLiteral("/dev/analytics"))));
    QSignalSpy done(reply, &QNetworkReply::finished);
    done.wait(10'000);
    reply->deleteLater();
    return QJsonDocument::fromJson(reply->readAll()).array();
}

// Whether a connection to this loopback port is open (the stand-in hangs the request on it).
bool connectedTo(quint16 port)
{
    return !test::run(QStringLiteral("ss"),
        { QStringLiteral("-Htn"), QStringLiteral("state"), QStringLiteral("established"),
            QStringLiteral("( dport = :%1 )").arg(port) })
                .isEmpty();
}

// The program with the analytics overrides pointing at `analyticsHost`.
test::ProgramUnderTest::Options withAnalytics(const QString& analyticsHost)
{
    return { .environment = { { QStringLiteral("DORVIK_ANALYTICS_HOST"), analyticsHost },
                 { QStringLiteral("DORVIK_ANALYTICS_KEY"), standInKey } } };
}

// "Quit Dorvik", the last item of the tray menu; answers how long the program took to end, or a
// negative number when its menu did not open (-2) or it did not end (-1).
qint64 quitFromTray(test::ProgramUnderTest& app)
{
    if (!test::waitFor([] { return !trayIcon().isEmpty(); }))
        return -2;
    const qsizetype windows = dorvikWindows().size();
    test::xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), trayIcon(), QStringLiteral("8"),
        QStringLiteral("8"), QStringLiteral("click"), QStringLiteral("3") });
    if (!test::moreWindowsThan(windows))
        return -2; // the menu never opened
    QElapsedTimer elapsed;
    elapsed.start();
    test::pressKeys({ QStringLiteral("Up"), QStringLiteral("Return") });
    if (!app.waitForExit())
        return -1;
    return elapsed.elapsed();
}

} // namespace

class TestAnalyticsE2E : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Started signed out: "desktop_app_opened" under the anonymous id, then the reset of the signed-out
    // state leaves a new anonymous id in analytics.json.
    void overridesReachTheStandIn()
    {
        test::DevServerProcess server;
        QVERIFY(server.isStarted());
        const QString config = test::writePreferences({ { QStringLiteral("dorvik.apiBaseUrl"), server.baseUrl() } });
        QVERIFY(!config.isEmpty());
        QFile::remove(QDir(config).filePath(QStringLiteral("analytics.json")));

        test::ProgramUnderTest app(withAnalytics(server.baseUrl()));
        QVERIFY(!app.waitForWindowMapped().isEmpty());
        QVERIFY(test::waitFor([&] { return !recordedEvents(server).isEmpty(); }));
        const QJsonArray events = recordedEvents(server);
        for (const QJsonValue& e : events)
            QVERIFY(e[QLatin1String("event")].toString() != QLatin1String("$identify"));
        QCOMPARE(events[0][QLatin1String("event")].toString(), QStringLiteral("desktop_app_opened"));
        QCOMPARE(events[0][QLatin1String("properties")][QLatin1String("os")].toString(), QStringLiteral("linux"));
        QFile state(QDir(config).filePath(QStringLiteral("analytics.json")));
        QVERIFY(state.open(QIODevice::ReadOnly));
        const QString kept
            = QJsonDocument::fromJson(state.readAll()).object().value(QLatin1String("anonymousId")).toString();
        QVERIFY(!kept.isEmpty());
        QVERIFY(kept != events[0][QLatin1String("distinct_id")].toString());

        QVERIFY(quitFromTray(app) >= 0);
        QCOMPARE(app.process().exitCode(), 0);
    }

    // An endpoint that never answers: quitting still ends the program, the last flush giving up after 2 s.
    void quitWithTheEndpointStalled()
    {
        test::DevServerProcess server;
        test::DevServerProcess stalled({ QStringLiteral("--hang-route"), QStringLiteral("/batch/") });
        QVERIFY(server.isStarted() && stalled.isStarted());
        QVERIFY(!test::writePreferences({ { QStringLiteral("dorvik.apiBaseUrl"), server.baseUrl() } }).isEmpty());

        test::ProgramUnderTest app(withAnalytics(stalled.baseUrl()));
        QVERIFY(!app.waitForWindowMapped().isEmpty());
        // "desktop_app_opened" is in flight and stays there: the program holds a connection to the
        // stalled endpoint, which never answers.
        QVERIFY(test::waitFor([&] { return connectedTo(stalled.port()); }));
        const qint64 took = quitFromTray(app);
        // Well past the flush's 2 s (a sanitizer build checks for leaks on its way out), well short of
        // the request's own 60 s that a flush which did not give up would wait for.
        QVERIFY2(took >= 0 && took < 14'000, qPrintable(QString::number(took)));
        QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process().exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestAnalyticsE2E)
#include "TestAnalyticsE2E.moc"
