/*
 * Tests MainWindow on a live X server. It covers the title, icon, initial size and centring, and
 * the size limits, whether a resize comes from the window manager, an edge drag or the program. It
 * also covers replacing the content, the frame and taskbar toggles, and minimising on close when
 * there is no tray. The window commands registered on a HostBridge are called synchronously and
 * checked against the window, including a drag started by a command while a real button press is
 * held. xdotool, xwininfo and xprop act as the user and read what the X server and window manager
 * hold; init makes a fresh frameless window for every test.
 */
#include "dorvik/Version.h"
#include "host/HostBridge.h"
#include "host/MainWindow.h"
#include "host/WindowCommands.h"
#include "tests/host/ShellTestTools.h"
#include "tests/support/TestSupport.h"

#include <QLabel>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>

using namespace dorvik;

namespace {

// The native X window id in decimal, the form the X tools take.
QString windowId(const QWidget& w)
{
    return QString::number(w.winId());
}

// The window's size as the X server has it.
QSize serverSize(const QWidget& w)
{
    // xwininfo prints lines such as "  Width: 400"; value takes the text after the key up to the
    // line end, so that line gives 400, and a missing key gives -1.
    const QString info = test::runTool(QStringLiteral("xwininfo"), { QStringLiteral("-id"), windowId(w) });
    auto value = [&](QLatin1StringView key) {
        const qsizetype at = info.indexOf(key);
        return at < 0 ? -1 : info.mid(at + key.size()).section(QLatin1Char('\n'), 0, 0).trimmed().toInt();
    };
    return { value(QLatin1StringView("Width:")), value(QLatin1StringView("Height:")) };
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_window = std::make_unique<MainWindow>();
        // Every test starts frameless; frameRemoval sets its own choice.
        m_window->setDecorated(false);
    }
    void cleanup() { m_window.reset(); }

    void shapeAndSizeLimits()
    {
        MainWindow& w = *m_window;
        QCOMPARE(w.objectName(), QStringLiteral("main"));
        QCOMPARE(w.windowTitle(), QStringLiteral("Dorvik"));
        // The icon's largest size is 32×32, so asking for 64 gives 32.
        QCOMPARE(w.windowIcon().actualSize(QSize(64, 64)), QSize(32, 32));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The first show gives 400×600, centred on the available screen area to within 2 px of
        // rounding.
        QCOMPARE(w.size(), QSize(400, 600));
        const QPoint screenCentre = w.screen()->availableGeometry().center();
        QVERIFY((w.frameGeometry().center() - screenCentre).manhattanLength() <= 2);

        // Asked through the window manager, as a user dragging an edge would.
        auto resizeTo = [&](int width, int height) {
            test::xdotool(
                { QStringLiteral("windowsize"), windowId(w), QString::number(width), QString::number(height) });
        };
        // 1000×300 is clamped to the 520 px maximum width and the 480 px minimum height.
        resizeTo(1000, 300);
        QTRY_COMPARE(w.size(), QSize(520, 480));
        // 200 rises to the 360 px minimum width; 700 is within limits.
        resizeTo(200, 700);
        QTRY_COMPARE(w.size(), QSize(360, 700));
        // No height limit beyond the one for every window: the screen is 800 high.
        w.resize(400, 1500);
        // A resize by the program is not bounded by the screen.
        QCOMPARE(w.size(), QSize(400, 1500));
        QCOMPARE(w.maximumHeight(), QWIDGETSIZE_MAX);
    }

    // A user drags an edge or a corner of the frameless window: the matching cursor shows there, and
    // the size follows the pointer within the size limits.
    void resizeByEdges_data()
    {
        QTest::addColumn<QPoint>("grab"); // from the window's bottom-right corner, or positive from its top-left
        QTest::addColumn<QPoint>("move");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QSize>("expected");
        QTest::addColumn<QPoint>("expectedShift");
        // Each row grabs 2 px inside an edge or corner, or 1 px for the top and left edges.
        QTest::newRow("right edge") << QPoint(-2, 300) << QPoint(60, 0) << int(Qt::SizeHorCursor) << QSize(460, 600)
                                    << QPoint();
        // −120 would give 280, so the 360 minimum holds.
        QTest::newRow("right edge, narrower than allowed")
            << QPoint(-2, 300) << QPoint(-120, 0) << int(Qt::SizeHorCursor) << QSize(360, 600) << QPoint();
        QTest::newRow("bottom edge") << QPoint(200, -2) << QPoint(0, 80) << int(Qt::SizeVerCursor) << QSize(400, 680)
                                     << QPoint();
        // 600 wide is capped at 520, while 660 high is allowed.
        QTest::newRow("bottom-right corner, wider than allowed")
            << QPoint(-2, -2) << QPoint(200, 60) << int(Qt::SizeFDiagCursor) << QSize(520, 660) << QPoint();
        // Dragging the left edge moves the window by the drag and keeps its right edge in place.
        QTest::newRow("left edge") << QPoint(1, 300) << QPoint(-40, 0) << int(Qt::SizeHorCursor) << QSize(440, 600)
                                   << QPoint(-40, 0);
        // The top edge follows the pointer only until the height reaches the 480 minimum, so it
        // moves 600 − 480 = 120 of the 200 px.
        QTest::newRow("top edge, lower than allowed")
            << QPoint(200, 1) << QPoint(0, 200) << int(Qt::SizeVerCursor) << QSize(400, 480) << QPoint(0, 120);
    }

