// The main screen over the real tracking and reference-data contexts against the stand-in service:
// footer totals, the selected day following the week, the header's controls, the settings menu's
// order, the first-run hint, and screenshots of the whole screen in both themes.

#include "tests/support/AwaitTask.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/ServiceStack.h"
#include "tests/support/TestSupport.h"
#include "ui/common/ManualColorScheme.h"
#include "ui/common/Notifier.h"
#include "ui/common/PreferenceKeys.h"
#include "ui/common/PreferenceStore.h"
#include "ui/common/ThemePreference.h"
#include "ui/common/Toasts.h"
#include "ui/common/widgets/ThemeController.h"
#include "ui/common/widgets/ToastHost.h"
#include "ui/desktop/widgets/FooterTotals.h"
#include "ui/desktop/widgets/HeaderTools.h"
#include "ui/desktop/widgets/MainScreen.h"
#include "ui/service/ApiBaseUrl.h"
#include "ui/tracking/RefDataProvider.h"
#include "ui/tracking/TimeFormats.h"
#include "ui/tracking/TrackingProvider.h"
#include "ui/tracking/widgets/Composer.h"
#include "ui/tracking/widgets/EntriesList.h"
#include "ui/tracking/widgets/ProjectTaskPicker.h"
#include "ui/tracking/widgets/WeekStrip.h"
#include "ui/tracking/widgets/WeekStripDayCell.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace dorvik;
using namespace std::chrono_literals;

namespace {

Timing quietTiming()
{
    Timing t;
    t.pollWithoutHub = 10min;
    t.pollWithHub = 10min;
    return t;
}

// A signed-in window as the app root would show it: the header's tools above the main screen.
struct Screen {
    explicit Screen(test::ServiceStack& stack, const QString& preferencesPath)
        : preferences(preferencesPath)
        , theme(preferences, scheme)
        , themeController(theme)
        , baseUrl(preferences, stack.baseUrl)
        , notifier(stack.bridge)
        , refData(stack.services, Clock::system(), timing)
        , tracking(stack.services, stack.sessions, toasts, notifier, Clock::system(), timing)
    {
        SignedInServices services{stack.sessions, baseUrl, stack.services, toasts, stack.hostApi, preferences, theme,
            Clock::system(), timing};
        window.resize(400, 600);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        tools = new HeaderTools(services, tracking);
        auto* header = new QHBoxLayout;
        header->addStretch(1);
        header->addWidget(tools);
        header->setContentsMargins(0, 6, 0, 6);
        layout->addLayout(header);
        main = new MainScreen(services, tracking, refData);
        layout->addWidget(main, 1);
        toastHost = new ToastHost(toasts, &window);
        window.show();
    }
    ~Screen()
    {
        // The widgets go before the contexts they show.
        delete main;
        delete tools;
    }

    ManualColorScheme scheme;
    Timing timing = quietTiming();
    PreferenceStore preferences;
    ThemePreference theme;
    ThemeController themeController;
    ApiBaseUrl baseUrl;
    Toasts toasts{std::chrono::minutes(10)};
    Notifier notifier;
    RefDataProvider refData;
    TrackingProvider tracking;
    QWidget window;
    HeaderTools* tools = nullptr;
    MainScreen* main = nullptr;
    ToastHost* toastHost = nullptr;
};

QStringList toastTitles(const Toasts& toasts)
{
    QStringList titles;
    for (Toasts::Id id : toasts.visibleIds())
        titles.append(toasts.find(id)->title);
    return titles;
}

void addEntry(TrackingProvider& tracking, const QDateTime& start, qint64 seconds, const QString& notes)
{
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
        m_stack.reset();
        m_server.reset();
    }

