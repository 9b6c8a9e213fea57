// The main screen over the real tracking and reference-data contexts against the stand-in service:
// footer totals, the selected day following the week, the header's controls, the settings menu's
// order and its desktop preferences over a fake launch-at-login and dock on the host bridge, the
// dialogs it opens (one of each at a time), its idle-detection and long-timer submenus, the first-run
// hint, and screenshots of the whole screen in both themes.

#include "MainScreenFixture.h"
#include "dorvik/Version.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/PictureChecks.h"
#include "tests/support/ServiceStack.h"
#include "tests/support/TestSupport.h"
#include "ui/common/Log.h"
#include "ui/common/ManualColorScheme.h"
#include "ui/common/Notifier.h"
#include "ui/common/PreferenceKeys.h"
#include "ui/common/PreferenceStore.h"
#include "ui/common/ThemePreference.h"
#include "ui/common/Toasts.h"
#include "ui/common/widgets/ThemeController.h"
#include "ui/common/widgets/ThemePalette.h"
#include "ui/common/widgets/ToastHost.h"
#include "ui/desktop/UpdateChecks.h"
#include "ui/desktop/widgets/FooterTotals.h"
#include "ui/desktop/widgets/GlobalShortcutDialog.h"
#include "ui/desktop/widgets/HeaderTools.h"
#include "ui/desktop/widgets/IdleThresholdDialog.h"
#include "ui/desktop/widgets/MainScreen.h"
#include "ui/desktop/widgets/ScreenDialogs.h"
#include "ui/service/ApiBaseUrl.h"
#include "ui/service/widgets/ServerSettingsDialog.h"
#include "ui/tracking/OfflineJournal.h"
#include "ui/tracking/RefDataProvider.h"
#include "ui/tracking/TimeFormats.h"
#include "ui/tracking/TrackingProvider.h"
#include "ui/tracking/widgets/Composer.h"
#include "ui/tracking/widgets/EntriesList.h"
#include "ui/tracking/widgets/ProjectTaskPicker.h"
#include "ui/tracking/widgets/SetAsideList.h"
#include "ui/tracking/widgets/TagPicker.h"
#include "ui/tracking/widgets/UnsyncedMark.h"
#include "ui/tracking/widgets/WeekStrip.h"
#include "ui/tracking/widgets/WeekStripDayCell.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace dorvik;
using test::Screen;
using namespace std::chrono_literals;

namespace {

// Launch at login and the dock as the host would answer them, with failures to order. The state is
// shared with the handlers, which the bridge keeps for as long as it lives.
struct FakeDesktopHost {
    // What the fake answers and how it should fail; tests set these before the screen mounts.
    struct State {
        // The launch-at-login state the read reports and a successful change updates.
        bool autostart = false;
        bool failAutostartRead = false;
        bool failAutostartChange = false;
        bool failDock = false;
        // Every command in the order received, with the dock call's value, so tests can check what
        // was asked and how often.
        QStringList calls;
    };

    // Each handler captures its own copy of the shared pointer, so State outlives this object for
    // as long as the bridge holds the handlers.
    explicit FakeDesktopHost(HostBridge& bridge)
    {
        // Shared by enable and disable; the call is recorded before a failure is thrown, so a
        // failed change still shows in calls, and autostart changes only on success.
        const auto change = [state = state](bool enable) -> QJsonValue {
            state->calls.append(enable ? QStringLiteral("enable") : QStringLiteral("disable"));
            if (state->failAutostartChange)
                throw CommandError { QStringLiteral("autostart entry not writable") };
            state->autostart = enable;
            return QJsonValue();
        };
        // Answers with the stored state, or throws to make the read fail; each read is recorded as
        // "is_enabled".
        bridge.registerCommand(QStringLiteral("plugin:autostart|is_enabled"), [state = state](const CommandArgs&) {
            state->calls.append(QStringLiteral("is_enabled"));
            if (state->failAutostartRead)
                throw CommandError { QStringLiteral("autostart unavailable") };
            return QJsonValue(state->autostart);
        });
        bridge.registerCommand(
            QStringLiteral("plugin:autostart|enable"), [change](const CommandArgs&) { return change(true); });
        bridge.registerCommand(
            QStringLiteral("plugin:autostart|disable"), [change](const CommandArgs&) { return change(false); });
        // Reads the required "visible" flag and records the call with its value before failing if
        // told to; the fake keeps no dock state of its own.
        bridge.registerCommand(QStringLiteral("set_dock_visible"), [state = state](const CommandArgs& args) {
            const bool visible = args.requireBool(QStringLiteral("visible"));
            state->calls.append(
                visible ? QStringLiteral("set_dock_visible true") : QStringLiteral("set_dock_visible false"));
            if (state->failDock)
                throw CommandError { QStringLiteral("no taskbar") };
            return QJsonValue();
        });
    }

    // Shared with the handlers registered above.
    std::shared_ptr<State> state = std::make_shared<State>();
};

// Log lines while it lives.
struct LogCapture {
    // Installs a sink that appends each line and keeps the previous sink; the lambda holds this,
    // so the capture must stay where it was built.
    LogCapture()
        : previous(Log::setSink([this](Log::Level, const QString& line) { lines.append(line); }))
    {
    }
    // Restores the previous sink, so output after the test goes where it went before.
    ~LogCapture() { Log::setSink(previous); }
    QStringList lines;
    Log::Sink previous;
};

// Reaches the menu through its button, as the menu is a child of it.
QMenu* settingsMenu(const Screen& s)
{
    auto* button = s.tools->findChild<QToolButton*>(QStringLiteral("settingsButton"));
    return button->findChild<QMenu*>(QStringLiteral("settingsMenu"));
}

QAction* settingsItem(const Screen& s, const char* name)
{
    // Looked up by object name, not by text, so it still works when a text carries a combination
    // or value after a tab.
    return settingsMenu(s)->findChild<QAction*>(QLatin1StringView(name));
}

QMenu* settingsSubmenu(const Screen& s, const char* name)
{
    return settingsMenu(s)->findChild<QMenu*>(QLatin1StringView(name));
}

// A submenu's entries by text, "-" for a separator.
QStringList entries(const QMenu* menu)
{
    // Keeps the menu's order, so a comparison also checks where a custom value was inserted.
    QStringList texts;
    for (QAction* a : menu->actions())
        texts.append(a->isSeparator() ? QStringLiteral("-") : a->text());
    return texts;
}

QAction* entry(const QMenu* menu, const QString& text)
{
    const QList<QAction*> actions = menu->actions();
    const auto found = std::find_if(actions.begin(), actions.end(), [&](QAction* a) { return a->text() == text; });
    return found == actions.end() ? nullptr : *found;
}

// The text of the marked entry; empty when none is marked.
QString markedEntry(const QMenu* menu)
{
    // Every checked entry joined by "|": two marks give "Off|After 10 min", which fails against a
    // single expected label.
    QStringList marked;
    for (QAction* a : menu->actions()) {
        if (a->isChecked())
            marked.append(a->text());
    }
    return marked.join(QLatin1Char('|'));
}

// What a submenu's trigger shows at its right end.
QString triggerLabel(const QMenu* menu)
{
    // The part after the tab: "Idle detection\tAfter 10 min" gives "After 10 min"; with no tab it
    // is empty.
    return menu->menuAction()->text().section(QLatin1Char('\t'), 1);
}

// The fixed choices in order; a stored custom value is inserted among them by size.
const QStringList idleChoices { QStringLiteral("Off"), QStringLiteral("After 5 min"), QStringLiteral("After 10 min"),
    QStringLiteral("After 15 min"), QStringLiteral("After 30 min") };
// Fixed and never extended.
const QStringList longTimerChoices { QStringLiteral("Off"), QStringLiteral("After 2h"), QStringLiteral("After 4h"),
    QStringLiteral("After 6h"), QStringLiteral("After 8h") };

// A preference file holding `value` under `key` (nothing when `value` is empty).
QString preferencesWith(const QTemporaryDir& dir, QLatin1StringView key, const QString& value)
{
    // The file is removed first, so each call starts empty; the store is destroyed before the path
    // is returned, so the screen opens it alone.
    const QString path = dir.filePath(QStringLiteral("submenu.json"));
    QFile::remove(path);
    PreferenceStore preferences(path);
    if (!value.isEmpty())
        preferences.set(key, value);
    return path;
}

// Each entry of the settings menu: its text ("Global shortcut" for "Global shortcut\tCtrl+Shift+Space"),
// "-" for a separator, "block" for the heading and the version line.
QStringList menuOrder(const QMenu* menu)
{
    // Entries without text, the heading and the version line, count as "block"; any text after a
    // tab is dropped.
    QStringList order;
    for (QAction* a : menu->actions()) {
        order.append(a->isSeparator() ? QStringLiteral("-")
                : a->text().isEmpty() ? QStringLiteral("block")
                                      : a->text().section(QLatin1Char('\t'), 0, 0));
    }
    return order;
}

// The settings menu inside the desktop host on a system other than Windows.
QStringList expectedSettingsOrder()
{
    // Separators split the heading, the preferences, signing out and the version line;
    // hideDockIconWithoutATray inserts a note block after "Hide Dock icon".
    return { QStringLiteral("block"), QStringLiteral("-"), QStringLiteral("Launch at login"),
        QStringLiteral("Idle detection"), QStringLiteral("Long-timer reminder"), QStringLiteral("Global shortcut"),
        QStringLiteral("Stop the timer when the computer shuts down"), QStringLiteral("Hide Dock icon"),
        QStringLiteral("Server settings…"), QStringLiteral("Check for updates…"), QStringLiteral("-"),
        QStringLiteral("Sign out"), QStringLiteral("-"), QStringLiteral("block") };
}

// Pixels of a region that differ clearly from its background.
int inkIn(const QImage& image, const QRect& region, const QColor& background)
{
    // A pixel counts when its red, green and blue differ from the background by more than 120 in
    // sum: against white, (200,200,200) gives 165 and counts, (230,230,230) gives 75 and does not.
    // Both edges of the region are included.
    int ink = 0;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - background.red()) + qAbs(c.green() - background.green())
                    + qAbs(c.blue() - background.blue())
                > 120)
                ++ink;
        }
    }
    return ink;
}

