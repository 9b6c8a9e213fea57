/*
 * Drives the tray controller through the host bridge as the program would. Each test gets a fresh
 * bridge, window and tray from init(), plus listeners that record every payload of the
 * tray:continue and tray:start-stop events in m_continued and m_startStops. Commands go in through
 * test::callSync as tray_set_state or tray_set_signed_out. The resulting menu is compared as the
 * text lines describe() builds. Menu choices are made either straight through handleMenuChoice()
 * or by triggering the action found by its object name, with diag's sink swapped for a list to
 * catch logged lines.
 */
#include "assets/BundledImages.h"
#include "host/HostBridge.h"
#include "host/MainWindow.h"
#include "host/platform/Diagnostics.h"
#include "host/tray/TrayController.h"
#include "tests/host/ShellTestTools.h"
#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QTest>

#include <limits>

using namespace dorvik;

namespace {

// The largest qint64, 9223372036854775807, used to check that an id keeps all 64 bits both in the
// menu item's object name and in the JSON number of the raised event.
constexpr qint64 kMaxId = std::numeric_limits<qint64>::max();

// The menu as the user sees it, one line per item: its shown text, "(off)" when disabled, and its id;
// "---" for a separator. Hidden actions are left out.
QStringList describe(const QMenu* menu)
{
    // Built in the menu's own order, so a test also catches items that are present but in the
    // wrong place.
    QStringList lines;
    for (const QAction* a : menu->actions()) {
        // Hidden actions count as absent, so a menu that keeps its items and only hides them
        // compares like one built from scratch.
        if (!a->isVisible())
            continue;
        if (a->isSeparator()) {
            lines << QStringLiteral("---");
            continue;
        }
        // Action text shows a literal ampersand as "&&"; undoing that lets a label such as "R&D"
        // compare as it was given.
        QString shown = a->text();
        shown.replace(QStringLiteral("&&"), QStringLiteral("&"));
        // For example, a disabled status item with the object name "status" gives "Timer running
        // (off) #status".
        lines << shown + (a->isEnabled() ? QString() : QStringLiteral(" (off)")) + QStringLiteral(" #")
                + a->objectName();
    }
    return lines;
}

// Builds the "recent" array in the shape tray_set_state takes: {{1, "a"}} gives
// [{"id":1,"label":"a"}], with id and label copied unchanged so odd ids and empty labels can be
// sent.
QJsonArray recent(std::initializer_list<std::pair<qint64, const char*>> items)
{
    QJsonArray array;
    for (const auto& [id, label] : items)
        array.append(QJsonObject { { "id", id }, { "label", label } });
    return array;
}

// QJsonDocument only writes an object or an array, so the value is wrapped: the number 42 gives
// "[42]", while the string "42" would give "[\"42\"]", which lets a test tell them apart.
QByteArray compact(const QJsonValue& v)
{
    return QJsonDocument(QJsonArray { v }).toJson(QJsonDocument::Compact);
}

} // namespace

