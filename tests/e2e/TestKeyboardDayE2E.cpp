// A whole day with the real dorvik binary against the real stand-in service, from the keyboard alone
// (xdotool key and type; the pointer never moves): sign in, acknowledge the tray hint, describe the
// work, pick a project and a tag, start, stop, change the end time of yesterday's entry in the editor,
// delete an entry, switch the theme and a setting, close the window to the tray and summon it with
// the global shortcut. Each step waits for the focus a screen reader hears over AT-SPI, and every
// result is checked in the service's data or the preference file.

#include "E2ESupport.h"

#include "tests/devserver/ServiceCaller.h"
#include "tests/support/AtSpiReader.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <functional>

using namespace dorvik;
using test::AtSpiObject;
using test::mainWindow;
using test::xdotool;

namespace {

const QString entriesRoute = QStringLiteral("/api/services/app/TimeEntries/");

// A keyboard and the ears of a screen reader.
class KeyboardUser {
public:
    using Match = std::function<bool(const QString& name, const QString& role)>;

    explicit KeyboardUser(test::AtSpiReader& reader)
        : m_reader(reader)
    {
    }

    void press(const QString& keys)
    {
        xdotool({ QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40"), keys });
    }
    void type(const QString& text)
    {
        xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), text });
    }

    QString focusName() { return m_reader.focused().isValid() ? m_reader.name(m_reader.focused()) : QString(); }
    QString focusRole() { return m_reader.focused().isValid() ? m_reader.roleName(m_reader.focused()) : QString(); }
    bool focusIs(const Match& match) { return match(focusName(), focusRole()); }

