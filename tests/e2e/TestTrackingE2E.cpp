// A day's work with the real dorvik binary against the real stand-in service, driven from outside
// with xdotool: sign in, describe the work, pick a project and a tag, start, stop, edit the entry from
// the list and delete it. Every step is checked in the service's own data.
#include "E2ESupport.h"

#include "tests/devserver/ServiceCaller.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

using namespace dorvik;
using test::mainWindow;
using test::run;
using test::xdotool;

namespace {

const QString entriesRoute = QStringLiteral("/api/services/app/TimeEntries/");

void keys(const QStringList& names)
{
    QStringList args { QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80") };
    xdotool(args + names);
    QTest::qWait(300);
}
void type(const QString& text)
{
    xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text });
    QTest::qWait(300);
}

void screenshot(const QString& name)
{
    run(QStringLiteral("import"), { QStringLiteral("-window"), QStringLiteral("root"), test::screenshotPath(name) });
}

} // namespace

class TestTrackingE2E : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void trackEditAndDeleteAnEntry()
    {
        test::DevServerProcess server;
        QVERIFY(server.isStarted());
        QVERIFY(!test::writePreferences({ { QStringLiteral("dorvik.apiBaseUrl"), server.baseUrl() },
                                            { QStringLiteral("dorvik.firstRunHintShown"), QStringLiteral("1") } })
                     .isEmpty());

        test::ServiceCaller api(server.baseUrl());
        const test::ServiceCaller::Session ada = api.signIn(QStringLiteral("ada@dorvik.test"));
        const auto running = [&] {
            return api.get(entriesRoute + QStringLiteral("GetRunningEntryForUser?UserId=%1").arg(ada.userId), ada)
                .result()
                .toObject();
        };
        const auto findEntry = [&](const QString& notes) {
            const QJsonArray all
                = api.get(entriesRoute + QStringLiteral("GetAllForUser?UserId=%1").arg(ada.userId), ada)
                      .result()
                      .toArray();
            for (const QJsonValue& v : all) {
                if (v[QStringLiteral("timeEntry")][QStringLiteral("notes")].toString() == notes)
                    return v.toObject();
            }
            return QJsonObject();
        };

        QProcess app;
        app.setProgram(QDir(test::buildDir()).filePath(QStringLiteral("app/dorvik")));
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start();
        QTRY_VERIFY_WITH_TIMEOUT(!mainWindow().isEmpty(), 20'000);
        xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), mainWindow() });
        QTest::qWait(500);
        type(QStringLiteral("ada@dorvik.test"));
        keys({ QStringLiteral("Tab") });
        type(test::DevServerProcess::seedPassword());
        keys({ QStringLiteral("Return") });
        // Signed in once the session is saved; the main screen then opens with the description box focused.
        QTRY_VERIFY_WITH_TIMEOUT(
            test::savedSession().contains(QLatin1StringView("\"emailAddress\":\"ada@dorvik.test\"")), 20'000);
        QTest::qWait(1000);
        screenshot(QStringLiteral("e2e-main-signed-in"));

        // Describe the work, pick the project "Internal" and the first tag, start.
        type(QStringLiteral("Write the e2e report"));
        keys({ QStringLiteral("Tab"), QStringLiteral("space") });
        type(QStringLiteral("internal"));
        keys({ QStringLiteral("Down"), QStringLiteral("Return") });
        // Past the project's clear control to the tags.
        keys({ QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space") });
        screenshot(QStringLiteral("e2e-tags"));
        keys({ QStringLiteral("Down"), QStringLiteral("Return"), QStringLiteral("Escape") });
        screenshot(QStringLiteral("e2e-composed"));
        keys({ QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space") });
        QTRY_VERIFY_WITH_TIMEOUT(running()[QStringLiteral("timeEntry")][QStringLiteral("isRunning")].toBool(), 10'000);
        const QJsonObject started = running();
        QCOMPARE(started[QStringLiteral("timeEntry")][QStringLiteral("notes")].toString(),
            QStringLiteral("Write the e2e report"));
        QCOMPARE(started[QStringLiteral("projectName")].toString(), QStringLiteral("Internal"));
        QCOMPARE(started[QStringLiteral("tags")].toArray().size(), 1);
        screenshot(QStringLiteral("e2e-running"));

        // Stop with the same button, which keeps the focus.
        QTest::qWait(1500);
        keys({ QStringLiteral("space") });
        QTRY_VERIFY_WITH_TIMEOUT(running()[QStringLiteral("timeEntry")].toObject().isEmpty()
                || !running()[QStringLiteral("timeEntry")][QStringLiteral("isRunning")].toBool(),
            10'000);
        QTRY_VERIFY_WITH_TIMEOUT(!findEntry(QStringLiteral("Write the e2e report")).isEmpty(), 10'000);
        QTest::qWait(1000);
        screenshot(QStringLiteral("e2e-stopped"));

        // The entry heads today's group: a click opens the editor with the description focused.
        const int rowY = 365;
        xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), mainWindow(), QStringLiteral("150"),
            QString::number(rowY), QStringLiteral("click"), QStringLiteral("1") });
        QTest::qWait(1000);
        screenshot(QStringLiteral("e2e-editor"));
        keys({ QStringLiteral("ctrl+a") });
        type(QStringLiteral("Wrote the e2e report"));
        // Backwards past Save and Cancel to the duration.
        keys({ QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab") });
        keys({ QStringLiteral("ctrl+a") });
        type(QStringLiteral("0:45"));
        keys({ QStringLiteral("Tab"), QStringLiteral("Tab") });
        screenshot(QStringLiteral("e2e-editor-filled"));
        keys({ QStringLiteral("space") });
        QTRY_VERIFY_WITH_TIMEOUT(!findEntry(QStringLiteral("Wrote the e2e report")).isEmpty(), 10'000);
        QCOMPARE(
            findEntry(QStringLiteral("Wrote the e2e report"))[QStringLiteral("timeEntry")][QStringLiteral("duration")]
                .toInteger(),
            2700);
        const qint64 id
            = findEntry(QStringLiteral("Wrote the e2e report"))[QStringLiteral("timeEntry")][QStringLiteral("id")]
                  .toInteger();

        // Delete with the row's bin, which the pointer over the row brings up; the confirmation opens
        // on Cancel, so Tab moves to Delete.
        QTest::qWait(800);
        xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), mainWindow(), QStringLiteral("200"),
            QString::number(rowY) });
        QTest::qWait(300);
        xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), mainWindow(), QStringLiteral("357"),
            QString::number(rowY), QStringLiteral("click"), QStringLiteral("1") });
        QTest::qWait(800);
        screenshot(QStringLiteral("e2e-delete"));
        keys({ QStringLiteral("Tab"), QStringLiteral("space") });
        QTRY_VERIFY_WITH_TIMEOUT(findEntry(QStringLiteral("Wrote the e2e report")).isEmpty(), 10'000);
        QVERIFY(id > 0);

        app.terminate();
        QVERIFY(app.waitForFinished(10'000));
    }
};

QTEST_GUILESS_MAIN(TestTrackingE2E)
#include "TestTrackingE2E.moc"