class TestTrayController : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // The bridge comes first because the tray is created against it and registers its commands
        // there.
        m_bridge = std::make_unique<HostBridge>();
        m_window = std::make_unique<MainWindow>();
        m_window->setDecorated(false);
        QString error;
        // create() returns null and fills the error text on failure; QVERIFY2 prints that text so
        // a failed setup says why.
        m_tray = TrayController::create(*m_bridge, m_window.get(), appIcon(), &error);
        QVERIFY2(m_tray, qPrintable(error));
        // The fixture object serves every test, so the recorded events of the previous test are
        // cleared here.
        m_continued.clear();
        m_startStops.clear();
        m_subscriptions.clear();
        // The subscriptions are kept for the whole test; cleanup() drops them before the bridge
        // they listen on.
        m_subscriptions.push_back(
            m_bridge->listen(QStringLiteral("tray:continue"), [this](const QJsonValue& v) { m_continued << v; }));
        m_subscriptions.push_back(
            m_bridge->listen(QStringLiteral("tray:start-stop"), [this](const QJsonValue& v) { m_startStops << v; }));
    }

    void cleanup()
    {
        // Torn down in reverse order of creation: the tray holds on to the bridge and the window,
        // so it goes before both.
        m_subscriptions.clear();
        m_tray.reset();
        m_window.reset();
        m_bridge.reset();
    }

    // Before any tray_set_state the menu has just three items, with no status caption and no
    // separators.
    void startUpMenu()
    {
        QCOMPARE(describe(m_tray->icon().contextMenu()),
            QStringList({ "Open Dorvik #open", "Start / stop timer #start_stop", "Quit Dorvik #quit" }));
        QCOMPARE(m_tray->icon().toolTip(), QStringLiteral("Dorvik"));
        QCOMPARE(m_tray->icon().objectName(), QStringLiteral("main-tray"));
        QVERIFY(!m_tray->icon().icon().isNull());
        QVERIFY(m_tray->icon().isVisible());
    }

    void menuShapes_data()
    {
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<QStringList>("menu");
        QTest::addColumn<QString>("tooltip");

        const QString idle = QStringLiteral("Dorvik");
        const QString running = QStringLiteral("Dorvik — timer running");
        // Only "running" is given, so the caption falls back to its default text and no continue
        // items appear.
        QTest::newRow("only running, false")
            << QJsonObject { { "running", false } }
            << QStringList { "No timer running (off) #status", "---", "Open Dorvik #open", "Start timer #start_stop",
                   "---", "Quit Dorvik #quit" }
            << idle;
        // While a timer runs, the recent items are not shown at all, however many are sent.
        QTest::newRow("running with three recent items")
            << QJsonObject { { "running", true }, { "recent", recent({ { 1, "a" }, { 2, "b" }, { 3, "c" } }) } }
            << QStringList { "Timer running (off) #status", "---", "Open Dorvik #open", "Stop timer #start_stop", "---",
                   "Quit Dorvik #quit" }
            << running;
        // Five items are sent but only the first three appear, in the order given, each behind a
        // separator.
        QTest::newRow("stopped, five recent items, no status")
            << QJsonObject { { "running", false },
                   { "recent",
                       recent(
                           { { 11, "Design" }, { 12, "Review" }, { 13, "Call" }, { 14, "Four" }, { 15, "Five" } }) } }
            << QStringList { "No timer running (off) #status", "---", "Open Dorvik #open", "Start timer #start_stop",
                   "---", "Continue: Design #continue-11", "Continue: Review #continue-12",
                   "Continue: Call #continue-13", "---", "Quit Dorvik #quit" }
            << idle;
        // The status replaces the caption as is; neither "title" nor unknown members change the
        // tooltip.
        QTest::newRow("status shown as given, title ignored, unknown members ignored")
            << QJsonObject { { "running", true }, { "status", "Design review · 0:12" }, { "title", "0:12" },
                   { "extra", 1 } }
            << QStringList { "Design review · 0:12 (off) #status", "---", "Open Dorvik #open", "Stop timer #start_stop",
                   "---", "Quit Dorvik #quit" }
            << running;
        // An empty status still takes the caption's place, so the line is just " (off) #status".
        QTest::newRow("empty status is still the caption")
            << QJsonObject { { "running", false }, { "status", "" } }
            << QStringList { " (off) #status", "---", "Open Dorvik #open", "Start timer #start_stop", "---",
                   "Quit Dorvik #quit" }
            << idle;
        // A member set to null is treated exactly like a missing one.
        QTest::newRow("null optionals count as absent")
            << QJsonObject { { "running", false }, { "status", QJsonValue::Null }, { "title", QJsonValue::Null },
                   { "recent", QJsonValue::Null } }
            << QStringList { "No timer running (off) #status", "---", "Open Dorvik #open", "Start timer #start_stop",
                   "---", "Quit Dorvik #quit" }
            << idle;
        // A negative id gives the object name "continue--5"; a long label is not shortened and an
        // empty one leaves "Continue: " with nothing after it.
        QTest::newRow("zero, negative and largest ids, labels as given")
            << QJsonObject { { "running", false },
                   { "recent",
                       recent({ { 0, "Zero" }, { -5, "R&D — a very long label that the host does not shorten at all" },
                           { kMaxId, "" } }) } }
            << QStringList { "No timer running (off) #status", "---", "Open Dorvik #open", "Start timer #start_stop",
                   "---", "Continue: Zero #continue-0",
                   "Continue: R&D — a very long label that the host does not shorten at all #continue--5",
                   "Continue:  #continue-9223372036854775807", "---", "Quit Dorvik #quit" }
            << idle;
    }

    void menuShapes()
    {
        QFETCH(QJsonObject, args);
        QFETCH(QStringList, menu);
        QFETCH(QString, tooltip);
        const QMenu* startUp = m_tray->icon().contextMenu();
        // The command answers null on success; its only effect is on the menu and the tooltip.
        const BridgeAnswer a = test::callSync(*m_bridge, QStringLiteral("tray_set_state"), args);
        QVERIFY2(a.ok, qPrintable(a.error));
        QVERIFY(a.value.isNull());
        // Changed in place: a StatusNotifier host keeps showing the menu object it was given first.
        QCOMPARE(m_tray->icon().contextMenu(), startUp);
        // The controller's own menu() is the same object the icon shows.
        QCOMPARE(m_tray->menu(), startUp);
        QCOMPARE(describe(m_tray->icon().contextMenu()), menu);
        QCOMPARE(m_tray->icon().toolTip(), tooltip);
    }

    // Nothing of an earlier call survives: the last call alone decides the menu.
    void lastCallWins()
    {
        // The second call keeps the same recent list but runs the timer, so the continue items
        // from the first call must disappear.
        setState({ { "running", false }, { "recent", recent({ { 7, "Seven" } }) } });
        setState({ { "running", true }, { "recent", recent({ { 7, "Seven" } }) } });
        QVERIFY(!describe(m_tray->icon().contextMenu()).join(u'|').contains(QLatin1StringView("continue")));
        setState({ { "running", false } });
        // Six lines: caption, separator, open, start/stop, separator, quit, and no continue items
        // left over.
        QCOMPARE(describe(m_tray->icon().contextMenu()).size(), 6);
        QCOMPARE(m_tray->icon().toolTip(), QStringLiteral("Dorvik"));

        // A continue item that now stands for another entry continues that one.
        setState({ { "running", false }, { "recent", recent({ { 8, "Eight" } }) } });
        QMenu* menu = m_tray->icon().contextMenu();
        // The item for id 7 is gone and not just hidden, since findChild finds hidden actions too.
        QVERIFY(!menu->findChild<QAction*>(QStringLiteral("continue-7")));
        menu->findChild<QAction*>(QStringLiteral("continue-8"))->trigger();
        QCOMPARE(m_continued, QList<QJsonValue> { QJsonValue(8) });
    }

    // After sign-out nothing of the user's timer is left: no caption, no start/stop, no continue items.
    void signedOutMenu_data()
    {
        QTest::addColumn<QJsonObject>("before"); // empty: still the start-up menu
        QTest::newRow("from the start-up menu") << QJsonObject {};
        QTest::newRow("from a running timer")
            << QJsonObject { { "running", true }, { "status", "Tracking — 0:12" }, { "title", " 0:12" } };
        QTest::newRow("from continue items")
            << QJsonObject { { "running", false }, { "recent", recent({ { 1, "a" }, { 2, "b" }, { 3, "c" } }) } };
    }

    void signedOutMenu()
    {
        QFETCH(QJsonObject, before);
        if (!before.isEmpty())
            setState(before);
        // Signing out needs no arguments and answers null.
        const BridgeAnswer a = test::callSync(*m_bridge, QStringLiteral("tray_set_signed_out"));
        QVERIFY2(a.ok, qPrintable(a.error));
        QVERIFY(a.value.isNull());
        QCOMPARE(m_tray->icon().contextMenu(), m_tray->menu());
        // Only Open and Quit remain, without separators, whichever menu came before.
        QCOMPARE(describe(m_tray->menu()), QStringList({ "Open Dorvik #open", "Quit Dorvik #quit" }));
        QCOMPARE(m_tray->icon().toolTip(), QStringLiteral("Dorvik"));

        // The next sign-in's first state brings the whole menu back.
        setState({ { "running", false }, { "recent", recent({ { 9, "Nine" } }) } });
        QCOMPARE(describe(m_tray->menu()),
            QStringList({ "No timer running (off) #status", "---", "Open Dorvik #open", "Start timer #start_stop",
                "---", "Continue: Nine #continue-9", "---", "Quit Dorvik #quit" }));
    }

    void argumentErrors_data()
    {
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<QString>("text");
        // Every error about the recent list shares this prefix; the rows differ only in what
        // follows it.
        const QString p = QStringLiteral("invalid args `recent` for command `tray_set_state`: ");
        // A missing "running" is reported differently from a wrong type: no prefix, only the key's
        // name.
        QTest::newRow("running missing") << QJsonObject { { "status", "x" } }
                                         << "command tray_set_state missing required key running";
        QTest::newRow("running a string")
            << QJsonObject { { "running", "true" } }
            << "invalid args `running` for command `tray_set_state`: invalid type: string \"true\", expected a boolean";
        QTest::newRow("status a number") << QJsonObject {
            { "running", true }, { "status", 5 }
        } << "invalid args `status` for command `tray_set_state`: invalid type: integer `5`, expected a string";
        QTest::newRow("recent not an array") << QJsonObject { { "running", false }, { "recent", "x" } }
                                             << p + "invalid type: string \"x\", expected a sequence";
        QTest::newRow("element without id")
            << QJsonObject { { "running", false }, { "recent", QJsonArray { QJsonObject { { "label", "a" } } } } }
            << p + "missing field `id`";
        QTest::newRow("element without label")
            << QJsonObject { { "running", false }, { "recent", QJsonArray { QJsonObject { { "id", 4 } } } } }
            << p + "missing field `label`";
        QTest::newRow("id as text") << QJsonObject { { "running", false },
            { "recent", QJsonArray { QJsonObject { { "id", "42" }, { "label", "a" } } } } }
                                    << p + "invalid type: string \"42\", expected i64";
        QTest::newRow("fractional id") << QJsonObject { { "running", false },
            { "recent", QJsonArray { QJsonObject { { "id", 1.5 }, { "label", "a" } } } } }
                                       << p + "invalid type: floating point `1.5`, expected i64";
        QTest::newRow("label a number") << QJsonObject { { "running", false },
            { "recent", QJsonArray { QJsonObject { { "id", 1 }, { "label", 2 } } } } }
                                        << p + "invalid type: integer `2`, expected a string";
        QTest::newRow("element not an object") << QJsonObject { { "running", false }, { "recent", QJsonArray { 7 } } }
                                               << p + "invalid type: integer `7`, expected struct TrayRecentItem";
        // One bad element refuses the whole call even after good ones and even while running, when
        // the list would not be shown.
        QTest::newRow("a bad element after good ones, also while running") << QJsonObject {
            { "running", true },
            { "recent", QJsonArray { QJsonObject { { "id", 1 }, { "label", "a" } }, QJsonObject { { "label", "b" } } } }
        } << p + "missing field `id`";
    }

    void argumentErrors()
    {
        QFETCH(QJsonObject, args);
        QFETCH(QString, text);
        // A known state that differs from the start-up menu, so a refused call that reset the menu
        // would be caught.
        setState({ { "running", false }, { "status", "before" } });
        const QStringList before = describe(m_tray->icon().contextMenu());
        const BridgeAnswer a = test::callSync(*m_bridge, QStringLiteral("tray_set_state"), args);
        QVERIFY(!a.ok);
        QCOMPARE(a.error, text);
        // A refused call leaves the menu and the tooltip exactly as they were.
        QCOMPARE(describe(m_tray->icon().contextMenu()), before);
        QCOMPARE(m_tray->icon().toolTip(), QStringLiteral("Dorvik"));
    }

    void continueIds_data()
    {
        QTest::addColumn<QString>("itemId");
        QTest::addColumn<qint64>("event"); // 0: no event, the line is logged
        QTest::newRow("plain") << "continue-42" << qint64(42);
        QTest::newRow("largest signed 64-bit") << "continue-9223372036854775807" << kMaxId;
        // A plus sign and leading zeros are accepted, so "+7" and "007" both continue entry 7.
        QTest::newRow("plus sign") << "continue-+7" << qint64(7);
        QTest::newRow("leading zeros") << "continue-007" << qint64(7);
        // Only ids from 1 up to the largest qint64 raise an event; zero and every negative id are
        // logged instead, even though the menu shows items for them.
        QTest::newRow("zero") << "continue-0" << qint64(0);
        QTest::newRow("negative") << "continue--5" << qint64(0);
        QTest::newRow("smallest signed 64-bit") << "continue--9223372036854775808" << qint64(0);
        QTest::newRow("overflow") << "continue-9223372036854775808" << qint64(0);
        QTest::newRow("negative overflow") << "continue--9223372036854775809" << qint64(0);
        // Digits far past the qint64 range are refused, not cut down or wrapped.
        QTest::newRow("far too long") << "continue-123456789012345678901234567890" << qint64(0);
        QTest::newRow("empty") << "continue-" << qint64(0);
        QTest::newRow("sign only") << "continue-+" << qint64(0);
        QTest::newRow("two signs") << "continue-+-3" << qint64(0);
        QTest::newRow("letters") << "continue-12a" << qint64(0);
        QTest::newRow("space") << "continue- 1" << qint64(0);
        // A digit from another script is refused; only the ASCII digits count.
        QTest::newRow("non-ASCII digit") << QStringLiteral("continue-\u0663") << qint64(0);
    }

    void continueIds()
    {
        QFETCH(QString, itemId);
        QFETCH(qint64, event);
        QStringList lines;
        // setSink returns the sink it replaces, which is put back right after the call so later
        // tests log as before.
        const auto previous = diag::setSink([&](const QString& line) { lines << line; });
        m_tray->handleMenuChoice(itemId);
        diag::setSink(previous);

        // A continue choice never raises start-stop, accepted or not.
        QVERIFY(m_startStops.isEmpty());
        if (event == 0) {
            QVERIFY(m_continued.isEmpty());
            QCOMPARE(lines, QStringList { QStringLiteral("[tray] bad continue id: ") + itemId });
        } else {
            QVERIFY(lines.isEmpty());
            QCOMPARE(m_continued.size(), 1);
            // A JSON number, never a string.
            QCOMPARE(compact(m_continued.first()), QByteArray("[") + QByteArray::number(event) + "]");
        }
    }

    // The real menu items, chosen as a user would.
    void menuItemsRaiseEvents()
    {
        setState(
            { { "running", false }, { "recent", recent({ { 42, "Answer" }, { kMaxId, "Max" }, { 0, "Zero" } }) } });
        QMenu* menu = m_tray->icon().contextMenu();
        auto item = [&](const char* id) { return menu->findChild<QAction*>(QString::fromLatin1(id)); };

        QStringList lines;
        const auto previous = diag::setSink([&](const QString& line) { lines << line; });
        item("continue-42")->trigger();
        item("continue-9223372036854775807")->trigger();
        item("continue-0")->trigger();
        // The status item is disabled, and triggering a disabled action does nothing, so it raises
        // no event and logs nothing.
        item("status")->trigger();
        // Start/stop raises its event with a null payload; the controller does not say which way
        // to go.
        item("start_stop")->trigger();
        diag::setSink(previous);

        QCOMPARE(m_continued.size(), 2);
        QCOMPARE(compact(m_continued.at(0)), QByteArray("[42]"));
        // Compared as an integer because a double could not hold 9223372036854775807 exactly.
        QCOMPARE(m_continued.at(1).toInteger(), kMaxId);
        QCOMPARE(compact(m_continued.at(1)), QByteArray("[9223372036854775807]"));
        // The item for id 0 exists in the menu but its choice is only logged, as in continueIds.
        QCOMPARE(lines, QStringList { "[tray] bad continue id: continue-0" });
        QCOMPARE(m_startStops.size(), 1);
        QVERIFY(m_startStops.first().isNull());
    }

    void openItemShowsAndFocuses()
    {
        QVERIFY(!m_window->isVisible());
        // Open shows a hidden window and gives it the focus.
        m_tray->icon().contextMenu()->findChild<QAction*>(QStringLiteral("open"))->trigger();
        QTRY_VERIFY(m_window->isVisibleAndFocused());
        m_window->showMinimized();
        QTRY_VERIFY(m_window->isMinimized());
        // Open also restores a minimised window.
        m_tray->icon().contextMenu()->findChild<QAction*>(QStringLiteral("open"))->trigger();
        QTRY_VERIFY(m_window->isVisibleAndFocused());
    }

    // Clicks on the icon the tray host really shows.
    void leftClickToggles()
    {
        QWidget* icon = nullptr;
        // Polled because the tray host embeds the icon some time after the tray is created.
        QTRY_VERIFY((icon = test::dockedTrayIcon()) != nullptr && test::isDocked(icon));
        MainWindow& w = *m_window;
        // Button 1 is the left button here and button 3 the right one, matching the comments
        // below.
        auto leftClick = [&] { test::clickDockedIcon(icon, 1); };

        // Hidden → shown and focused.
        leftClick();
        QTRY_VERIFY(w.isVisibleAndFocused());
        // Visible and focused → hidden.
        leftClick();
        QTRY_VERIFY(!w.isVisible());
        // Qt lets go of the focus a moment after the window is gone.
        QTRY_VERIFY(QGuiApplication::focusWindow() != w.windowHandle());
        leftClick();
        QTRY_VERIFY(w.isVisibleAndFocused());
        // Minimised → restored and focused.
        w.showMinimized();
        QTRY_VERIFY(w.isMinimized());
        leftClick();
        QTRY_VERIFY(w.isVisibleAndFocused());
        // Visible without the focus → focused, not hidden.
        QWidget other;
        other.setWindowTitle(QStringLiteral("other"));
        other.resize(200, 200);
        other.show();
        other.activateWindow();
        QTRY_VERIFY(other.isActiveWindow());
        QVERIFY(w.isVisible() && !w.isActiveWindow());
        leftClick();
        QTRY_VERIFY(w.isVisibleAndFocused());
        // The left button never opens the menu; the right one does.
        QVERIFY(!m_tray->icon().contextMenu()->isVisible());
        test::clickDockedIcon(icon, 3);
        QTRY_VERIFY(m_tray->icon().contextMenu()->isVisible());
        QVERIFY(w.isVisible());
        // The menu is hidden again so it does not stay open after the test.
        m_tray->icon().contextMenu()->hide();
    }

    void missingIconFailsCreation()
    {
        QString error;
        // Both a null icon and one from a resource path that yields no image are refused with the
        // same text; the error is written again on each pass.
        for (const QIcon& icon : { QIcon(), QIcon(QStringLiteral(":/dorvik/icons/missing.png")) }) {
            const auto tray = TrayController::create(*m_bridge, m_window.get(), icon, &error);
            QVERIFY(!tray);
            QCOMPARE(error, QStringLiteral("cannot create the tray icon: the icon image is missing"));
        }
    }

    void commandAfterTheTrayIsGone()
    {
        // With the tray gone, both commands still answer success and null instead of failing.
        m_tray.reset();
        const BridgeAnswer a = test::callSync(*m_bridge, QStringLiteral("tray_set_state"), { { "running", true } });
        QVERIFY(a.ok);
        QVERIFY(a.value.isNull());
        const BridgeAnswer b = test::callSync(*m_bridge, QStringLiteral("tray_set_signed_out"));
        QVERIFY(b.ok);
        QVERIFY(b.value.isNull());
    }

private:
    void setState(const QJsonObject& args)
    {
        // Every state a test sets must be accepted; a refusal prints the bridge's error text.
        const BridgeAnswer a = test::callSync(*m_bridge, QStringLiteral("tray_set_state"), args);
        QVERIFY2(a.ok, qPrintable(a.error));
    }

    std::unique_ptr<HostBridge> m_bridge;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<TrayController> m_tray;
    std::vector<BridgeSubscription> m_subscriptions;
    // The tray:continue payloads in the order they were raised.
    QList<QJsonValue> m_continued;
    QList<QJsonValue> m_startStops;
};

QTEST_MAIN(TestTrayController)
#include "TestTrayController.moc"