QStringList toastTitles(const Toasts& toasts)
{
    // In the order visibleIds gives.
    QStringList titles;
    for (Toasts::Id id : toasts.visibleIds())
        titles.append(toasts.find(id)->title);
    return titles;
}

// Colours of `other` that `current` does not have: a text or a style sheet carrying one of them was
// left behind by a theme switch.
QSet<QRgb> colorsOnlyIn(const ThemePalette& other, const ThemePalette& current)
{
    // Colours both themes share are subtracted so they are never reported; QColor::rgb() is
    // opaque, so alpha plays no part.
    const auto all = [](const ThemePalette& p) {
        QSet<QRgb> set;
        for (const QColor& c : { p.window, p.surface, p.hover, p.border, p.borderStrong, p.text, p.mutedText,
                 p.subtleText, p.accent, p.accentHover, p.accentPressed, p.accentText, p.selection, p.selectionText,
                 p.tooltip, p.tooltipText, p.scrollHandle, p.onSignal, p.danger, p.dangerHover, p.success, p.favorite })
            set.insert(c.rgb());
        // The toast colours belong to each theme as well.
        for (const ThemePalette::ToastColors* t : { &p.plainToast, &p.infoToast, &p.successToast, &p.errorToast }) {
            for (const QColor& c : { t->background, t->border, t->title, t->text, t->icon })
                set.insert(c.rgb());
        }
        return set;
    };
    return all(other).subtract(all(current));
}

// Every widget of the application whose own style sheet, or whose shown text, still has a colour of the
// theme left behind.
QStringList staleColors(const ThemePalette& left, const ThemePalette& current)
{
    // Style sheets are searched for each "#rrggbb" name in either case; text colours are read from
    // the palette of visible labels and buttons that show text.
    const QSet<QRgb> stale = colorsOnlyIn(left, current);
    QStringList found;
    // Class, object name and the parent's object name, enough to find the widget in the report.
    const auto describe = [](const QWidget* w) {
        return QStringLiteral("%1 \"%2\" (%3)")
            .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(),
                w->parentWidget() ? w->parentWidget()->objectName() : QString());
    };
    for (QWidget* w : QApplication::allWidgets()) {
        const QString sheet = w->styleSheet();
        for (const QRgb c : stale) {
            if (sheet.contains(QColor(c).name(), Qt::CaseInsensitive))
                found.append(describe(w) + QStringLiteral(" sheet has ") + QColor(c).name());
        }
        const auto* label = qobject_cast<QLabel*>(w);
        const auto* button = qobject_cast<QAbstractButton*>(w);
        const bool hasText = (label && !label->text().isEmpty()) || (button && !button->text().isEmpty());
        if (!hasText || !w->isVisible())
            continue;
        // Polishing first applies the style sheet to the palette, so the foreground read next is
        // the colour drawn.
        w->ensurePolished();
        const QColor text = w->palette().color(w->foregroundRole());
        if (stale.contains(text.rgb()))
            found.append(describe(w) + QStringLiteral(" text is ") + text.name());
    }
    return found;
}

void addEntry(TrackingProvider& tracking, const QDateTime& start, qint64 seconds, const QString& notes)
{
    // Awaited, so the entry is in the tracking state before the caller reads totals or lists.
    ManualEntryInput input;
    input.startedAt = start;
    input.durationSeconds = seconds;
    input.notes = notes;
    test::await(tracking.addManualEntry(input));
}

} // namespace

class TestMainScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each test gets a new server and a signed-in stack, so data and registered host commands do
    // not carry over.
    void init()
    {
        m_server = std::make_unique<test::DevServerProcess>();
        QVERIFY(m_server->isStarted());
        m_stack = std::make_unique<test::ServiceStack>(m_server->baseUrl());
        m_stack->signIn();
        QVERIFY(m_dir.isValid());
    }
    void cleanup()
    {
        // The stack goes before the server it talks to.
        m_stack.reset();
        m_server.reset();
    }

    void footerTotalsCountTheRunningTimer()
    {
        Screen s(*m_stack, m_dir.filePath(QStringLiteral("totals.json")));
        QTRY_VERIFY(!s.tracking.loading());
        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime today(now.date(), QTime(0, 0));
        // Totals before adding, so data already on the server does not affect the differences
        // checked below.
        const qint64 before = FooterTotals::compute(s.tracking, Clock::system()).week;
        const qint64 todayBefore = FooterTotals::compute(s.tracking, Clock::system()).today;
        // Yesterday at noon and today at its first minute, half an hour each.
        addEntry(s.tracking, today.addDays(-1).addSecs(12 * 3600), 1800, QStringLiteral("yesterday"));
        addEntry(s.tracking, today.addSecs(60), 1800, QStringLiteral("today"));
        // A timer started ten minutes ago adds its elapsed seconds to both totals.
        test::await(s.tracking.startTimer(now.addSecs(-600)));
        QVERIFY(s.tracking.running());

        // dayOfWeek runs from 1 (Monday) to 7: on a Wednesday (3) this steps back 2 days to
        // Monday.
        const QDate monday = now.date().addDays(1 - now.date().dayOfWeek());
        // On a Monday yesterday belongs to the previous week and is left out of the week total.
        const bool yesterdayThisWeek = now.date().addDays(-1) >= monday;
        const qint64 elapsed = s.tracking.elapsedSeconds();
        const FooterTotals::Totals totals = FooterTotals::compute(s.tracking, Clock::system());
        // Today gains the half hour at 00:01 and the running timer.
        QCOMPARE(totals.today - todayBefore, 1800 + elapsed);
        QCOMPARE(totals.week - before, 1800 + elapsed + (yesterdayThisWeek ? 1800 : 0));
        auto* todayLabel = s.main->findChild<QLabel*>(QStringLiteral("todayTotal"));
        QTRY_VERIFY(todayLabel->text().contains(
            formatCompactDuration(double(FooterTotals::compute(s.tracking, Clock::system()).today))));
        QVERIFY(todayLabel->text().startsWith(QStringLiteral("Today")));
        // With no earlier time today, 1800 s plus about 600 s elapsed is 2400 s, shown as 40m.
        if (todayBefore == 0)
            QVERIFY(todayLabel->text().contains(QStringLiteral("40m")));
        QVERIFY(
            s.main->findChild<QLabel*>(QStringLiteral("weekTotal"))->text().startsWith(QStringLiteral("This week")));
        test::await(s.tracking.stopTimer());
    }

    void anotherWeekClearsTheSelectedDay()
    {
        Screen s(*m_stack, m_dir.filePath(QStringLiteral("week.json")));
        QTRY_VERIFY(!s.tracking.loading());
        auto* strip = s.main->findChild<WeekStrip*>();
        QVERIFY(strip);
        // Clicking a cell selects its day; moving to another week must clear it.
        QTest::mouseClick(strip->cell(0), Qt::LeftButton);
        QVERIFY(!strip->selectedDay().isEmpty());
        s.tracking.goToPreviousWeek();
        QVERIFY(strip->selectedDay().isEmpty());
    }

    void headerControls()
    {
        Screen s(*m_stack, m_dir.filePath(QStringLiteral("header.json")));
        auto* offline = s.tools->findChild<QLabel*>(QStringLiteral("offlineIndicator"));
        // Hidden while the service answers.
        QVERIFY(offline->isHidden());
        QCOMPARE(offline->toolTip(),
            QStringLiteral(
                "Can't reach Dorvik — timer changes are kept on this computer until the connection is back"));

        auto* themeButton = s.tools->findChild<QToolButton*>(QStringLiteral("themeButton"));
        QCOMPARE(themeButton->toolTip(), QStringLiteral("Theme"));
        auto* menu = themeButton->findChild<QMenu*>(QStringLiteral("themeMenu"));
        QStringList items;
        for (QAction* a : menu->actions())
            items.append(a->text());
        QCOMPARE(items, (QStringList { QStringLiteral("Light"), QStringLiteral("Dark"), QStringLiteral("System") }));
        // Index 1 is "Dark"; the choice reaches both the controller and the stored preference.
        menu->actions().at(1)->trigger();
        QCOMPARE(s.theme.read(), ThemeChoice::Dark);
        QCOMPARE(s.preferences.value(prefs::theme), QStringLiteral("dark"));

        // The settings menu's fixed order, with the desktop preferences of this (not Windows) desktop.
        QCOMPARE(menuOrder(settingsMenu(s)), expectedSettingsOrder());
        // The combination and the submenus' current values follow a tab in their texts; the
        // defaults are Ctrl+Shift+Space, 10 minutes and 4 hours.
        QCOMPARE(settingsItem(s, "globalShortcutItem")->text(), QStringLiteral("Global shortcut\tCtrl+Shift+Space"));
        QCOMPARE(settingsSubmenu(s, "idleDetectionMenu")->menuAction()->text(),
            QStringLiteral("Idle detection\tAfter 10 min"));
        QCOMPARE(
            settingsSubmenu(s, "longTimerMenu")->menuAction()->text(), QStringLiteral("Long-timer reminder\tAfter 4h"));
        QCOMPARE(settingsSubmenu(s, "idleDetectionMenu")->accessibleName(), QStringLiteral("Idle detection"));
        QCOMPARE(settingsSubmenu(s, "longTimerMenu")->accessibleName(), QStringLiteral("Long-timer reminder"));
        // The on/off preferences are checkable; the shortcut item opens a dialog instead.
        for (const char* name : { "launchAtLoginItem", "stopAtShutdownItem", "hideDockIconItem" })
            QVERIFY2(settingsItem(s, name)->isCheckable(), name);
        QVERIFY(!settingsItem(s, "globalShortcutItem")->isCheckable());
        QCOMPARE(settingsMenu(s)->findChild<QLabel*>(QStringLiteral("versionLine"))->text(),
            QStringLiteral("Dorvik Desktop v") + QString::fromLatin1(build::version));
    }

    // The header carries the mark of changes not synced yet; while one was refused, the mark opens
    // the list of refused changes from the keyboard.
    void unsyncedMarkInTheHeader()
    {
        // The third argument gives the offline journal a file of its own.
        Screen s(*m_stack, m_dir.filePath(QStringLiteral("unsynced.json")), m_dir.filePath(QStringLiteral("j.json")));
        auto* mark = s.tools->findChild<UnsyncedMark*>(QStringLiteral("unsyncedMark"));
        QVERIFY(mark);
        QVERIFY(mark->isHidden());

        OfflineJournal& journal = s.tracking.journal();
        JournalStart start;
        start.notes = QStringLiteral("Refused offline");
        start.startedAt = QDateTime::currentDateTimeUtc().addSecs(-3600);
        // append holds the new id on success; setting that entry aside with a reason makes it a
        // refused change.
        const auto appended = journal.append(start);
        QVERIFY(std::holds_alternative<qint64>(appended));
        QVERIFY(!journal.setAside(std::get<qint64>(appended), QStringLiteral("Project is required")));
        // The mark appears once a change was refused, and then opens the set-aside list.
        QTRY_VERIFY(mark->isVisible());
        QVERIFY(mark->mark()->text().startsWith(QStringLiteral("Not synced yet")));
        QVERIFY(mark->opensSetAside());

        mark->mark()->setFocus();
        QTest::keyClick(mark->mark(), Qt::Key_Return);
        SetAsideList* list = nullptr;
        // The list is looked up inside the retry, as it exists only after the key press.
        QTRY_VERIFY((list = s.window.findChild<SetAsideList*>()) && list->isVisible());
        QTest::keyClick(list, Qt::Key_Escape);
        // Escape closes the list and it is deleted, leaving no instance in the window.
        QTRY_VERIFY(!s.window.findChild<SetAsideList*>());
    }

    void launchAtLogin_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("failRead");
        QTest::addColumn<bool>("failChange");
        QTest::addColumn<bool>("checkedAfter");
        QTest::addColumn<QStringList>("logged");
        // enabled is the host's state at mount, checkedAfter the mark once the change settles, and
        // logged the exact lines expected.
        QTest::newRow("enable") << false << false << false << true << QStringList();
        QTest::newRow("disable") << true << false << false << false << QStringList();
        QTest::newRow("enable fails: the mark stays")
            << false << false << true << false
            << QStringList { QStringLiteral(
                   "[ui:error] Failed to change launch-at-login: autostart entry not writable") };
        QTest::newRow("disable fails: the mark stays")
            << true << false << true << true
            << QStringList { QStringLiteral(
                   "[ui:error] Failed to change launch-at-login: autostart entry not writable") };
        // A failed read leaves the item unchecked, so triggering it asks to enable.
        QTest::newRow("state unreadable: unchecked, still changeable")
            << true << true << false << true
            << QStringList { QStringLiteral("[ui:warning] Could not read autostart state: autostart unavailable") };
    }
    void launchAtLogin()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, failRead);
        QFETCH(bool, failChange);
        QFETCH(bool, checkedAfter);
        QFETCH(QStringList, logged);
        // Registered before the screen is built, so its mount-time read reaches the fake.
        FakeDesktopHost host(m_stack->bridge);
        host.state->autostart = enabled;
        host.state->failAutostartRead = failRead;
        host.state->failAutostartChange = failChange;
        // Capturing before the screen exists catches a warning from the first read.
        LogCapture log;
        Screen s(*m_stack, m_dir.filePath(QStringLiteral("autostart.json")));
        // Clears the first-run hint, so the check at the end sees only toasts this test caused.
        s.toasts.clear();
        QAction* item = settingsItem(s, "launchAtLoginItem");
        // Asked once, as the screen mounts.
        QTRY_COMPARE(host.state->calls, QStringList { QStringLiteral("is_enabled") });
        // The item is checked only when the host said so and the read worked.
        const bool checkedBefore = enabled && !failRead;
        QTRY_COMPARE(item->isChecked(), checkedBefore);

        item->trigger();
        // The mark waits for the host.
        QCOMPARE(item->isChecked(), checkedBefore);
        const QString change = checkedBefore ? QStringLiteral("disable") : QStringLiteral("enable");
        QTRY_COMPARE(host.state->calls, (QStringList { QStringLiteral("is_enabled"), change }));
        // On failure the mark ends where it started, so waiting for it alone would pass at once;
        // the log line shows the host has answered.
        if (failChange)
            QTRY_VERIFY(log.lines.contains(logged.first()));
        QTRY_COMPARE(item->isChecked(), checkedAfter);
        for (const QString& line : logged)
            QVERIFY2(log.lines.contains(line), qPrintable(log.lines.join(QLatin1Char('\n'))));
        const auto about = [](const QString& line) {
            return line.contains(QStringLiteral("autostart")) || line.contains(QStringLiteral("launch-at-login"));
        };
        // No other line about launch at login was logged.
        QCOMPARE(std::count_if(log.lines.begin(), log.lines.end(), about), logged.size());
        // Logged only: no word to the user.
        QVERIFY(s.toasts.visibleIds().isEmpty());
    }

    void hideDockIcon_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("fail");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("storedAfter");
        // stored is the preference before the screen: "1" means hidden, "0" or nothing shown; an
        // empty storedAfter means nothing was stored.
        QTest::newRow("hide") << QString() << false << QStringLiteral("set_dock_visible false") << QStringLiteral("1");
        QTest::newRow("show again") << QStringLiteral("1") << false << QStringLiteral("set_dock_visible true")
                                    << QStringLiteral("0");
        QTest::newRow("shown by \"0\", hidden")
            << QStringLiteral("0") << false << QStringLiteral("set_dock_visible false") << QStringLiteral("1");
        QTest::newRow("failure changes nothing")
            << QString() << true << QStringLiteral("set_dock_visible false") << QString();
    }
    void hideDockIcon()
    {
        QFETCH(QString, stored);
        QFETCH(bool, fail);
        QFETCH(QString, call);
        QFETCH(QString, storedAfter);
        FakeDesktopHost host(m_stack->bridge);
        host.state->failDock = fail;
        LogCapture log;
        const QString path = m_dir.filePath(QStringLiteral("dock.json"));
        // The file is written in a scope of its own, so that store is gone before the screen opens
        // the path.
        QFile::remove(path);
        {
            PreferenceStore preferences(path);
            if (!stored.isEmpty())
                preferences.set(prefs::dockHidden, stored);
        }
        Screen s(*m_stack, path);
        s.toasts.clear();
        QAction* item = settingsItem(s, "hideDockIconItem");
        // Only "1" reads as hidden.
        const bool hidden = stored == QLatin1StringView("1");
        QCOMPARE(item->isChecked(), hidden);

        item->trigger();
        // As with launch at login, the mark waits for the host.
        QCOMPARE(item->isChecked(), hidden);
        QTRY_VERIFY(host.state->calls.contains(call));
        const QString failure = QStringLiteral("[ui:error] Failed to change dock visibility: no taskbar");
        if (fail) {
            QTRY_VERIFY(log.lines.contains(failure));
            QCOMPARE(item->isChecked(), hidden);
            // A failed call stores nothing, not even the old value.
            QVERIFY(!s.preferences.contains(prefs::dockHidden));
        } else {
            QTRY_COMPARE(item->isChecked(), !hidden);
            QCOMPARE(s.preferences.value(prefs::dockHidden), storedAfter);
            QVERIFY(!log.lines.contains(failure));
        }
        // Neither outcome shows the user a toast.
        QVERIFY(s.toasts.visibleIds().isEmpty());
    }

    // Off by default; each choice is stored and announced at once (the host is asked by the worker).
    void stopAtShutdownItem()
    {
        Screen s(*m_stack, m_dir.filePath(QStringLiteral("shutdown.json")));
        QAction* item = settingsItem(s, "stopAtShutdownItem");
        QVERIFY(item->isCheckable());
        QVERIFY(!item->isChecked());
        QVERIFY(item->isEnabled());
        // The spy's first argument is the event name.
        QSignalSpy announced(&s.preferences, &PreferenceStore::announced);
        item->trigger();
        QVERIFY(item->isChecked());
        // "1" for on and "0" for off: switching off stores "0" rather than removing the key.
        QCOMPARE(s.preferences.value(prefs::stopAtShutdown), QStringLiteral("1"));
        QCOMPARE(announced.size(), 1);
        QCOMPARE(announced.constFirst().constFirst().toString(), QString(prefs::events::stopAtShutdownChanged));
        item->trigger();
        QVERIFY(!item->isChecked());
        QCOMPARE(s.preferences.value(prefs::stopAtShutdown), QStringLiteral("0"));
        QCOMPARE(announced.size(), 2);
    }

    void globalShortcutDialogChangesTheItem()
    {
        Screen s(*m_stack, m_dir.filePath(QStringLiteral("shortcut.json")));
        QAction* item = settingsItem(s, "globalShortcutItem");
        ScreenDialogs& dialogs = s.main->dialogs();

        // A second trigger while the dialog is open must not open another.
        item->trigger();
        item->trigger();
        QCOMPARE(s.window.findChildren<GlobalShortcutDialog*>().size(), 1);
        auto* dialog = qobject_cast<GlobalShortcutDialog*>(dialogs.dialog(ScreenDialogs::Kind::GlobalShortcut));
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QTRY_VERIFY(dialog->captureArea()->hasFocus());
        // The combination comes from the key press in the capture area.
        QTest::keyClick(dialog->captureArea(), Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("save")), Qt::LeftButton);
        // Saving updates the item's text and the stored preference, and closes the dialog.
        QCOMPARE(item->text(), QStringLiteral("Global shortcut\tCtrl+Alt+K"));
        QCOMPARE(s.preferences.value(prefs::globalHotkey), QStringLiteral("Ctrl+Alt+K"));
        QVERIFY(!dialogs.isOpen(ScreenDialogs::Kind::GlobalShortcut));

        // Closing cleared the flag: it opens again, and a reset shows the default.
        item->trigger();
        dialog = qobject_cast<GlobalShortcutDialog*>(dialogs.dialog(ScreenDialogs::Kind::GlobalShortcut));
        QVERIFY(dialog);
        // Reopened, the dialog starts from the stored combination.
        QCOMPARE(dialog->candidate(), QStringLiteral("Ctrl+Alt+K"));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("resetToDefault")), Qt::LeftButton);
        QCOMPARE(item->text(), QStringLiteral("Global shortcut\tCtrl+Shift+Space"));
        // Reset removes the stored value, and the item shows the default again.
        QVERIFY(!s.preferences.contains(prefs::globalHotkey));

        // Cancel leaves the shown combination.
        item->trigger();
        dialog = qobject_cast<GlobalShortcutDialog*>(dialogs.dialog(ScreenDialogs::Kind::GlobalShortcut));
        QVERIFY(dialog);
        QTest::keyClick(dialog->captureArea(), Qt::Key_J, Qt::ControlModifier);
        // Cancel stores nothing, so the item keeps the default.
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("cancel")), Qt::LeftButton);
        QCOMPARE(item->text(), QStringLiteral("Global shortcut\tCtrl+Shift+Space"));
    }

    void idleDetectionSubmenu_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("choose");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("storedAfter");
        // Returns a copy of list with label inserted at index at, keeping choices ascending: 45
        // goes at 5 after "After 30 min", 7 at 2 between 5 and 10, 12 at 3 between 10 and 15.
        const auto with = [](QStringList list, qsizetype at, const QString& label) {
            list.insert(at, label);
            return list;
        };
        const QString m45 = QStringLiteral("After 45 min");
        QTest::newRow("default") << QString() << QString() << QString() << idleChoices << QStringLiteral("After 10 min")
                                 << QString();
        // A stored value outside the fixed choices joins the list and is marked.
        QTest::newRow("stored 45 joins the list") << QStringLiteral("45") << QString() << QString()
                                                  << with(idleChoices, 5, m45) << m45 << QStringLiteral("45");
        QTest::newRow("stored 7 joins in order")
            << QStringLiteral("7") << QString() << QString() << with(idleChoices, 2, QStringLiteral("After 7 min"))
            << QStringLiteral("After 7 min") << QStringLiteral("7");
        QTest::newRow("choosing Off") << QString() << QStringLiteral("Off") << QString() << idleChoices
                                      << QStringLiteral("Off") << QStringLiteral("0");
        // Choosing a fixed value drops the custom entry and stores its number; "Off" stores "0".
        QTest::newRow("choosing a fixed value drops the stored one")
            << QStringLiteral("45") << QStringLiteral("After 10 min") << QString() << idleChoices
            << QStringLiteral("After 10 min") << QStringLiteral("10");
        QTest::newRow("choosing the stored one keeps it")
            << QStringLiteral("45") << m45 << QString() << with(idleChoices, 5, m45) << m45 << QStringLiteral("45");
        QTest::newRow("Custom… 45") << QString() << QString() << QStringLiteral("45") << with(idleChoices, 5, m45)
                                    << m45 << QStringLiteral("45");
        // One custom entry at a time: typing 12 replaces a stored 45.
        QTest::newRow("Custom… 12 replaces a stored 45") << QStringLiteral("45") << QString() << QStringLiteral("12")
                                                         << with(idleChoices, 3, QStringLiteral("After 12 min"))
                                                         << QStringLiteral("After 12 min") << QStringLiteral("12");
    }
    void idleDetectionSubmenu()
    {
        QFETCH(QString, stored);
        QFETCH(QString, choose);
        QFETCH(QString, typed);
        QFETCH(QStringList, list);
        QFETCH(QString, current);
        QFETCH(QString, storedAfter);
        // The value is written before the screen reads it; an empty value leaves the key absent.
        Screen s(*m_stack, preferencesWith(m_dir, prefs::idleThresholdMinutes, stored));
        QMenu* idle = settingsSubmenu(s, "idleDetectionMenu");
        QVERIFY(idle);
        QSignalSpy announced(&s.preferences, &PreferenceStore::announced);

        if (!choose.isEmpty()) {
            // Looked up by its shown text.
            QAction* chosen = entry(idle, choose);
            QVERIFY(chosen);
            chosen->trigger();
        }
        if (!typed.isEmpty()) {
            QAction* custom = idle->findChild<QAction*>(QStringLiteral("idleCustomItem"));
            ScreenDialogs& dialogs = s.main->dialogs();
            custom->trigger();
            // The second trigger checks that only one threshold dialog opens.
            custom->trigger();
            QCOMPARE(s.window.findChildren<IdleThresholdDialog*>().size(), 1);
            auto* dialog = qobject_cast<IdleThresholdDialog*>(dialogs.dialog(ScreenDialogs::Kind::IdleThreshold));
            QVERIFY(dialog);
            QVERIFY(QTest::qWaitForWindowActive(dialog));
            // Cleared first, as the field opens with the current value.
            dialog->field()->clear();
            QTest::keyClicks(dialog->field(), typed);
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("save")), Qt::LeftButton);
            // Saving closes the dialog and the registry forgets it.
            QVERIFY(!dialogs.isOpen(ScreenDialogs::Kind::IdleThreshold));
        }

        // A separator and "Custom…" always end the list.
        QCOMPARE(entries(idle), list + QStringList({ QStringLiteral("-"), QStringLiteral("Custom…") }));
        QCOMPARE(markedEntry(idle), current);
        QCOMPARE(triggerLabel(idle), current);
        QCOMPARE(s.preferences.value(prefs::idleThresholdMinutes), storedAfter);
        // Opening the screen announces nothing; each change announces the idle threshold event
        // once.
        if (choose.isEmpty() && typed.isEmpty()) {
            QCOMPARE(announced.size(), 0);
        } else {
            QCOMPARE(announced.size(), 1);
            QCOMPARE(announced.first().first().toString(), QStringLiteral("dorvik:idle-threshold-changed"));
        }
    }

    void longTimerSubmenu_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("choose");
        QTest::addColumn<QString>("marked");
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<QString>("storedAfter");
        QTest::newRow("default") << QString() << QString() << QStringLiteral("After 4h") << QStringLiteral("After 4h")
                                 << QString();
        QTest::newRow("choosing After 2h") << QString() << QStringLiteral("After 2h") << QStringLiteral("After 2h")
                                           << QStringLiteral("After 2h") << QStringLiteral("2");
        // Three hours is no choice: nothing is marked, yet the trigger shows "After 3h" and the
        // stored value stays.
        QTest::newRow("stored 3 marks nothing")
            << QStringLiteral("3") << QString() << QString() << QStringLiteral("After 3h") << QStringLiteral("3");
        // Choosing Off replaces the stored 3 with "0".
        QTest::newRow("stored 3, choosing Off") << QStringLiteral("3") << QStringLiteral("Off") << QStringLiteral("Off")
                                                << QStringLiteral("Off") << QStringLiteral("0");
    }
    void longTimerSubmenu()
    {
        QFETCH(QString, stored);
        QFETCH(QString, choose);
        QFETCH(QString, marked);
        QFETCH(QString, trigger);
        QFETCH(QString, storedAfter);
        Screen s(*m_stack, preferencesWith(m_dir, prefs::longTimerHours, stored));
        QMenu* longTimer = settingsSubmenu(s, "longTimerMenu");
        QVERIFY(longTimer);
        QSignalSpy announced(&s.preferences, &PreferenceStore::announced);

        if (!choose.isEmpty()) {
            QAction* chosen = entry(longTimer, choose);
            QVERIFY(chosen);
            chosen->trigger();
        }
        // No custom value: the list is always the same.
        QCOMPARE(entries(longTimer), longTimerChoices);
        QCOMPARE(markedEntry(longTimer), marked);
        QCOMPARE(triggerLabel(longTimer), trigger);
        QCOMPARE(s.preferences.value(prefs::longTimerHours), storedAfter);
        QCOMPARE(announced.size(), choose.isEmpty() ? 0 : 1);
        if (!choose.isEmpty())
            QCOMPARE(announced.first().first().toString(), QStringLiteral("dorvik:long-timer-changed"));
    }

    void oneDialogOfEachKindWhileTheScreenLives()
    {
        // Held by pointer so the screen can be taken apart midway.
        auto s = std::make_unique<Screen>(*m_stack, m_dir.filePath(QStringLiteral("dialogs.json")));
        QAction* server = settingsItem(*s, "serverSettingsItem");
        const auto openServerDialogs = [&s] {
            // Counts only visible dialogs, as a closed one may still exist until its deferred
            // deletion.
            qsizetype open = 0;
            for (ServerSettingsDialog* d : s->window.findChildren<ServerSettingsDialog*>())
                open += d->isVisible() ? 1 : 0;
            return open;
        };
        server->trigger();
        server->trigger();
        QCOMPARE(openServerDialogs(), 1);
        // Guarded, to see the dialog deleted after it closes.
        QPointer<QDialog> first = s->main->dialogs().dialog(ScreenDialogs::Kind::ServerSettings);
        QVERIFY(first);
        // Not blocking: the trigger came back while the dialog is open.
        QVERIFY(first->isVisible());
        QVERIFY(QTest::qWaitForWindowActive(first));
        // Escape closes it and the registry forgets it at once, while the object goes later, hence
        // the retry below.
        QTest::keyClick(first, Qt::Key_Escape);
        QVERIFY(!s->main->dialogs().isOpen(ScreenDialogs::Kind::ServerSettings));
        QTRY_VERIFY(!first);

        // Both kinds at once, each still one; both go with the screen.
        server->trigger();
        // Two triggers of the shortcut item, with the server dialog open, still give one of each.
        settingsItem(*s, "globalShortcutItem")->trigger();
        settingsItem(*s, "globalShortcutItem")->trigger();
        QCOMPARE(openServerDialogs(), 1);
        QCOMPARE(s->window.findChildren<GlobalShortcutDialog*>().size(), 1);
        const QPointer<QDialog> server2 = s->main->dialogs().dialog(ScreenDialogs::Kind::ServerSettings);
        const QPointer<QDialog> shortcut = s->main->dialogs().dialog(ScreenDialogs::Kind::GlobalShortcut);
        QVERIFY(server2 && shortcut);
        // The window they belong to stays: the screen alone takes them away.
        delete s->main;
        s->main = nullptr;
        QVERIFY(!server2);
        QVERIFY(!shortcut);
    }

    void firstRunHintUntilAcknowledged()
    {
        const QString path = m_dir.filePath(QStringLiteral("hint.json"));
        // The hint must come back on each new screen until acknowledged.
        const QString title = QStringLiteral("Dorvik lives in your tray");
        {
            Screen s(*m_stack, path);
            QCOMPARE(toastTitles(s.toasts), QStringList { title });
            const Toast* hint = s.toasts.find(s.toasts.visibleIds().first());
            QCOMPARE(hint->description,
                QStringLiteral("Closing this window keeps the timer running in the background — press "
                               "Ctrl+Shift+Space to summon Dorvik from inside any app."));
            // Sticky, so it stays until its action is used.
            QVERIFY(hint->sticky);
            QCOMPARE(hint->action->label, QStringLiteral("Got it"));
        }
        // Quit without "Got it": shown again.
        {
            Screen s(*m_stack, path);
            QCOMPARE(toastTitles(s.toasts), QStringList { title });
            // Triggering the hint's action records the acknowledgement.
            s.toasts.trigger(s.toasts.visibleIds().first());
            QCOMPARE(s.preferences.value(prefs::firstRunHintShown), QStringLiteral("1"));
        }
        // A third screen on the same file reads the acknowledgement and shows nothing.
        Screen s(*m_stack, path);
        QVERIFY(toastTitles(s.toasts).isEmpty());
    }

    // Closed to the tray, the running timer stops counting seconds nobody sees; shown, it does again.
    void hiddenScreenCountsMinutes()
    {
        Screen s(*m_stack, m_dir.filePath(QStringLiteral("hidden.json")));
        QTRY_VERIFY(!s.tracking.loading());
        // Started 90 s ago so the elapsed time is well above zero.
        test::await(s.tracking.startTimer(QDateTime::currentDateTime().addSecs(-90)));
        // The tracking context's own timer drives the elapsed display.
        auto* tick = s.tracking.findChild<QTimer*>(QStringLiteral("elapsedTick"));
        QVERIFY(tick && tick->isActive());
        QCOMPARE(tick->interval(), 1000);
        // Hidden, the tick turns into a single shot with a longer interval of at most 30 s, rather
        // than stopping.
        s.window.hide();
        QVERIFY(tick->isActive());
        QVERIFY(tick->isSingleShot());
        QVERIFY(tick->interval() > 1000 && tick->interval() <= 30'000);
        // Shown again, it returns to a repeating second.
        s.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s.window));
        QVERIFY(!tick->isSingleShot());
        QCOMPARE(tick->interval(), 1000);
        // Elapsed must match the running entry's start within one second after the switch back.
        const qint64 now = s.tracking.running()->timeEntry->timeStartedAt->secsTo(QDateTime::currentDateTime());
        QVERIFY(std::abs(s.tracking.elapsedSeconds() - now) <= 1);
    }

    // The hint belongs to the screen: signing out takes it away unacknowledged, and signing in again
    // shows it once, not once more for every sign-in.
    void firstRunHintLeavesWithTheScreen()
    {
        Screen s(*m_stack, m_dir.filePath(QStringLiteral("hint-cycles.json")));
        // Three rounds of sign-out and sign-in on one preference file.
        for (int signIn = 0; signIn < 3; ++signIn) {
            QCOMPARE(toastTitles(s.toasts), QStringList { QStringLiteral("Dorvik lives in your tray") });
            // Deleting the screen removes the hint without storing the acknowledgement.
            delete s.main;
            s.main = nullptr;
            QCOMPARE(s.toasts.count(), 0);
            QVERIFY(!s.preferences.contains(prefs::firstRunHintShown));
            // The new screen adds the hint again, exactly once.
            s.main = new MainScreen(s.services, s.tracking, s.refData);
        }
        // Another toast of the screen's time stays.
        s.toasts.success(QStringLiteral("Time entry added"));
        delete s.main;
        s.main = nullptr;
        QCOMPARE(toastTitles(s.toasts), QStringList { QStringLiteral("Time entry added") });
    }

    // A theme switch while everything of the signed-in window exists (a running timer, the dialogs, the
    // menus and the pickers' panels, opened once before) leaves no text or style in the other theme.
    void themeSwitchReachesEveryText()
    {
        Screen s(*m_stack, m_dir.filePath(QStringLiteral("switch.json")));
        // Starts from light, so the first switch goes to dark.
        s.theme.set(ThemeChoice::Light);
        QTRY_VERIFY(!s.tracking.loading());
        QTRY_VERIFY(!s.refData.loading());
        // An entry and a running timer give list and timer texts to check.
        addEntry(s.tracking, QDateTime(QDate::currentDate(), QTime(0, 5)), 1800, QStringLiteral("Early work"));
        test::await(s.tracking.startTimer(QDateTime::currentDateTime().addSecs(-600)));
        auto* composer = s.main->findChild<Composer*>();
        auto* list = s.main->findChild<EntriesList*>();
        const auto dialogsShown = [&s] {
            int shown = 0;
            for (const QDialog* dialog : s.window.findChildren<QDialog*>())
                shown += dialog->isVisible() ? 1 : 0;
            return shown;
        };
        s.window.activateWindow();
        QTRY_VERIFY(s.window.isActiveWindow());

        // Switches to dark, then back to light, waiting up to 2 s each time for stale colours to
        // clear; the wait's result is ignored because the check after it reports what was left.
        const auto switchBothWays = [&s](const char* state) {
            for (const bool dark : { true, false }) {
                s.theme.set(dark ? ThemeChoice::Dark : ThemeChoice::Light);
                const ThemePalette& now = dark ? ThemePalette::dark() : ThemePalette::light();
                const ThemePalette& before = dark ? ThemePalette::light() : ThemePalette::dark();
                (void)QTest::qWaitFor([&] { return staleColors(before, now).isEmpty(); }, 2000);
                const QStringList stale = staleColors(before, now);
                QVERIFY2(stale.isEmpty(),
                    qPrintable(QLatin1StringView(state) + QStringLiteral(": ") + stale.join(QStringLiteral("; "))));
            }
        };

        // The popups, opened once so that they exist in the first theme.
        composer->projectPicker()->openPanel();
        QTRY_VERIFY(composer->projectPicker()->isPanelOpen());
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!composer->projectPicker()->isPanelOpen());
        composer->findChild<TagPicker*>()->openPanel();
        QTRY_VERIFY(QApplication::activePopupWidget());
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());
        // Switching modes builds the manual-entry view too.
        composer->setChosenMode(Composer::Mode::Manual);
        composer->setChosenMode(Composer::Mode::Timer);
        switchBothWays("main screen");

        QMenu* menu = settingsMenu(s);
        // The menu is open during the switch, so its visible texts are checked.
        menu->popup(s.window.mapToGlobal(QPoint(40, 40)));
        QTRY_COMPARE(QApplication::activePopupWidget(), menu);
        switchBothWays("settings menu");
        // Closed before the dialogs open.
        menu->close();
        QTRY_VERIFY(!QApplication::activePopupWidget());

        // Server settings, the shortcut dialog and the entry editor open together; the wait is for
        // a modal one.
        settingsItem(s, "serverSettingsItem")->trigger();
        settingsItem(s, "globalShortcutItem")->trigger();
        Q_EMIT list->editRequested(s.tracking.weekEntries().first());
        QTRY_VERIFY(QApplication::activeModalWidget());
        switchBothWays("dialogs");
        // Each visible dialog is rejected, so no answer is stored.
        for (QDialog* dialog : s.window.findChildren<QDialog*>()) {
            if (dialog->isVisible())
                dialog->reject();
        }
        QTRY_COMPARE(dialogsShown(), 0);

        // The delete confirmation is the only dialog shown.
        Q_EMIT list->deleteRequested(s.tracking.weekEntries().first());
        QTRY_COMPARE(dialogsShown(), 1);
        switchBothWays("delete confirmation");
        test::await(s.tracking.stopTimer());
    }

    void screenshots()
    {
        // The fake reports launch at login as on, so the menu pictures show it checked.
        FakeDesktopHost host(m_stack->bridge);
        host.state->autostart = true;
        Screen s(*m_stack, m_dir.filePath(QStringLiteral("shots.json")));
        // Keeps the first-run hint out of the pictures.
        s.toasts.clear();
        QTRY_VERIFY(!s.tracking.loading());
        QTRY_VERIFY(!s.refData.loading());
        const QDateTime today(QDate::currentDate(), QTime(0, 0));
        // Today at 9:00 for 1.5 h and yesterday at 14:00 for 45 min.
        addEntry(s.tracking, today.addSecs(9 * 3600), 5400, QStringLiteral("Write the quarterly report"));
        addEntry(s.tracking, today.addDays(-1).addSecs(14 * 3600), 2700, QStringLiteral("Review pull requests"));
        auto* composer = s.main->findChild<Composer*>();
        auto* list = s.main->findChild<EntriesList*>();
        QVERIFY(composer && list);

        // The whole screen as the user sees it, popups and dialogs included, in both themes.
        const auto shoot = [&s](const QString& name) {
            // Each name is saved in light and then dark, so the theme is dark after each call.
            for (const ThemeChoice choice : { ThemeChoice::Light, ThemeChoice::Dark }) {
                s.theme.set(choice);
                // Time for the switch to repaint before the grab.
                QTest::qWait(250);
                // Every open popup, a submenu beside its menu included.
                QRect frame = s.window.geometry();
                for (const QWidget* popup : QApplication::topLevelWidgets()) {
                    if (popup->isVisible() && popup->windowType() == Qt::Popup)
                        frame = frame.united(popup->geometry());
                }
                const QPixmap shot
                    = s.window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
                QVERIFY(shot.save(test::screenshotPath(
                    name + (choice == ThemeChoice::Dark ? QStringLiteral("-dark") : QStringLiteral("-light")))));
                // The window, popups and dialogs inside the frame, which the picture check
                // examines.
                QList<const QWidget*> shown { &s.window };
                for (const QWidget* popup : QApplication::topLevelWidgets()) {
                    if (popup->isVisible() && (popup->windowType() == Qt::Popup || popup->windowType() == Qt::Dialog))
                        shown.append(popup);
                }
                const QString problems
                    = test::pictureProblems(shot, frame.topLeft(), shown, choice == ThemeChoice::Dark);
                QVERIFY2(problems.isEmpty(), qPrintable(name + u' ' + problems));
            }
        };
        s.window.activateWindow();
        QTRY_VERIFY(s.window.isActiveWindow());
        shoot(QStringLiteral("main-idle"));

        // The settings menu, hanging from its button.
        QMenu* menu = settingsMenu(s);
        // The mount-time read of launch at login has answered.
        QTRY_VERIFY(settingsItem(s, "launchAtLoginItem")->isChecked());
        auto* settingsButton = s.tools->findChild<QToolButton*>(QStringLiteral("settingsButton"));
        QTest::mouseClick(settingsButton, Qt::LeftButton);
        QTRY_COMPARE(QApplication::activePopupWidget(), menu);
        // Right edges aligned.
        QCOMPARE(menu->geometry().right(), settingsButton->mapToGlobal(settingsButton->rect().bottomRight()).x());
        QCOMPARE(menuOrder(menu), expectedSettingsOrder());
        QCOMPARE(menu->findChild<QLabel*>(QStringLiteral("signedInEmail"))->text(), QStringLiteral("ada@dorvik.test"));
        QVERIFY(!settingsItem(s, "hideDockIconItem")->isChecked());
        shoot(QStringLiteral("main-settings-menu"));
        // Every item lies inside the menu, so nothing is cut off; the combination and the submenus' current
        // values are drawn at the right end of their items, where "Launch at login" has nothing.
        QVERIFY(menu->width() >= 224);
        for (QAction* action : menu->actions())
            QVERIFY2(menu->rect().contains(menu->actionGeometry(action)), qPrintable(action->text()));
        // The menu drawn as an image, in the dark theme left by the last shot.
        const QImage drawn = menu->grab().toImage();
        QMenu* idle = settingsSubmenu(s, "idleDetectionMenu");
        QMenu* longTimer = settingsSubmenu(s, "longTimerMenu");
        // Ink near the right end of an item, short of where a submenu's arrow goes.
        const auto rightEnd = [&](QAction* item) {
            const qreal ratio = drawn.devicePixelRatio();
            const QRect row = menu->actionGeometry(item);
            const QRect region(QPoint(int((row.right() - row.width() / 3) * ratio), int(row.top() * ratio)),
                QPoint(int((row.right() - 24) * ratio), int(row.bottom() * ratio)));
            return inkIn(drawn, region.intersected(drawn.rect()),
                drawn.pixelColor(int(row.center().x() * ratio), int((row.top() + 1) * ratio)));
        };
        // Items with a value after the tab show more than 20 ink pixels there; launch at login
        // shows none.
        for (QAction* labelled : { settingsItem(s, "globalShortcutItem"), idle->menuAction(), longTimer->menuAction() })
            QVERIFY2(rightEnd(labelled) > 20, qPrintable(labelled->text()));
        QCOMPARE(rightEnd(settingsItem(s, "launchAtLoginItem")), 0);
        // The menu's own colours followed the theme to dark.
        QVERIFY(menu->findChild<QLabel*>(QStringLiteral("versionLine"))
                    ->styleSheet()
                    .contains(ThemePalette::dark().mutedText.name()));

        // The submenus, opened with the arrow keys: past "Launch at login" to "Idle detection", then
        // back and down to "Long-timer reminder".
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Down);
        QCOMPARE(menu->activeAction(), idle->menuAction());
        QTest::keyClick(menu, Qt::Key_Right);
        QTRY_COMPARE(QApplication::activePopupWidget(), idle);
        // The parent menu stays open beside the submenu.
        QVERIFY(menu->isVisible());
        QCOMPARE(entries(idle), idleChoices + QStringList({ QStringLiteral("-"), QStringLiteral("Custom…") }));
        QCOMPARE(markedEntry(idle), QStringLiteral("After 10 min"));
        QCOMPARE(triggerLabel(idle), QStringLiteral("After 10 min"));
        shoot(QStringLiteral("main-settings-idle-detection"));
        // Shrinking the menu by 8 px on each side allows a slight overlap at the edge.
        QVERIFY(!idle->geometry().intersects(menu->geometry().adjusted(8, 0, -8, 0)));
        QTest::keyClick(idle, Qt::Key_Left);
        QTRY_COMPARE(QApplication::activePopupWidget(), menu);
        QTest::keyClick(menu, Qt::Key_Down);
        QCOMPARE(menu->activeAction(), longTimer->menuAction());
        QTest::keyClick(menu, Qt::Key_Right);
        QTRY_COMPARE(QApplication::activePopupWidget(), longTimer);
        QCOMPARE(entries(longTimer), longTimerChoices);
        QCOMPARE(markedEntry(longTimer), QStringLiteral("After 4h"));
        QCOMPARE(triggerLabel(longTimer), QStringLiteral("After 4h"));
        shoot(QStringLiteral("main-settings-long-timer"));
        // Escape closes only the submenu, and the next one the menu.
        QTest::keyClick(longTimer, Qt::Key_Escape);
        QTRY_COMPARE(QApplication::activePopupWidget(), menu);
        QTest::keyClick(menu, Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());

        composer->projectPicker()->openPanel();
        QTRY_VERIFY(composer->projectPicker()->isPanelOpen());
        shoot(QStringLiteral("main-picker-open"));
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!composer->projectPicker()->isPanelOpen());

        composer->setChosenMode(Composer::Mode::Manual);
        shoot(QStringLiteral("main-manual"));
        composer->setChosenMode(Composer::Mode::Timer);

        const TimeEntryView first = s.tracking.weekEntries().first();
        Q_EMIT list->editRequested(first);
        QTRY_VERIFY(QApplication::activeModalWidget());
        shoot(QStringLiteral("main-editor-open"));
        // Escape closes the editor without saving.
        QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activeModalWidget());

        Q_EMIT list->deleteRequested(first);
        QTRY_VERIFY(QApplication::activeModalWidget());
        shoot(QStringLiteral("main-delete-confirmation"));
        QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activeModalWidget());

        // A timer running for 25 minutes.
        test::await(s.tracking.startTimer(QDateTime::currentDateTime().addSecs(-1500)));
        shoot(QStringLiteral("main-running"));
        test::await(s.tracking.stopTimer());

        // Far enough back that the demo data has nothing.
        for (int i = 0; i < 5; ++i)
            s.tracking.goToPreviousWeek();
        // Waits for the earlier week to load before checking it is empty.
        QTRY_VERIFY(!s.tracking.weekLoading());
        QVERIFY(s.tracking.weekEntries().isEmpty());
        shoot(QStringLiteral("main-empty-week"));
    }

    // Without a tray showing the icon the host keeps the taskbar entry whatever the choice: the
    // switch says so under it, and still stores the choice, which applies once a tray is there.
    void hideDockIconWithoutATray()
    {
        FakeDesktopHost host(m_stack->bridge);
        // The tray question's reply is kept here and answered by the test.
        std::optional<CommandReply> held; // the first question is answered late
        m_stack->bridge.registerAsyncCommand(
            QStringLiteral("tray_is_shown"), [&held](const CommandArgs&, CommandReply reply) { held = reply; });
        Screen s(*m_stack, m_dir.filePath(QStringLiteral("dock-no-tray.json")));
        QMenu* menu = settingsMenu(s);
        QAction* item = settingsItem(s, "hideDockIconItem");
        const QString note
            = QStringLiteral("No tray on this desktop: the taskbar entry stays so the window can be reached");
        QStringList withNote = expectedSettingsOrder();
        // The note is one more block right after "Hide Dock icon".
        withNote.insert(withNote.indexOf(QStringLiteral("Hide Dock icon")) + 1, QStringLiteral("block"));
        // True only when the label, its accessible description, the item's tooltip and the menu
        // order all carry the note.
        const auto noteShown = [&] {
            const auto* label = menu->findChild<QLabel*>(QStringLiteral("dockNoTrayNoteText"));
            return label && menuOrder(menu) == withNote && label->text() == note
                && label->accessibleDescription() == note && item->toolTip() == note;
        };

        // The screen asked at mount; answering false means no tray.
        QTRY_VERIFY(held);
        held->resolve(false);
        QTRY_VERIFY(noteShown());
        // The switch stays usable without a tray; the choice is stored and sent to the host.
        QVERIFY(item->isEnabled());
        item->trigger();
        QTRY_COMPARE(s.preferences.value(prefs::dockHidden), QStringLiteral("1"));
        QVERIFY(item->isChecked());
        QVERIFY(host.state->calls.contains(QStringLiteral("set_dock_visible false")));

        // A tray comes and goes.
        m_stack->bridge.emitEvent(QStringLiteral("tray:shown-changed"), true);
        QCOMPARE(menuOrder(menu), expectedSettingsOrder());
        QVERIFY(!menu->findChild<QLabel*>(QStringLiteral("dockNoTrayNoteText")));
        QVERIFY(item->toolTip() != note);
        m_stack->bridge.emitEvent(QStringLiteral("tray:shown-changed"), false);
        QVERIFY(noteShown());

        // An answer to a question asked before the last change does not undo it.
        held.reset();
        Screen late(*m_stack, m_dir.filePath(QStringLiteral("dock-no-tray-late.json")));
        QTRY_VERIFY(held);
        // The tray appears after the question was asked; the late false answer must not bring the
        // note back.
        m_stack->bridge.emitEvent(QStringLiteral("tray:shown-changed"), true);
        held->resolve(false);
        // Answers come back in order: once this one is back, so is the late one.
        QVERIFY(!test::await(m_stack->hostApi.autostartIsEnabled()));
        QCOMPARE(menuOrder(settingsMenu(late)), expectedSettingsOrder());
    }

private:
    // Held by pointer so init and cleanup build them anew for each test.
    std::unique_ptr<test::DevServerProcess> m_server;
    std::unique_ptr<test::ServiceStack> m_stack;
    // Shared across tests; each test uses its own file names.
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestMainScreen)
#include "TestMainScreen.moc"