    void footerTotalsCountTheRunningTimer()
    {
        Screen s(*m_stack, m_dir.filePath(QStringLiteral("totals.json")));
        QTRY_VERIFY(!s.tracking.loading());
        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime today(now.date(), QTime(0, 0));
        const qint64 before = FooterTotals::compute(s.tracking, Clock::system()).week;
        const qint64 todayBefore = FooterTotals::compute(s.tracking, Clock::system()).today;
        // Yesterday at noon and today at its first minute, half an hour each.
        addEntry(s.tracking, today.addDays(-1).addSecs(12 * 3600), 1800, QStringLiteral("yesterday"));
        addEntry(s.tracking, today.addSecs(60), 1800, QStringLiteral("today"));
        test::await(s.tracking.startTimer(now.addSecs(-600)));
        QVERIFY(s.tracking.running());

        const QDate monday = now.date().addDays(1 - now.date().dayOfWeek());
        const bool yesterdayThisWeek = now.date().addDays(-1) >= monday;
        const qint64 elapsed = s.tracking.elapsedSeconds();
        const FooterTotals::Totals totals = FooterTotals::compute(s.tracking, Clock::system());
        QCOMPARE(totals.today - todayBefore, 1800 + elapsed);
        QCOMPARE(totals.week - before, 1800 + elapsed + (yesterdayThisWeek ? 1800 : 0));
        auto* todayLabel = s.main->findChild<QLabel*>(QStringLiteral("todayTotal"));
        QTRY_VERIFY(todayLabel->text().contains(
            formatCompactDuration(double(FooterTotals::compute(s.tracking, Clock::system()).today))));
        QVERIFY(todayLabel->text().startsWith(QStringLiteral("Today")));
        if (todayBefore == 0)
            QVERIFY(todayLabel->text().contains(QStringLiteral("40m")));
        QVERIFY(s.main->findChild<QLabel*>(QStringLiteral("weekTotal"))->text().startsWith(QStringLiteral("This week")));
        test::await(s.tracking.stopTimer());
    }

    void anotherWeekClearsTheSelectedDay()
    {
        Screen s(*m_stack, m_dir.filePath(QStringLiteral("week.json")));
        QTRY_VERIFY(!s.tracking.loading());
        auto* strip = s.main->findChild<WeekStrip*>();
        QVERIFY(strip);
        QTest::mouseClick(strip->cell(0), Qt::LeftButton);
        QVERIFY(!strip->selectedDay().isEmpty());
        s.tracking.goToPreviousWeek();
        QVERIFY(strip->selectedDay().isEmpty());
    }

    void headerControls()
    {
        Screen s(*m_stack, m_dir.filePath(QStringLiteral("header.json")));
        auto* offline = s.tools->findChild<QLabel*>(QStringLiteral("offlineIndicator"));
        QVERIFY(offline->isHidden());
        QCOMPARE(offline->toolTip(),
            QStringLiteral("Can't reach Dorvik — changes are disabled until the connection is back"));

        auto* themeButton = s.tools->findChild<QToolButton*>(QStringLiteral("themeButton"));
        QCOMPARE(themeButton->toolTip(), QStringLiteral("Theme"));
        auto* menu = themeButton->findChild<QMenu*>(QStringLiteral("themeMenu"));
        QStringList items;
        for (QAction* a : menu->actions())
            items.append(a->text());
        QCOMPARE(items, (QStringList{QStringLiteral("Light"), QStringLiteral("Dark"), QStringLiteral("System")}));
        menu->actions().at(1)->trigger();
        QCOMPARE(s.theme.read(), ThemeChoice::Dark);
        QCOMPARE(s.preferences.value(prefs::theme), QStringLiteral("dark"));

        // The settings menu's fixed order.
        auto* settings = s.tools->findChild<QToolButton*>(QStringLiteral("settingsButton"));
        auto* settingsMenu = settings->findChild<QMenu*>(QStringLiteral("settingsMenu"));
        QStringList order;
        for (QAction* a : settingsMenu->actions())
            order.append(a->isSeparator() ? QStringLiteral("-") : a->text().isEmpty() ? QStringLiteral("block") : a->text());
        QCOMPARE(order, (QStringList{QStringLiteral("block"), QStringLiteral("-"), QStringLiteral("Server settings…"),
                            QStringLiteral("-"), QStringLiteral("Sign out"), QStringLiteral("-"), QStringLiteral("block")}));
    }

