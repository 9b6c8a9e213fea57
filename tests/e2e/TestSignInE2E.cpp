// The real dorvik binary against the real stand-in service, driven like a person would: typing with
// xdotool, quitting from the tray icon, starting again, signing out from the settings menu. What the
// program keeps is checked in the real keyring of the test session.
#include "E2ESupport.h"

#include "tests/support/DevServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

using namespace dorvik;
using test::dorvikWindows;
using test::Geometry;
using test::mainWindow;
using test::run;
using test::savedSession;
using test::xdotool;

namespace {

QString trayIcon()
{
    for (const Geometry& g : dorvikWindows()) {
        if (g.width <= 64 && g.height <= 64 && g.width > 4)
            return g.id;
    }
    return {};
}

class App {
public:
    App()
    {
        m_process.setProgram(QDir(test::buildDir()).filePath(QStringLiteral("app/dorvik")));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
    }
    ~App()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5'000);
        }
    }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
};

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
            App app;
            QTRY_VERIFY_WITH_TIMEOUT(!mainWindow().isEmpty(), 20'000);
            QTRY_VERIFY_WITH_TIMEOUT(!trayIcon().isEmpty(), 20'000);
            const QString window = mainWindow();
            xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), window });
            QTest::qWait(500); // the sign-in screen appears once the restore has found nothing
            xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"),
                QStringLiteral("ada@dorvik.test") });
            xdotool({ QStringLiteral("key"), QStringLiteral("Tab") });
            xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"),
                test::DevServerProcess::seedPassword() });
            xdotool({ QStringLiteral("key"), QStringLiteral("Return") });
            QTRY_VERIFY_WITH_TIMEOUT(
                savedSession().contains(QLatin1StringView("\"emailAddress\":\"ada@dorvik.test\"")), 20'000);

            // Quit from the tray: its menu opens on the right button; "Quit Dorvik" is the last item.
            const qsizetype windows = dorvikWindows().size();
            xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), trayIcon(), QStringLiteral("8"),
                QStringLiteral("8"), QStringLiteral("click"), QStringLiteral("3") });
            QVERIFY(test::moreWindowsThan(windows));
            xdotool({ QStringLiteral("key"), QStringLiteral("Up"), QStringLiteral("Return") });
            QVERIFY(app.process().waitForFinished(15'000));
            QCOMPARE(app.process().exitStatus(), QProcess::NormalExit);
            QCOMPARE(app.process().exitCode(), 0);
        }
        QVERIFY(!savedSession().isEmpty());
        QVERIFY(QFile::exists(QDir(config).filePath(QStringLiteral(".window-state.json"))));

        {
            // Started again, the user lands signed in without typing: the settings button is there,
            // and "Sign out" in its menu removes the saved session.
            App app;
            QTRY_VERIFY_WITH_TIMEOUT(!mainWindow().isEmpty(), 20'000);
            const QString window = mainWindow();
            xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), window });
            QTest::qWait(1000);
            const int width = run(QStringLiteral("xwininfo"), { QStringLiteral("-id"), window })
                                  .section(QStringLiteral("Width: "), 1)
                                  .section(QLatin1Char('\n'), 0, 0)
                                  .toInt();
            const qsizetype windows = dorvikWindows().size();
            xdotool(
                { QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(width - 2 * 46 - 18),
                    QStringLiteral("22"), QStringLiteral("click"), QStringLiteral("1") });
            QVERIFY(test::moreWindowsThan(windows));
            // "Sign out" is the last item that can be chosen (the version line below it cannot).
            xdotool({ QStringLiteral("key"), QStringLiteral("Up"), QStringLiteral("Return") });
            QTRY_VERIFY_WITH_TIMEOUT(savedSession().isEmpty(), 15'000);
            app.process().terminate();
            app.process().waitForFinished(10'000);
        }
    }
};

QTEST_GUILESS_MAIN(TestSignInE2E)
#include "TestSignInE2E.moc"