    // Waits until the focus is on what `match` accepts.
    bool waitFor(const Match& match, int timeoutMs = 15'000)
    {
        return QTest::qWaitFor([&] { return focusIs(match); }, timeoutMs);
    }
    // Presses `key` until the focus is on what `match` accepts, at most `presses` times; each press
    // waits for the focus to move on.
    bool pressUntil(const QString& key, const Match& match, int presses = 40)
    {
        for (int i = 0; i < presses; ++i) {
            if (focusIs(match))
                return true;
            const AtSpiObject before = m_reader.focused();
            const QString beforeName = focusName();
            press(key);
            // A key that moves inside a control (the sections of a date) leaves the focus where it is.
            (void)QTest::qWaitFor([&] { return m_reader.focused() != before || focusName() != beforeName; }, 3000);
        }
        return focusIs(match);
    }
    // What has the focus, for failure messages.
    QByteArray where() { return (focusRole() + QStringLiteral(" \"") + focusName() + u'"').toUtf8(); }

private:
    test::AtSpiReader& m_reader;
};

KeyboardUser::Match named(const QString& name)
{
    return [name](const QString& n, const QString&) { return n == name; };
}
KeyboardUser::Match startingWith(const QString& prefix, const QString& role = {})
{
    return [prefix, role](
               const QString& n, const QString& r) { return n.startsWith(prefix) && (role.isEmpty() || r == role); };
}

QJsonObject preferences(const QString& configDir)
{
    QFile file(QDir(configDir).filePath(QStringLiteral("preferences.json")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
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

        test::ServiceCaller api(server.baseUrl());
        const test::ServiceCaller::Session ada = api.signIn(QStringLiteral("ada@dorvik.test"));
        const auto allEntries = [&] {
            return api.get(entriesRoute + QStringLiteral("GetAllForUser?UserId=%1").arg(ada.userId), ada)
                .result()
                .toArray();
        };
        const auto entryNamed = [&](const QString& notes) {
            for (const QJsonValue& v : allEntries()) {
                if (v[QStringLiteral("timeEntry")][QStringLiteral("notes")].toString() == notes)
                    return v[QStringLiteral("timeEntry")].toObject();
            }
            return QJsonObject();
        };
        const auto runningEntry = [&] {
            const QJsonObject view
                = api.get(entriesRoute + QStringLiteral("GetRunningEntryForUser?UserId=%1").arg(ada.userId), ada)
                      .result()
                      .toObject();
            const QJsonObject entry = view[QStringLiteral("timeEntry")].toObject();
            return entry[QStringLiteral("isRunning")].toBool() ? view : QJsonObject();
        };
        // Seeded yesterday: "Homepage wireframes" 9:00–10:30 and "Team sync" 11:00–12:00.
        const QJsonObject wireframes = entryNamed(QStringLiteral("Homepage wireframes"));
        QCOMPARE(wireframes[QStringLiteral("duration")].toInteger(), 5400);
        QVERIFY(!entryNamed(QStringLiteral("Team sync")).isEmpty());

        // A screen reader is present before the program starts, as it would be for its user.
        test::AtSpiReader reader;
        QVERIFY(reader.isConnected());
        QVERIFY(test::AtSpiReader::announceScreenReader());
        reader.listen({ QStringLiteral("focus:"), QStringLiteral("object:state-changed:focused") });
        KeyboardUser user(reader);

        QProcess app;
        app.setProgram(QDir(test::buildDir()).filePath(QStringLiteral("app/dorvik")));
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start();
        QTRY_VERIFY_WITH_TIMEOUT(!mainWindow().isEmpty(), 20'000);

        // Sign in.
        QVERIFY2(user.waitFor(named(QStringLiteral("Email")), 20'000), user.where());
        user.type(QStringLiteral("ada@dorvik.test"));
        user.press(QStringLiteral("Tab"));
        QVERIFY2(user.waitFor(named(QStringLiteral("Password"))), user.where());
        user.type(test::DevServerProcess::seedPassword());
        user.press(QStringLiteral("Return"));
        // The main screen opens with the description focused.
        QVERIFY2(user.waitFor(named(QStringLiteral("Description")), 20'000), user.where());

        // The tray hint stays until acknowledged: its button is in the Tab order.
        QVERIFY2(user.pressUntil(QStringLiteral("Tab"), named(QStringLiteral("Got it"))), user.where());
        user.press(QStringLiteral("space"));
        QTRY_COMPARE_WITH_TIMEOUT(
            preferences(config)[QStringLiteral("dorvik.firstRunHintShown")].toString(), QStringLiteral("1"), 10'000);
        QVERIFY2(user.pressUntil(QStringLiteral("Tab"), named(QStringLiteral("Description"))), user.where());

        // Describe the work, pick the project "Internal" by searching, and the first tag.
        user.type(QStringLiteral("Write the keyboard report"));
        user.press(QStringLiteral("Tab"));
        QVERIFY2(user.waitFor(named(QStringLiteral("Select project"))), user.where());
        user.press(QStringLiteral("space"));
        QVERIFY2(user.waitFor(named(QStringLiteral("Search projects and tasks"))), user.where());
        user.type(QStringLiteral("internal"));
        user.press(QStringLiteral("Return"));
        QVERIFY2(user.waitFor(named(QStringLiteral("Internal"))), user.where());
        QVERIFY2(user.pressUntil(QStringLiteral("Tab"), named(QStringLiteral("Tags")), 3), user.where());
        user.press(QStringLiteral("space"));
        // The panel opens on the first tag.
        QVERIFY2(user.waitFor(startingWith({}, QStringLiteral("list item"))), user.where());
        const QString tag = user.focusName();
        user.press(QStringLiteral("Return"));
        user.press(QStringLiteral("Escape"));
        QVERIFY2(user.waitFor(named(QStringLiteral("Tags, 1 chosen"))), user.where());

        // Start, and stop with the same button, which keeps the focus.
        QVERIFY2(user.pressUntil(QStringLiteral("Tab"), named(QStringLiteral("Start")), 4), user.where());
        user.press(QStringLiteral("space"));
        QTRY_VERIFY_WITH_TIMEOUT(!runningEntry().isEmpty(), 10'000);
        const QJsonObject started = runningEntry();
        QCOMPARE(started[QStringLiteral("timeEntry")][QStringLiteral("notes")].toString(),
            QStringLiteral("Write the keyboard report"));
        QCOMPARE(started[QStringLiteral("projectName")].toString(), QStringLiteral("Internal"));
        QCOMPARE(started[QStringLiteral("tags")].toArray().size(), 1);
        QCOMPARE(started[QStringLiteral("tags")][0][QStringLiteral("name")].toString(), tag);
        QVERIFY2(user.waitFor(named(QStringLiteral("Stop"))), user.where());
        user.press(QStringLiteral("space"));
        QTRY_VERIFY_WITH_TIMEOUT(runningEntry().isEmpty(), 10'000);
        QTRY_VERIFY_WITH_TIMEOUT(!entryNamed(QStringLiteral("Write the keyboard report")).isEmpty(), 10'000);

        // Yesterday's entry in the editor, past the week strip to the list (to last week's when
        // yesterday was a Sunday): its end time moves from 10:30 to 11:00.
        const QDate today = QDate::currentDate();
        if (today.dayOfWeek() == Qt::Monday) {
            QVERIFY2(user.pressUntil(QStringLiteral("Tab"), named(QStringLiteral("Previous week"))), user.where());
            user.press(QStringLiteral("space"));
        }
        QVERIFY2(user.pressUntil(QStringLiteral("Tab"), startingWith({}, QStringLiteral("list item"))), user.where());
        QVERIFY2(user.pressUntil(QStringLiteral("Down"), startingWith(QStringLiteral("Homepage wireframes, "))),
            user.where());
        user.press(QStringLiteral("Return"));
        QVERIFY2(user.waitFor(named(QStringLiteral("Description"))), user.where());
        QVERIFY2(user.pressUntil(QStringLiteral("Tab"), named(QStringLiteral("End time"))), user.where());
        user.press(QStringLiteral("ctrl+a"));
        user.type(QStringLiteral("11:00"));
        QVERIFY2(user.pressUntil(QStringLiteral("Tab"), named(QStringLiteral("Save"))), user.where());
        user.press(QStringLiteral("space"));
        QTRY_COMPARE_WITH_TIMEOUT(
            entryNamed(QStringLiteral("Homepage wireframes"))[QStringLiteral("duration")].toInteger(), 7200, 10'000);
        const auto startOf = [](const QJsonObject& entry) {
            return QDateTime::fromString(entry[QStringLiteral("timeStartedAt")].toString(), Qt::ISODateWithMs);
        };
        QCOMPARE(startOf(entryNamed(QStringLiteral("Homepage wireframes"))), startOf(wireframes));

        // Delete "Team sync" with the Delete key; the confirmation opens on Cancel.
        QVERIFY2(user.waitFor(startingWith({}, QStringLiteral("list item"))), user.where());
        QVERIFY2(user.pressUntil(QStringLiteral("Up"), startingWith(QStringLiteral("Team sync, ")), 10), user.where());
        user.press(QStringLiteral("Delete"));
        QVERIFY2(user.waitFor(named(QStringLiteral("Cancel"))), user.where());
        user.press(QStringLiteral("Tab"));
        QVERIFY2(user.waitFor(named(QStringLiteral("Delete"))), user.where());
        user.press(QStringLiteral("space"));
        QTRY_VERIFY_WITH_TIMEOUT(entryNamed(QStringLiteral("Team sync")).isEmpty(), 10'000);

        // The theme menu: dark.
        QVERIFY2(user.waitFor(startingWith({}, QStringLiteral("list item"))), user.where());
        QVERIFY2(user.pressUntil(QStringLiteral("Tab"), named(QStringLiteral("Theme"))), user.where());
        user.press(QStringLiteral("space"));
        QVERIFY2(user.pressUntil(QStringLiteral("Down"), named(QStringLiteral("Dark")), 4), user.where());
        user.press(QStringLiteral("Return"));
        QTRY_COMPARE_WITH_TIMEOUT(
            preferences(config)[QStringLiteral("dorvik.theme")].toString(), QStringLiteral("dark"), 10'000);

        // The settings menu: the long-timer reminder after two hours, through its submenu.
        QVERIFY2(user.waitFor(named(QStringLiteral("Theme"))), user.where());
        QVERIFY2(user.pressUntil(QStringLiteral("Tab"), named(QStringLiteral("Settings")), 3), user.where());
        user.press(QStringLiteral("space"));
        QVERIFY2(user.pressUntil(QStringLiteral("Down"), startingWith(QStringLiteral("Long-timer reminder")), 6),
            user.where());
        user.press(QStringLiteral("Right"));
        QVERIFY2(user.pressUntil(QStringLiteral("Down"), named(QStringLiteral("After 2h")), 6), user.where());
        user.press(QStringLiteral("Return"));
        QTRY_COMPARE_WITH_TIMEOUT(
            preferences(config)[QStringLiteral("dorvik.longTimerHours")].toString(), QStringLiteral("2"), 10'000);

        // Close to the tray with the window's own Close button, then the global shortcut brings the
        // window back and starts a timer; pressed again, it stops it.
        QVERIFY2(user.waitFor(named(QStringLiteral("Settings"))), user.where());
        QVERIFY2(user.pressUntil(QStringLiteral("Tab"), named(QStringLiteral("Close"))), user.where());
        user.press(QStringLiteral("space"));
        QTRY_VERIFY_WITH_TIMEOUT(mainWindow().isEmpty(), 10'000);
        QVERIFY(app.state() == QProcess::Running);
        user.press(QStringLiteral("ctrl+shift+space"));
        QTRY_VERIFY_WITH_TIMEOUT(!mainWindow().isEmpty(), 10'000);
        QTRY_VERIFY_WITH_TIMEOUT(!runningEntry().isEmpty(), 10'000);
        user.press(QStringLiteral("ctrl+shift+space"));
        QTRY_VERIFY_WITH_TIMEOUT(runningEntry().isEmpty(), 10'000);

        app.terminate();
        QVERIFY(app.waitForFinished(10'000));
    }
};

QTEST_GUILESS_MAIN(TestKeyboardDayE2E)
#include "TestKeyboardDayE2E.moc"