    void firstRunHintUntilAcknowledged()
    {
        const QString path = m_dir.filePath(QStringLiteral("hint.json"));
        const QString title = QStringLiteral("Dorvik lives in your tray");
        {
            Screen s(*m_stack, path);
            QCOMPARE(toastTitles(s.toasts), QStringList{title});
            const Toast* hint = s.toasts.find(s.toasts.visibleIds().first());
            QCOMPARE(hint->description,
                QStringLiteral("Closing this window keeps the timer running in the background — press "
                               "Ctrl+Shift+Space to summon Dorvik from inside any app."));
            QVERIFY(hint->sticky);
            QCOMPARE(hint->action->label, QStringLiteral("Got it"));
        }
        // Quit without "Got it": shown again.
        {
            Screen s(*m_stack, path);
            QCOMPARE(toastTitles(s.toasts), QStringList{title});
            s.toasts.trigger(s.toasts.visibleIds().first());
            QCOMPARE(s.preferences.value(prefs::firstRunHintShown), QStringLiteral("1"));
        }
        Screen s(*m_stack, path);
        QVERIFY(toastTitles(s.toasts).isEmpty());
    }

    void screenshots()
    {
        Screen s(*m_stack, m_dir.filePath(QStringLiteral("shots.json")));
        s.toasts.clear();
        QTRY_VERIFY(!s.tracking.loading());
        QTRY_VERIFY(!s.refData.loading());
        const QDateTime today(QDate::currentDate(), QTime(0, 0));
        addEntry(s.tracking, today.addSecs(9 * 3600), 5400, QStringLiteral("Write the quarterly report"));
        addEntry(s.tracking, today.addDays(-1).addSecs(14 * 3600), 2700, QStringLiteral("Review pull requests"));
        auto* composer = s.main->findChild<Composer*>();
        auto* list = s.main->findChild<EntriesList*>();
        QVERIFY(composer && list);

        // The whole screen as the user sees it, popups and dialogs included, in both themes.
        const auto shoot = [&s](const QString& name) {
            for (const ThemeChoice choice : {ThemeChoice::Light, ThemeChoice::Dark}) {
                s.theme.set(choice);
                QTest::qWait(250);
                const QRect frame = s.window.geometry().united(QApplication::activePopupWidget()
                        ? QApplication::activePopupWidget()->geometry()
                        : QRect());
                const QPixmap shot = s.window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
                QVERIFY(shot.save(test::screenshotPath(
                    name + (choice == ThemeChoice::Dark ? QStringLiteral("-dark") : QStringLiteral("-light")))));
            }
        };
        s.window.activateWindow();
        QTRY_VERIFY(s.window.isActiveWindow());
        shoot(QStringLiteral("main-idle"));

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
        QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activeModalWidget());

        Q_EMIT list->deleteRequested(first);
        QTRY_VERIFY(QApplication::activeModalWidget());
        shoot(QStringLiteral("main-delete-confirmation"));
        QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activeModalWidget());

        test::await(s.tracking.startTimer(QDateTime::currentDateTime().addSecs(-1500)));
        shoot(QStringLiteral("main-running"));
        test::await(s.tracking.stopTimer());

        // Far enough back that the demo data has nothing.
        for (int i = 0; i < 5; ++i)
            s.tracking.goToPreviousWeek();
        QTRY_VERIFY(!s.tracking.weekLoading());
        QVERIFY(s.tracking.weekEntries().isEmpty());
        shoot(QStringLiteral("main-empty-week"));
    }

private:
    std::unique_ptr<test::DevServerProcess> m_server;
    std::unique_ptr<test::ServiceStack> m_stack;
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestMainScreen)
#include "TestMainScreen.moc"
