// Google sign-in with the real dorvik binary, the real stand-in service and its stand-in Google. The
// "browser" is a script in $BROWSER that fetches the authorization address with curl and follows its
// redirect to the program's loopback listener, as a browser does once the user has chosen an account.
// The window is minimised while the browser works: signing in brings it back to the front.
#include "E2ESupport.h"

#include "tests/devserver/ServiceCaller.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace dorvik;
using test::mainWindow;
using test::run;
using test::savedSession;
using test::xdotool;

namespace {

// The browser: waits a moment (the test minimises the window meanwhile), then goes where Google sends it.
QString writeBrowser(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("browser"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("#!/bin/sh\n"
               "sleep 2\n"
               "exec curl --silent --show-error --location --max-redirs 3 --max-time 30 --output /dev/null \"$1\"\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

void screenshot(const QString& name)
{
    run(QStringLiteral("import"), { QStringLiteral("-window"), QStringLiteral("root"), test::screenshotPath(name) });
}

} // namespace

class TestGoogleSignInE2E : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void continueWithGoogleSignsIn()
    {
        test::DevServerProcess server;
        QVERIFY(server.isStarted());
        QVERIFY(!test::writePreferences({ { QStringLiteral("dorvik.apiBaseUrl"), server.baseUrl() },
                                            { QStringLiteral("dorvik.firstRunHintShown"), QStringLiteral("1") } })
                     .isEmpty());
        QVERIFY(savedSession().isEmpty());
        QTemporaryDir dir;
        const QString browser = writeBrowser(dir);
        QVERIFY(!browser.isEmpty());

        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(
            QStringLiteral("DORVIK_GOOGLE_CLIENT_ID"), QStringLiteral("123456789012-e2e.apps.googleusercontent.test"));
        env.insert(QStringLiteral("DORVIK_GOOGLE_CLIENT_SECRET"), QStringLiteral("GOCSPX-e2e-secret"));
        env.insert(QStringLiteral("DORVIK_GOOGLE_AUTH_URL"), server.baseUrl() + QStringLiteral("/google/auth"));
        env.insert(QStringLiteral("DORVIK_GOOGLE_TOKEN_URL"), server.baseUrl() + QStringLiteral("/google/token"));
        env.insert(QStringLiteral("BROWSER"), browser);
        // No desktop environment: the opener falls back to $BROWSER.
        env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        env.remove(QStringLiteral("DESKTOP_SESSION"));
        app.setProcessEnvironment(env);
        app.setProgram(QDir(test::buildDir()).filePath(QStringLiteral("app/dorvik")));
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start();
        QTRY_VERIFY_WITH_TIMEOUT(!mainWindow().isEmpty(), 20'000);
        const QString window = mainWindow();
        xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), window });
        QTest::qWait(800); // the sign-in screen appears once the restore has found nothing
        screenshot(QStringLiteral("e2e-google-signin"));

        // By keyboard, as the form is empty: past the password field (Sign in is off) to the Google button.
        xdotool({ QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("120"), QStringLiteral("Tab"),
            QStringLiteral("Tab"), QStringLiteral("space") });
        QTest::qWait(300);
        xdotool({ QStringLiteral("windowminimize"), QStringLiteral("--sync"), window });
        QTRY_VERIFY_WITH_TIMEOUT(mainWindow().isEmpty(), 5'000);

        // The session is in the keyring with the identity's address, non-ASCII letters intact.
        QTRY_VERIFY_WITH_TIMEOUT(
            savedSession().contains(QStringLiteral(u"\"emailAddress\":\"jürgen@dorvik.test\"")), 40'000);
        // Back from the browser, the window is in front again.
        QTRY_COMPARE_WITH_TIMEOUT(mainWindow(), window, 10'000);
        QTRY_COMPARE_WITH_TIMEOUT(
            run(QStringLiteral("xdotool"), { QStringLiteral("getactivewindow") }), window, 10'000);
        QTest::qWait(1500);
        screenshot(QStringLiteral("e2e-google-signed-in"));

        // The main screen is up: its timer starts from the global shortcut, as jürgen.
        const QJsonObject saved = QJsonDocument::fromJson(savedSession().toUtf8()).object();
        test::ServiceCaller api(server.baseUrl());
        test::ServiceCaller::Session session;
        session.accessToken = saved.value(QStringLiteral("accessToken")).toString();
        session.userId = saved.value(QStringLiteral("userId")).toInteger();
        session.tenantId = saved.value(QStringLiteral("tenantId"));
        QVERIFY(session.userId > 0);
        const QString runningRoute
            = QStringLiteral("/api/services/app/TimeEntries/GetRunningEntryForUser?UserId=%1").arg(session.userId);
        QCOMPARE(api.get(runningRoute, session).status, 200);
        xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+shift+space") });
        QTRY_VERIFY_WITH_TIMEOUT(api.get(runningRoute, session)
                                     .result()
                                     .toObject()
                                     .value(QStringLiteral("timeEntry"))
                                     .toObject()
                                     .value(QStringLiteral("isRunning"))
                                     .toBool(),
            15'000);

        app.terminate();
        app.waitForFinished(10'000);
    }
};

QTEST_GUILESS_MAIN(TestGoogleSignInE2E)
#include "TestGoogleSignInE2E.moc"
