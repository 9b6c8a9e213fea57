// The real dorvik binary against the real stand-in service, driven like a person would: typing with
// xdotool, quitting from the tray icon, starting again, signing out from the settings menu. What the
// program keeps is checked in the real keyring of the test session.
#include "tests/support/DevServerProcess.h"
#include "tests/support/ProgramUnderTest.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTest>

using namespace dorvik;
using test::dorvikWindows;
using test::Geometry;
using test::savedSession;

namespace {

// The XEmbed tray icon's window.
QString trayIcon()
{
    for (const Geometry& g : dorvikWindows()) {
        if (g.width <= 64 && g.height <= 64 && g.width > 4)
            return g.id;
    }
    return {};
}

} // namespace

class TestSignInE2E : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void signInQuitFromTrayRestoreAndSignOut()
    {
        test::DevServerProcess server;
        QVERIFY(server.isStarted());
        const QString config = test::writePreferences({ { QStringLiteral("dorvik.apiBaseUrl"), server.baseUrl() } });
        QVERIFY(!config.isEmpty());
        QVERIFY(savedSession().isEmpty());

        {
            test::ProgramUnderTest app;
            app.signIn(QStringLiteral("ada@dorvik.test"));
            if (QTest::currentTestFailed())
                return;
            QVERIFY(savedSession().contains(QLatin1StringView("\"emailAddress\":\"ada@dorvik.test\"")));

            // Quit from the tray: its menu opens on the right button; "Quit Dorvik" is the last item.
            QVERIFY(test::waitFor([] { return !trayIcon().isEmpty(); }));
            const qsizetype windows = dorvikWindows().size();
            test::xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), trayIcon(), QStringLiteral("8"),
                QStringLiteral("8"), QStringLiteral("click"), QStringLiteral("3") });
            QVERIFY(test::moreWindowsThan(windows));
            test::pressKeys({ QStringLiteral("Up"), QStringLiteral("Return") });
            QVERIFY(app.waitForExit());
            QCOMPARE(app.process().exitCode(), 0);
        }
        QVERIFY(!savedSession().isEmpty());
        QVERIFY(QFile::exists(QDir(config).filePath(QStringLiteral(".window-state.json"))));

        {
            // Started again, the user lands signed in without typing, and "Sign out" in the settings
            // menu removes the saved session.
            test::ProgramUnderTest app({ .accessible = true });
            QVERIFY2(app.waitForStatus(QStringLiteral("No timer running")), qPrintable(test::programStatus()));
            app.activate();
            const qsizetype windows = dorvikWindows().size();
            QVERIFY(app.press(QStringLiteral("Settings")));
            QVERIFY(test::moreWindowsThan(windows));
            // "Sign out" is the last item that can be chosen (the version line below it cannot).
            test::pressKeys({ QStringLiteral("Up"), QStringLiteral("Return") });
            QVERIFY(test::waitFor([] { return savedSession().isEmpty(); }));
            QVERIFY(app.stop());
        }
    }
};

QTEST_GUILESS_MAIN(TestSignInE2E)
#include "TestSignInE2E.moc"