    void resizeByEdges()
    {
        QFETCH(QPoint, grab);
        QFETCH(QPoint, move);
        QFETCH(int, cursor);
        QFETCH(QSize, expected);
        QFETCH(QPoint, expectedShift);
        MainWindow& w = *m_window;
        // A content widget, so that childAt finds a widget at the grab point whose cursor shows
        // the edge shape.
        w.setContent(new QLabel(QStringLiteral("content")));
        w.showAndFocus();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // The server's own size must match first, so the drag starts from 400×600.
        QCOMPARE(serverSize(w), QSize(400, 600));
        const QPoint start = w.pos();
        // Negative grab values count back from the right or bottom: −2 with width 400 gives x =
        // 398.
        const QPoint at(
            grab.x() < 0 ? w.width() + grab.x() : grab.x(), grab.y() < 0 ? w.height() + grab.y() : grab.y());
        QWidget* under = w.childAt(at);
        QVERIFY(under);
        QCOMPARE(int(under->cursor().shape()), cursor);

        test::xdotool({ QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"), windowId(w),
            QString::number(at.x()), QString::number(at.y()), QStringLiteral("mousedown"), QStringLiteral("1") });
        // Waits until the press has reached the application before moving.
        QTRY_VERIFY(QGuiApplication::mouseButtons().testFlag(Qt::LeftButton));
        // Four relative steps of a quarter of the move each; every move in the table is a multiple
        // of 4, so the steps add up to the full move.
        for (int step = 1; step <= 4; ++step)
            test::xdotool({ QStringLiteral("mousemove_relative"), QStringLiteral("--sync"), QStringLiteral("--"),
                QString::number(move.x() / 4), QString::number(move.y() / 4) });
        test::xdotool({ QStringLiteral("mouseup"), QStringLiteral("1") });
        QTRY_VERIFY(!QGuiApplication::mouseButtons().testFlag(Qt::LeftButton));
        // Both the server and Qt must report the final size; the position change then shows which
        // edge moved.
        QTRY_COMPARE(serverSize(w), expected);
        QTRY_COMPARE(w.size(), expected);
        QCOMPARE(w.pos(), start + expectedShift);

        // Maximised, the window has no edges to drag.
        w.showMaximized();
        QTRY_VERIFY(w.isMaximized());
        // No widget, or an arrow cursor: the edge handles are gone.
        QTRY_VERIFY(!w.childAt(at) || w.childAt(at)->cursor().shape() == Qt::ArrowCursor);
    }

    void contentFillsTheWindow()
    {
        auto* first = new QLabel(QStringLiteral("one"));
        m_window->setContent(first);
        // The QPointer becomes null once the replaced content is deleted, which setContent must
        // do.
        const QPointer<QLabel> firstRef(first);
        auto* second = new QLabel(QStringLiteral("two"));
        m_window->setContent(second);
        QVERIFY(firstRef.isNull());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // The new content covers the whole client area.
        QCOMPARE(second->geometry(), m_window->rect());
    }

    void frameRemoval_data()
    {
        QTest::addColumn<bool>("decorated");
        QTest::newRow("frameless") << false;
        QTest::newRow("decorated") << true;
    }

    void frameRemoval()
    {
        QFETCH(bool, decorated);
        // Set before the first show.
        m_window->setDecorated(decorated);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // The window manager's frame shows as the difference of frame and inner geometry.
        if (decorated)
            QTRY_VERIFY(m_window->frameGeometry().height() > m_window->geometry().height());
        else
            QTRY_COMPARE(m_window->frameGeometry(), m_window->geometry());
        QCOMPARE(m_window->isDecorated(), decorated);
    }

