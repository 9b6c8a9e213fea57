// Google sign-in with the real dorvik binary, the real stand-in service and its stand-in Google. The
// "browser" is a script in $BROWSER that fetches the authorization address with curl and follows its
// redirect to the program's loopback listener, as a browser does once the user has chosen an account.
// The window is minimised while the browser works: signing in brings it back to the front.
#include "tests/devserver/ServiceCaller.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/ProgramUnderTest.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace dorvik;
using test::activeWindow;
using test::mainWindow;
using test::savedSession;
using test::saveScreenshot;
using test::xdotool;

namespace {

// The browser: waits until the test has minimised the window (the file `go` beside it; a minute at
// most), then goes where Google sends it.
QString writeBrowser(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("browser"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("#!/bin/sh\n"
               "i=0; while [ ! -e \"$(dirname \"$0\")/go\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
               "exec curl --silent --show-error --location --max-redirs 3 --max-time 30 --output /dev/null \"$1\"\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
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

        test::ProgramUnderTest app(
            { .environment = { { QStringLiteral("DORVIK_GOOGLE_CLIENT_ID"),
                                   QStringLiteral("123456789012-e2e.apps.googleusercontent.test") },
                  { QStringLiteral("DORVIK_GOOGLE_CLIENT_SECRET"), QStringLiteral("GOCSPX-e2e-secret") },
                  { QStringLiteral("DORVIK_GOOGLE_AUTH_URL"), server.baseUrl() + QStringLiteral("/google/auth") },
                  { QStringLiteral("DORVIK_GOOGLE_TOKEN_URL"), server.baseUrl() + QStringLiteral("/google/token") },
                  { QStringLiteral("BROWSER"), browser } },
                // No desktop environment: the opener falls back to $BROWSER.
                .unset = { QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("DESKTOP_SESSION") } });
        // "Signed out" once the restore has found nothing: the sign-in screen is up.
        QVERIFY2(app.waitForStatus(QStringLiteral("Signed out")), qPrintable(test::programStatus()));
        app.activate();
        const QString window = mainWindow();
        saveScreenshot(QStringLiteral("e2e-google-signin"));

        // By keyboard, as the form is empty: past the password field (Sign in is off) to the Google
        // button; the browser goes on once the window is minimised.
        test::pressKeys({ QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space") });
        xdotool({ QStringLiteral("windowminimize"), QStringLiteral("--sync"), window });
        QVERIFY(test::waitFor([] { return mainWindow().isEmpty(); }));
        QFile go(dir.filePath(QStringLiteral("go")));
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();

        // The session is in the keyring with the identity's address, non-ASCII letters intact.
        QVERIFY(test::waitFor(
            [] { return savedSession().contains(QStringLiteral(u"\"emailAddress\":\"jürgen@dorvik.test\"")); },
            2 * test::waitBoundMs));
        // Back from the browser, the window is in front again, the program signed in.
        QVERIFY(test::waitFor([&] { return mainWindow() == window && activeWindow() == window; }));
        QVERIFY2(app.waitForStatus(QStringLiteral("No timer running")), qPrintable(test::programStatus()));
        saveScreenshot(QStringLiteral("e2e-google-signed-in"));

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
        test::pressKeys({ QStringLiteral("ctrl+shift+space") });
        QVERIFY(test::waitFor([&] {
            return api.get(runningRoute, session)
                .result()
                .toObject()
                .value(QStringLiteral("timeEntry"))
                .toObject()
                .value(QStringLiteral("isRunning"))
                .toBool();
        }));
        QVERIFY(app.stop());
    }
};

QTEST_GUILESS_MAIN(TestGoogleSignInE2E)
#include "TestGoogleSignInE2E.moc"
