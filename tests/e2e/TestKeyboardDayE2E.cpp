// A whole day with the real dorvik binary against the real stand-in service, from the keyboard alone
// (xdotool key and type; the pointer never moves): sign in, acknowledge the tray hint, describe the
// work, pick a project and a tag, start, stop, change the end time of yesterday's entry in the editor,
// delete an entry, switch the theme and a setting, close the window to the tray and summon it with
// the global shortcut. Each step waits for the focus a screen reader hears over AT-SPI, and every
// result is checked in the service's data or the preference file.

#include "E2ESupport.h"

#include "tests/support/DevServerProcess.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace dorvik;
using test::mainWindow;
using test::readPreferences;
using test::waitFor;

namespace {

using Match = test::ProgramUnderTest::Match;
Match named(const QString& name)
{
    return test::ProgramUnderTest::named(name);
}
Match startingWith(const QString& prefix, const QString& role = {})
{
    return test::ProgramUnderTest::startingWith(prefix, role);
}
void press(const QString& key)
{
    test::pressKeys({ key });
}

} // namespace

class TestKeyboardDayE2E : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aWholeDayFromTheKeyboard()
    {
        test::DevServerProcess server;
        QVERIFY(server.isStarted());
        // The first-run hint stays: it is acknowledged from the keyboard.
        const QString config = test::writePreferences({ { QStringLiteral("dorvik.apiBaseUrl"), server.baseUrl() } });
        QVERIFY(!config.isEmpty());

        test::UserEntries entries(server.baseUrl(), QStringLiteral("ada@dorvik.test"));
        const auto entryNamed = [&](const QString& notes) { return entries.entryNamed(notes); };
        const auto runningEntry = [&] { return entries.runningView(); };
        // Seeded yesterday: "Homepage wireframes" 9:00–10:30 and "Team sync" 11:00–12:00.
        const QJsonObject wireframes = entryNamed(QStringLiteral("Homepage wireframes"));
        QCOMPARE(wireframes[QStringLiteral("duration")].toInteger(), 5400);
        QVERIFY(!entryNamed(QStringLiteral("Team sync")).isEmpty());

        // A screen reader is present before the program starts, as it would be for its user.
        test::ProgramUnderTest user({ .accessible = true });
        QVERIFY(!user.waitForWindowMapped().isEmpty());

        // Sign in.
        QVERIFY2(user.waitForFocus(named(QStringLiteral("Email")), 2 * test::waitBoundMs), user.where());
        test::typeText(QStringLiteral("ada@dorvik.test"));
        press(QStringLiteral("Tab"));
        QVERIFY2(user.waitForFocus(named(QStringLiteral("Password"))), user.where());
        test::typeText(test::DevServerProcess::seedPassword());
        press(QStringLiteral("Return"));
        // The main screen opens with the description focused.
        QVERIFY2(user.waitForFocus(named(QStringLiteral("Description")), 2 * test::waitBoundMs), user.where());

        // The tray hint stays until acknowledged: its button is in the Tab order.
        QVERIFY2(user.pressUntil(QStringLiteral("Tab"), named(QStringLiteral("Got it"))), user.where());
        press(QStringLiteral("space"));
        QVERIFY(waitFor([&] {
            return readPreferences(config)[QStringLiteral("dorvik.firstRunHintShown")].toString()
                == QStringLiteral("1");
        }));
        QVERIFY2(user.pressUntil(QStringLiteral("Tab"), named(QStringLiteral("Description"))), user.where());

        // Describe the work, pick the project "Internal" by searching, and the first tag.
        test::typeText(QStringLiteral("Write the keyboard report"));
        press(QStringLiteral("Tab"));
        QVERIFY2(user.waitForFocus(named(QStringLiteral("Select project"))), user.where());
        press(QStringLiteral("space"));
        QVERIFY2(user.waitForFocus(named(QStringLiteral("Search projects and tasks"))), user.where());
        test::typeText(QStringLiteral("internal"));
        press(QStringLiteral("Return"));
        QVERIFY2(user.waitForFocus(named(QStringLiteral("Internal"))), user.where());
        QVERIFY2(user.pressUntil(QStringLiteral("Tab"), named(QStringLiteral("Tags")), 3), user.where());
        press(QStringLiteral("space"));
        // The panel opens on the first tag.
        QVERIFY2(user.waitForFocus(startingWith({}, QStringLiteral("list item"))), user.where());
        const QString tag = user.focusName();
        press(QStringLiteral("Return"));
        press(QStringLiteral("Escape"));
        QVERIFY2(user.waitForFocus(named(QStringLiteral("Tags, 1 chosen"))), user.where());

        // Start, and stop with the same button, which keeps the focus.
        QVERIFY2(user.pressUntil(QStringLiteral("Tab"), named(QStringLiteral("Start")), 4), user.where());
        press(QStringLiteral("space"));
        QVERIFY(waitFor([&] { return !runningEntry().isEmpty(); }));
        const QJsonObject started = runningEntry();
        QCOMPARE(started[QStringLiteral("timeEntry")][QStringLiteral("notes")].toString(),
            QStringLiteral("Write the keyboard report"));
        QCOMPARE(started[QStringLiteral("projectName")].toString(), QStringLiteral("Internal"));
        QCOMPARE(started[QStringLiteral("tags")].toArray().size(), 1);
        QCOMPARE(started[QStringLiteral("tags")][0][QStringLiteral("name")].toString(), tag);
        QVERIFY2(user.waitForFocus(named(QStringLiteral("Stop"))), user.where());
        press(QStringLiteral("space"));
        QVERIFY(waitFor([&] { return runningEntry().isEmpty(); }));
        QVERIFY(waitFor([&] { return !entryNamed(QStringLiteral("Write the keyboard report")).isEmpty(); }));

        // Yesterday's entry in the editor, past the week strip to the list (to last week's when
        // yesterday was a Sunday): its end time moves from 10:30 to 11:00.
        const QDate today = QDate::currentDate();
        if (today.dayOfWeek() == Qt::Monday) {
            QVERIFY2(user.pressUntil(QStringLiteral("Tab"), named(QStringLiteral("Previous week"))), user.where());
            press(QStringLiteral("space"));
        }
        QVERIFY2(user.pressUntil(QStringLiteral("Tab"), startingWith({}, QStringLiteral("list item"))), user.where());
        QVERIFY2(user.pressUntil(QStringLiteral("Down"), startingWith(QStringLiteral("Homepage wireframes, "))),
            user.where());
        press(QStringLiteral("Return"));
        QVERIFY2(user.waitForFocus(named(QStringLiteral("Description"))), user.where());
        QVERIFY2(user.pressUntil(QStringLiteral("Tab"), named(QStringLiteral("End time"))), user.where());
        press(QStringLiteral("ctrl+a"));
        test::typeText(QStringLiteral("11:00"));
        QVERIFY2(user.pressUntil(QStringLiteral("Tab"), named(QStringLiteral("Save"))), user.where());
        press(QStringLiteral("space"));
        QVERIFY(waitFor([&] {
            return entryNamed(QStringLiteral("Homepage wireframes"))[QStringLiteral("duration")].toInteger() == 7200;
        }));
        const auto startOf = [](const QJsonObject& entry) {
            return QDateTime::fromString(entry[QStringLiteral("timeStartedAt")].toString(), Qt::ISODateWithMs);
        };
        QCOMPARE(startOf(entryNamed(QStringLiteral("Homepage wireframes"))), startOf(wireframes));

        // Delete "Team sync" with the Delete key; the confirmation opens on Cancel.
        QVERIFY2(user.waitForFocus(startingWith({}, QStringLiteral("list item"))), user.where());
        QVERIFY2(user.pressUntil(QStringLiteral("Up"), startingWith(QStringLiteral("Team sync, ")), 10), user.where());
        press(QStringLiteral("Delete"));
        QVERIFY2(user.waitForFocus(named(QStringLiteral("Cancel"))), user.where());
        press(QStringLiteral("Tab"));
        QVERIFY2(user.waitForFocus(named(QStringLiteral("Delete"))), user.where());
        press(QStringLiteral("space"));
        QVERIFY(waitFor([&] { return entryNamed(QStringLiteral("Team sync")).isEmpty(); }));

        // The theme menu: dark.
        QVERIFY2(user.waitForFocus(startingWith({}, QStringLiteral("list item"))), user.where());
        QVERIFY2(user.pressUntil(QStringLiteral("Tab"), named(QStringLiteral("Theme"))), user.where());
        press(QStringLiteral("space"));
        QVERIFY2(user.pressUntil(QStringLiteral("Down"), named(QStringLiteral("Dark")), 4), user.where());
        press(QStringLiteral("Return"));
        QVERIFY(waitFor([&] {
            return readPreferences(config)[QStringLiteral("dorvik.theme")].toString() == QStringLiteral("dark");
        }));

        // The settings menu: the long-timer reminder after two hours, through its submenu.
        QVERIFY2(user.waitForFocus(named(QStringLiteral("Theme"))), user.where());
        QVERIFY2(user.pressUntil(QStringLiteral("Tab"), named(QStringLiteral("Settings")), 3), user.where());
        press(QStringLiteral("space"));
        QVERIFY2(user.pressUntil(QStringLiteral("Down"), startingWith(QStringLiteral("Long-timer reminder")), 6),
            user.where());
        press(QStringLiteral("Right"));
        QVERIFY2(user.pressUntil(QStringLiteral("Down"), named(QStringLiteral("After 2h")), 6), user.where());
        press(QStringLiteral("Return"));
        QVERIFY(waitFor([&] {
            return readPreferences(config)[QStringLiteral("dorvik.longTimerHours")].toString() == QStringLiteral("2");
        }));

        // Close to the tray with the window's own Close button, then the global shortcut brings the
        // window back and starts a timer; pressed again, it stops it.
        QVERIFY2(user.waitForFocus(named(QStringLiteral("Settings"))), user.where());
        QVERIFY2(user.pressUntil(QStringLiteral("Tab"), named(QStringLiteral("Close"))), user.where());
        press(QStringLiteral("space"));
        QVERIFY(waitFor([&] { return mainWindow().isEmpty(); }));
        QVERIFY(user.isRunning());
        press(QStringLiteral("ctrl+shift+space"));
        QVERIFY(waitFor([&] { return !mainWindow().isEmpty(); }));
        QVERIFY(waitFor([&] { return !runningEntry().isEmpty(); }));
        press(QStringLiteral("ctrl+shift+space"));
        QVERIFY(waitFor([&] { return runningEntry().isEmpty(); }));

        QVERIFY(user.stop());
    }
};

QTEST_GUILESS_MAIN(TestKeyboardDayE2E)
#include "TestKeyboardDayE2E.moc"