    // With a tray host a close request hides the window (TestHost). Run with DORVIK_TEST_NO_TRAY=1 (its
    // own CTest entry): nothing could bring a hidden window back, so it is minimised instead.
    void closeWithoutTrayMinimises_data()
    {
        QTest::addColumn<bool>("throughCommand");
        QTest::newRow("Alt+F4") << false;
        QTest::newRow("plugin:window|close") << true;
    }

    void closeWithoutTrayMinimises()
    {
        // Only meaningful without a tray host, which the environment variable of its own test
        // entry signals.
        if (!qEnvironmentVariableIsSet("DORVIK_TEST_NO_TRAY"))
            QSKIP("runs without a tray host");
        QFETCH(bool, throughCommand);
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        HostBridge bridge;
        registerWindowCommands(bridge, *m_window);
        requestClose(bridge, throughCommand);
        // Still visible, only minimised.
        QTRY_VERIFY(m_window->isMinimized());
        QVERIFY(m_window->isVisible());
    }

    void taskbarEntry()
    {
        MainWindow& w = *m_window;
        // Reads _NET_WM_STATE from the server, so the test sees what the window manager has
        // applied.
        const auto skipped
            = [&] { return test::netWmState(w.winId()).contains(QLatin1StringView("_NET_WM_STATE_SKIP_TASKBAR")); };
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(!skipped());

        // Toggled while shown, the state follows both ways.
        w.setTaskbarVisible(false);
        QTRY_VERIFY(skipped());
        w.setTaskbarVisible(true);
        QTRY_VERIFY(!skipped());

        // Chosen while hidden, and kept across hide and show (the window manager drops the state of a
        // withdrawn window).
        w.hide();
        w.setTaskbarVisible(false);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY(skipped());
        w.hide();
        // Waits until the window manager has withdrawn the window, so the next show is a fresh map
        // that must carry the state again.
        QTRY_VERIFY(
            !test::runTool(QStringLiteral("xprop"), { QStringLiteral("-id"), windowId(w), QStringLiteral("WM_STATE") })
                 .contains(QLatin1StringView("Normal")));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY(skipped());
        // Still a normal window: skipping the taskbar must not turn it into a tool window.
        const QString type = test::runTool(
            QStringLiteral("xprop"), { QStringLiteral("-id"), windowId(w), QStringLiteral("_NET_WM_WINDOW_TYPE") });
        QVERIFY2(type.contains(QLatin1StringView("_NET_WM_WINDOW_TYPE_NORMAL")), qPrintable(type));
    }

    // Hidden from the taskbar only while a tray shows the icon that brings the window back.
    void taskbarEntryWithoutATray()
    {
        MainWindow& w = *m_window;
        const auto skipped
            = [&] { return test::netWmState(w.winId()).contains(QLatin1StringView("_NET_WM_STATE_SKIP_TASKBAR")); };
        bool trayShown = false;
        // The window asks this predicate whether a tray shows the icon; trayShownChanged makes it
        // ask again.
        w.setTrayShown([&trayShown] { return trayShown; });
        w.setTaskbarVisible(false);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCoreApplication::processEvents();
        // The choice is false, but without a tray the entry stays: isTaskbarVisible is the
        // effective state, taskbarVisibleChoice the chosen one.
        QVERIFY(!skipped());
        QVERIFY(w.isTaskbarVisible());
        QVERIFY(!w.taskbarVisibleChoice());

        // A tray host appears: the choice applies. It goes: the entry comes back.
        trayShown = true;
        w.trayShownChanged();
        QTRY_VERIFY(skipped());
        QVERIFY(!w.isTaskbarVisible());
        trayShown = false;
        w.trayShownChanged();
        QTRY_VERIFY(!skipped());

        // Minimised by a close request, still on the taskbar.
        w.close();
        QTRY_VERIFY(w.isMinimized());
        QVERIFY(!skipped());
        // The choice is kept for a later tray host.
        QVERIFY(!w.taskbarVisibleChoice());
    }

