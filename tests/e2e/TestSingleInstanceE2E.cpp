// One program per desktop session, with the real dorvik binary: a second start hands over to the
// running one and ends, the running one's window comes forward, and the panel (a stand-in
// StatusNotifierWatcher, sni_watcher.py) still holds exactly one tray item. Runs without any XEmbed
// tray, so the D-Bus item is the only tray a process has.
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/TrayPanel.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <memory>

using namespace dorvik;
using test::activeWindow;
using test::mainWindow;
using test::run;
using test::xdotool;

namespace {

// The first mapped window whose X class name is `name`.
QString windowOfClass(const QString& name)
{
    return run(QStringLiteral("xdotool"),
        { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--classname"),
            QLatin1Char('^') + name + QLatin1Char('$') })
        .section(QLatin1Char('\n'), 0, 0);
}

// Waits for the process to end by itself and answers whether it ended with 0.
[[nodiscard]] bool endsWithZero(test::ProgramUnderTest& dorvik)
{
    return dorvik.waitForExit(2 * test::waitBoundMs) && dorvik.process().exitCode() == 0;
}

// Waits until the program runs as the user sees it: its window mapped, its tray item on the panel.
[[nodiscard]] bool shownWithTray()
{
    return test::waitFor([] { return !mainWindow().isEmpty(); }, 2 * test::waitBoundMs)
        && test::waitFor([] { return test::PanelWatcher::items().size() == 1; });
}

// The program's main windows that are mapped now.
qsizetype mainWindows()
{
    qsizetype count = 0;
    for (const test::Geometry& g : test::dorvikWindows())
        count += g.width >= 360 && g.height >= 480 ? 1 : 0;
    return count;
}

} // namespace

class TestSingleInstanceE2E : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_watcher = std::make_unique<test::PanelWatcher>();
        QVERIFY(m_watcher->waitUntilReady());
    }

    void cleanup() { m_watcher.reset(); }

    // Whatever state the running window is in, a second start (the launcher clicked while the program
    // started at login runs) ends at once with 0 and the running window is in front.
    void secondStartBringsTheFirstForward_data()
    {
        QTest::addColumn<QString>("away");
        QTest::newRow("closed to the tray") << QStringLiteral("close");
        QTest::newRow("minimised") << QStringLiteral("minimise");
        QTest::newRow("behind another window") << QStringLiteral("cover");
    }
    void secondStartBringsTheFirstForward()
    {
        QFETCH(QString, away);
        test::ProgramUnderTest first;
        QVERIFY(shownWithTray());
        const QString window = mainWindow();
        xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), window });

        // Another program, whose window takes the focus in the last case.
        QProcess other;
        const auto endOther = qScopeGuard([&other] {
            other.kill();
            other.waitForFinished(5'000);
        });
        if (away == QLatin1StringView("close")) {
            xdotool({ QStringLiteral("key"), QStringLiteral("alt+F4") });
            QVERIFY(test::waitFor([&] { return mainWindow().isEmpty(); }));
        } else if (away == QLatin1StringView("minimise")) {
            xdotool({ QStringLiteral("windowminimize"), QStringLiteral("--sync"), window });
            QVERIFY(test::waitFor([&] { return mainWindow().isEmpty(); }));
        } else {
            other.start(QStringLiteral("xmessage"),
                { QStringLiteral("-name"), QStringLiteral("other-program"), QStringLiteral("another program") });
            QVERIFY(test::waitFor([&] { return !windowOfClass(QStringLiteral("other-program")).isEmpty(); }));
            xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                windowOfClass(QStringLiteral("other-program")) });
            QVERIFY(test::waitFor([&] { return activeWindow() != window; }));
        }

        test::ProgramUnderTest second;
        QVERIFY2(endsWithZero(second), "the second start did not hand over and end with 0");
        QVERIFY(second.output().isEmpty());
        QVERIFY(first.isRunning());
        QTRY_COMPARE_WITH_TIMEOUT(mainWindow(), window, test::waitBoundMs);
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), window, test::waitBoundMs);
        QCOMPARE(test::PanelWatcher::items().size(), 1);
    }

    // Two starts at the same moment (the login session and an impatient user): exactly one stays,
    // with one window and one tray item.
    void simultaneousStartsLeaveOne()
    {
        test::ProgramUnderTest a;
        test::ProgramUnderTest b;
        QVERIFY(test::waitFor([&] { return !a.isRunning() || !b.isRunning(); }, 2 * test::waitBoundMs));
        test::ProgramUnderTest& ended = a.isRunning() ? b : a;
        test::ProgramUnderTest& running = a.isRunning() ? a : b;
        QVERIFY(endsWithZero(ended));
        QVERIFY(running.isRunning());
        QVERIFY(shownWithTray());
        QCOMPARE(mainWindows(), 1);
        QCOMPARE(test::PanelWatcher::items().size(), 1);
    }

private:
    std::unique_ptr<test::PanelWatcher> m_watcher;
};

QTEST_GUILESS_MAIN(TestSingleInstanceE2E)
#include "TestSingleInstanceE2E.moc"
