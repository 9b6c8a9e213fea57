// A day's work with the real dorvik binary against the real stand-in service, driven from outside
// with xdotool: sign in, describe the work, pick a project and a tag, start, stop, edit the entry from
// a click on its row and delete it from the row's menu. Every step is checked in the service's own data.
#include "E2ESupport.h"

#include "tests/support/DevServerProcess.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace dorvik;
using test::pressKeys;
using test::ProgramUnderTest;
using test::saveScreenshot;
using test::typeText;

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
        test::UserEntries entries(server.baseUrl(), QStringLiteral("ada@dorvik.test"));

        ProgramUnderTest app({ .accessible = true });
        app.signIn(QStringLiteral("ada@dorvik.test"));
        if (QTest::currentTestFailed())
            return;
        // The main screen opens with the description box focused.
        QVERIFY2(app.waitForFocus(ProgramUnderTest::named(QStringLiteral("Description"))), app.where());
        saveScreenshot(QStringLiteral("e2e-main-signed-in"));

        // Describe the work, pick the project "Internal" and the first tag, start.
        typeText(QStringLiteral("Write the e2e report"));
        pressKeys({ QStringLiteral("Tab") });
        QVERIFY2(app.waitForFocus(ProgramUnderTest::named(QStringLiteral("Select project"))), app.where());
        pressKeys({ QStringLiteral("space") });
        QVERIFY2(app.waitForFocus(ProgramUnderTest::named(QStringLiteral("Search projects and tasks"))), app.where());
        typeText(QStringLiteral("internal"));
        pressKeys({ QStringLiteral("Down"), QStringLiteral("Return") });
        QVERIFY2(app.waitForFocus(ProgramUnderTest::named(QStringLiteral("Internal"))), app.where());
        // Past the project's clear control to the tags.
        QVERIFY2(
            app.pressUntil(QStringLiteral("Tab"), ProgramUnderTest::named(QStringLiteral("Tags")), 3), app.where());
        pressKeys({ QStringLiteral("space") });
        QVERIFY2(app.waitForFocus(ProgramUnderTest::startingWith({}, QStringLiteral("list item"))), app.where());
        saveScreenshot(QStringLiteral("e2e-tags"));
        pressKeys({ QStringLiteral("Down"), QStringLiteral("Return"), QStringLiteral("Escape") });
        QVERIFY2(app.waitForFocus(ProgramUnderTest::named(QStringLiteral("Tags, 1 chosen"))), app.where());
        saveScreenshot(QStringLiteral("e2e-composed"));
        QVERIFY2(
            app.pressUntil(QStringLiteral("Tab"), ProgramUnderTest::named(QStringLiteral("Start")), 4), app.where());
        pressKeys({ QStringLiteral("space") });
        QVERIFY(test::waitFor([&] { return entries.runningId() > 0; }));
        const QJsonObject started = entries.runningView();
        QCOMPARE(started[QStringLiteral("timeEntry")][QStringLiteral("notes")].toString(),
            QStringLiteral("Write the e2e report"));
        QCOMPARE(started[QStringLiteral("projectName")].toString(), QStringLiteral("Internal"));
        QCOMPARE(started[QStringLiteral("tags")].toArray().size(), 1);
        saveScreenshot(QStringLiteral("e2e-running"));

        // Stop with the same button, which keeps the focus.
        QVERIFY2(app.waitForFocus(ProgramUnderTest::named(QStringLiteral("Stop"))), app.where());
        pressKeys({ QStringLiteral("space") });
        QVERIFY(test::waitFor([&] { return entries.runningId() == 0; }));
        QVERIFY(test::waitFor([&] { return !entries.entryNamed(QStringLiteral("Write the e2e report")).isEmpty(); }));

        // The entry heads today's group: a click on its row opens the editor with the description focused.
        const test::AtSpiObject row
            = app.waitForControlStartingWith(QStringLiteral("Write the e2e report, "), QStringLiteral("list item"));
        saveScreenshot(QStringLiteral("e2e-stopped"));
        QVERIFY(app.click(row));
        QVERIFY(!app.waitForActiveWindow(QStringLiteral("Edit entry")).isEmpty());
        QVERIFY2(app.waitForFocus(ProgramUnderTest::named(QStringLiteral("Description"))), app.where());
        saveScreenshot(QStringLiteral("e2e-editor"));
        pressKeys({ QStringLiteral("ctrl+a") });
        typeText(QStringLiteral("Wrote the e2e report"));
        // Backwards past Save and Cancel to the duration.
        QVERIFY2(app.pressUntil(QStringLiteral("shift+Tab"), ProgramUnderTest::named(QStringLiteral("Duration")), 4),
            app.where());
        pressKeys({ QStringLiteral("ctrl+a") });
        typeText(QStringLiteral("0:45"));
        QVERIFY2(
            app.pressUntil(QStringLiteral("Tab"), ProgramUnderTest::named(QStringLiteral("Save")), 3), app.where());
        saveScreenshot(QStringLiteral("e2e-editor-filled"));
        pressKeys({ QStringLiteral("space") });
        QVERIFY(test::waitFor([&] { return !entries.entryNamed(QStringLiteral("Wrote the e2e report")).isEmpty(); }));
        const QJsonObject edited = entries.entryNamed(QStringLiteral("Wrote the e2e report"));
        QCOMPARE(edited[QStringLiteral("duration")].toInteger(), 2700);
        QVERIFY(edited[QStringLiteral("id")].toInteger() > 0);

        // Delete from the row's menu; the confirmation opens on Cancel, so Tab moves to Delete.
        const test::AtSpiObject editedRow
            = app.waitForControlStartingWith(QStringLiteral("Wrote the e2e report, "), QStringLiteral("list item"));
        const qsizetype windows = test::dorvikWindows().size();
        QVERIFY(app.click(editedRow, 3));
        QVERIFY(test::moreWindowsThan(windows));
        QVERIFY2(app.pressUntil(QStringLiteral("Down"), ProgramUnderTest::named(QStringLiteral("Delete entry")), 4),
            app.where());
        pressKeys({ QStringLiteral("Return") });
        QVERIFY(!app.waitForActiveWindow(QStringLiteral("Delete this entry?")).isEmpty());
        QVERIFY2(app.waitForFocus(ProgramUnderTest::named(QStringLiteral("Cancel"))), app.where());
        saveScreenshot(QStringLiteral("e2e-delete"));
        pressKeys({ QStringLiteral("Tab") });
        QVERIFY2(app.waitForFocus(ProgramUnderTest::named(QStringLiteral("Delete"))), app.where());
        pressKeys({ QStringLiteral("space") });
        QVERIFY(test::waitFor([&] { return entries.entryNamed(QStringLiteral("Wrote the e2e report")).isEmpty(); }));

        QVERIFY(app.stop());
    }
};

QTEST_GUILESS_MAIN(TestTrackingE2E)
#include "TestTrackingE2E.moc"