    void windowCommands()
    {
        MainWindow& w = *m_window;
        HostBridge bridge;
        registerWindowCommands(bridge, w);
        // Logs a rejection and returns the answer's value, so checks read the value directly.
        auto call = [&](const char* command) {
            const BridgeAnswer a = test::callSync(bridge, QString::fromLatin1(command));
            if (!a.ok)
                qWarning("%s rejected: %s", command, qPrintable(a.error));
            return a.value;
        };

        QCOMPARE(call("plugin:window|title").toString(), QStringLiteral("Dorvik"));
        // The version reported is the one compiled in.
        QCOMPARE(call("plugin:app|version").toString(), QString::fromLatin1(build::version));
        QCOMPARE(call("plugin:app|identifier").toString(), QStringLiteral("com.karvelin.dorvik.desktop"));

        QCOMPARE(call("plugin:window|is_visible").toBool(), false);
        // show answers null on success.
        QVERIFY(call("plugin:window|show").isNull());
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(call("plugin:window|is_visible").toBool(), true);
        call("plugin:window|set_focus");
        QTRY_VERIFY(call("plugin:window|is_focused").toBool());

        call("plugin:window|minimize");
        QTRY_VERIFY(call("plugin:window|is_minimized").toBool());
        // Minimised, the window also loses focus.
        QTRY_VERIFY(!call("plugin:window|is_focused").toBool());
        call("plugin:window|unminimize");
        QTRY_VERIFY(!call("plugin:window|is_minimized").toBool());
        QVERIFY(call("plugin:window|is_visible").toBool());

        QCOMPARE(call("plugin:window|is_maximized").toBool(), false);
        w.showMaximized();
        QTRY_VERIFY(call("plugin:window|is_maximized").toBool());
        w.showNormal();

        call("plugin:window|hide");
        QCOMPARE(call("plugin:window|is_visible").toBool(), false);
        // Dragging needs a held button, so with none the command is refused with this text.
        QCOMPARE(test::callSync(bridge, QStringLiteral("plugin:window|start_dragging")).error,
            QStringLiteral("the window cannot be dragged"));
    }

    void dragFromAPress()
    {
        MainWindow& w = *m_window;
        HostBridge bridge;
        registerWindowCommands(bridge, w);
        w.showAndFocus();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        const QPoint start = w.pos();

        // Presses at 100,20 in window coordinates and keeps the button down.
        test::xdotool({ QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"), windowId(w),
            QStringLiteral("100"), QStringLiteral("20"), QStringLiteral("mousedown"), QStringLiteral("1") });
        // The command comes from the press handler of the drag strip: the press has arrived.
        QTRY_VERIFY(QGuiApplication::mouseButtons().testFlag(Qt::LeftButton));
        const BridgeAnswer answer = test::callSync(bridge, QStringLiteral("plugin:window|start_dragging"));
        QVERIFY2(answer.ok, qPrintable(answer.error));
        // Four steps of 15,10 move the pointer by 60,40, and the window follows by the same
        // amount.
        for (int step = 1; step <= 4; ++step)
            test::xdotool({ QStringLiteral("mousemove_relative"), QStringLiteral("--sync"), QStringLiteral("15"),
                QStringLiteral("10") });
        QTRY_COMPARE(w.pos(), start + QPoint(60, 40));
        test::xdotool({ QStringLiteral("mouseup"), QStringLiteral("1") });
        QTRY_VERIFY(!QGuiApplication::mouseButtons().testFlag(Qt::LeftButton));

        // Released: the window stays where it is, and a command without a held button is refused.
        test::xdotool({ QStringLiteral("mousemove_relative"), QStringLiteral("--sync"), QStringLiteral("30"),
            QStringLiteral("30") });
        // After the release the command is refused again, and the window stays where the drag left
        // it.
        QCOMPARE(test::callSync(bridge, QStringLiteral("plugin:window|start_dragging")).error,
            QStringLiteral("the window cannot be dragged"));
        QCOMPARE(w.pos(), start + QPoint(60, 40));
    }

    void commandsOnADeletedWindow()
    {
        HostBridge bridge;
        registerWindowCommands(bridge, *m_window);
        // The bridge outlives the window; its commands must notice that the window is gone and
        // answer with an error.
        m_window.reset();
        const BridgeAnswer a = test::callSync(bridge, QStringLiteral("plugin:window|show"));
        QVERIFY(!a.ok);
        QCOMPARE(a.error, QStringLiteral("window not found"));
    }

private:
    void requestClose(HostBridge& bridge, bool throughCommand)
    {
        // Shown and active first, so that Alt+F4 reaches this window.
        m_window->showAndFocus();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        if (throughCommand) {
            const BridgeAnswer a = test::callSync(bridge, QStringLiteral("plugin:window|close"));
            // close answers null on success, like show.
            QVERIFY(a.ok && a.value.isNull());
        } else {
            test::xdotool({ QStringLiteral("key"), QStringLiteral("alt+F4") });
        }
    }

    std::unique_ptr<MainWindow> m_window;
};

// QTEST_MAIN builds a full QApplication, which widgets need.
QTEST_MAIN(TestMainWindow)
#include "TestMainWindow.moc"
