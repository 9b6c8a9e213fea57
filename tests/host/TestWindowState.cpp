/*
 * Exercises WindowState, which saves a MainWindow's geometry, decoration and maximised flags as a
 * JSON object under a label in a file, and restores them into a new window. init() gives each test
 * a fresh temporary folder, so m_path never carries state from one test to the next. Most tests
 * save from one window in an inner scope, read the file back as JSON, then restore into a second
 * window. Data-driven cases feed hand-written files to check what a Wayland-style run writes, how
 * saved rectangles are brought within limits, that unusable files fall back to a centred default,
 * and that a failed save only logs.
 */
#include "host/MainWindow.h"
#include "host/WindowState.h"
#include "host/platform/Diagnostics.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

using namespace dorvik;

namespace {

// A missing or unreadable file gives an empty array, which QJsonDocument::fromJson turns into a
// null document whose object() is empty, so the value checks fail instead of crashing.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncate makes a shorter content fully replace a longer one. A failed QVERIFY only returns from
// this helper; the calling test records the failure and keeps running.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// The geometry expected whenever no usable saved state exists: MainWindow::initialSize, centred on
// the primary screen's available area.
QRect centredDefault()
{
    QRect r(QPoint(), MainWindow::initialSize);
    r.moveCenter(QGuiApplication::primaryScreen()->availableGeometry().center());
    return r;
}

} // namespace

class TestWindowState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test function; replacing the unique_ptr deletes the previous folder along
    // with any state file in it.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_path = m_dir->filePath(QStringLiteral(".window-state.json"));
    }

    void roundTrip()
    {
        {
            // The inner scope destroys this window before the file is read, so only the file
            // carries state to the second window.
            MainWindow w;
            w.setDecorated(false);
            w.setGeometry(100, 120, 450, 700);
            w.show();
            // The save waits until the window is exposed, so the file records a shown window,
            // which is why "visible" must read true.
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            WindowState(w, m_path, QStringLiteral("main")).save();
        }
        const QJsonObject saved
            = QJsonDocument::fromJson(readFile(m_path)).object().value(QLatin1StringView("main")).toObject();
        // toBool(true) defaults to true, so a missing "decorations" key fails the comparison
        // instead of passing as false.
        QCOMPARE(saved.value(QLatin1StringView("decorations")).toBool(true), false);
        QCOMPARE(saved.value(QLatin1StringView("visible")).toBool(), true);

        MainWindow w;
        WindowState state(w, m_path, QStringLiteral("main"));
        // The rectangle is applied before show(); the QTRY_COMPARE after show() polls until the
        // window system's placement settles on the saved rectangle.
        QVERIFY(state.restore());
        QCOMPARE(w.geometry(), QRect(100, 120, 450, 700));
        QVERIFY(!w.isDecorated());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_COMPARE(w.geometry(), QRect(100, 120, 450, 700));
    }

    // A maximised window keeps its normal rectangle for the next run, and comes back maximised.
    void maximisedAndOtherLabels()
    {
        // A second label in the same file must survive a save under "main"; its width of 3 is read
        // back afterwards.
        writeFile(m_path, R"({"other": {"x": 1, "y": 2, "width": 3, "height": 4}})");
        {
            MainWindow w;
            w.setDecorated(false);
            w.setGeometry(60, 70, 380, 500);
            w.showMaximized();
            // Maximising happens asynchronously, so both waits ensure the save sees a window
            // really maximised, taller than its 500-pixel normal height.
            QTRY_VERIFY(w.isMaximized());
            QTRY_VERIFY(w.height() > 500);
            WindowState(w, m_path, QStringLiteral("main")).save();
        }
        const QJsonObject root = QJsonDocument::fromJson(readFile(m_path)).object();
        QCOMPARE(root.value(QLatin1StringView("other")).toObject().value(QLatin1StringView("width")).toInt(), 3);
        const QJsonObject main = root.value(QLatin1StringView("main")).toObject();
        QCOMPARE(main.value(QLatin1StringView("maximized")).toBool(), true);
        // The saved height is the normal rectangle's 500, not the maximised height, so the next
        // run can un-maximise to it.
        QCOMPARE(main.value(QLatin1StringView("height")).toInt(), 500);

        MainWindow w;
        w.setDecorated(false);
        QVERIFY(WindowState(w, m_path, QStringLiteral("main")).restore());
        w.show();
        QTRY_VERIFY(w.isMaximized());
        // After the restored maximised state, showNormal() must return to the saved normal
        // rectangle (60,70,380,500).
        w.showNormal();
        QTRY_COMPARE(w.geometry(), QRect(60, 70, 380, 500));
    }

    // A Wayland run cannot know where its window is: it saves size and maximised state, keeps the
    // position an X11 run saved before, and writes none of its own.
    void waylandRunSavesNoPosition_data()
    {
        // "before" is the file content written ahead of the run; an empty value means no file
        // exists.
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<bool>("positionKept");
        QTest::newRow("after an X11 run")
            << QByteArray(R"({"main": {"x": 100, "y": 120, "width": 450, "height": 700}})") << true;
        QTest::newRow("first run") << QByteArray() << false;
    }

    void waylandRunSavesNoPosition()
    {
        QFETCH(QByteArray, before);
        QFETCH(bool, positionKept);
        if (!before.isEmpty())
            writeFile(m_path, before);
        {
            MainWindow w;
            w.setDecorated(false);
            WindowState state(w, m_path, QStringLiteral("main"));
            // setPositionKept(false) stands for a Wayland run on these X11 tests: restore() must
            // leave the position chosen at construction, and save() must write no position.
            state.setPositionKept(false);
            const QPoint placed = w.pos();
            state.restore();
            QCOMPARE(w.pos(), placed);
            w.move(0, 0); // what Qt reports for a Wayland window
            w.resize(480, 650);
            state.save();
        }
        const QJsonObject saved
            = QJsonDocument::fromJson(readFile(m_path)).object().value(QLatin1StringView("main")).toObject();
        QCOMPARE(saved.value(QLatin1StringView("width")).toInt(), 480);
        QCOMPARE(saved.value(QLatin1StringView("height")).toInt(), 650);
        // x and y exist only when the earlier X11 run left them, showing that save() keeps an old
        // position rather than writing the reported (0,0).
        QCOMPARE(saved.contains(QLatin1StringView("x")), positionKept);
        QCOMPARE(saved.contains(QLatin1StringView("y")), positionKept);

        // The next X11 run gets the size, and the X11 position or, with none, the centre.
        MainWindow w;
        WindowState state(w, m_path, QStringLiteral("main"));
        QVERIFY(state.isPositionKept()); // these tests run on X11
        QVERIFY(state.restore());
        // Expected size is the Wayland run's 480x650; the position is the X11 run's (100,120) or,
        // with none saved, centred on the primary screen's available area.
        QRect expected(QPoint(), QSize(480, 650));
        if (positionKept)
            expected.moveTopLeft(QPoint(100, 120));
        else
            expected.moveCenter(QGuiApplication::primaryScreen()->availableGeometry().center());
        QCOMPARE(w.geometry(), expected);
    }

    // A size and maximised state saved by a Wayland run come back in the next Wayland run.
    void waylandRunRestoresSizeAndMaximised()
    {
        // No x or y, matching what a Wayland run writes.
        writeFile(m_path, R"({"main": {"width": 500, "height": 640, "maximized": true}})");
        MainWindow w;
        w.setDecorated(false);
        WindowState state(w, m_path, QStringLiteral("main"));
        state.setPositionKept(false);
        const QPoint placed = w.pos();
        QVERIFY(state.restore());
        QCOMPARE(w.size(), QSize(500, 640));
        QCOMPARE(w.pos(), placed);
        // The window is never shown, so only the requested maximised flag in windowState() is
        // checked.
        QVERIFY(w.windowState().testFlag(Qt::WindowMaximized));
    }

    void savedStateWithinTheLimits_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QRect>("geometry");
        // Width 2000 and height 100 are brought to 520 by 480 while the position (10,20) stays as
        // saved.
        QTest::newRow("too wide and too low")
            << QByteArray(R"({"main": {"x": 10, "y": 20, "width": 2000, "height": 100}})") << QRect(10, 20, 520, 480);
        // A rectangle at (9000,9000) lies on no screen, so the whole saved geometry, size
        // included, gives way to the centred default.
        QTest::newRow("off every screen")
            << QByteArray(R"({"main": {"x": 9000, "y": 9000, "width": 400, "height": 600}})") << centredDefault();
    }

    void savedStateWithinTheLimits()
    {
        QFETCH(QByteArray, json);
        QFETCH(QRect, geometry);
        writeFile(m_path, json);
        MainWindow w;
        // restore() still returns true when it had to adjust the saved values.
        QVERIFY(WindowState(w, m_path, QStringLiteral("main")).restore());
        QCOMPARE(w.geometry(), geometry);
    }

    void unusableFileGivesDefaults_data()
    {
        QTest::addColumn<QByteArray>("content");
        // A valid entry; its first half makes the truncated row.
        const QByteArray good = R"({"main": {"x": 10, "y": 20, "width": 450, "height": 650, "maximized": true}})";
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("truncated") << good.left(good.size() / 2);
        QTest::newRow("not JSON") << QByteArray("window state\n");
        QTest::newRow("array") << QByteArray("[1, 2]");
        QTest::newRow("entry not an object") << QByteArray(R"({"main": 5})");
        QTest::newRow("size missing") << QByteArray(R"({"main": {"x": 10, "y": 20}})");
        QTest::newRow("size of the wrong type")
            << QByteArray(R"({"main": {"x": 1, "y": 2, "width": "450", "height": 650}})");
        // A zero width counts as unusable, like a missing one.
        QTest::newRow("zero size") << QByteArray(R"({"main": {"x": 1, "y": 2, "width": 0, "height": 650}})");
        // The explicit length 4 keeps the leading NUL byte, where the C-string constructor would
        // stop.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe{", 4);
    }

    void unusableFileGivesDefaults()
    {
        QFETCH(QByteArray, content);
        writeFile(m_path, content);
        MainWindow w;
        WindowState state(w, m_path, QStringLiteral("main"));
        // Every row makes restore() fail and leaves the centred default, not maximised, even where
        // part of the file asked for it.
        QVERIFY(!state.restore());
        QCOMPARE(w.geometry(), centredDefault());
        QVERIFY(!w.isMaximized());

        // The next save replaces the broken file with a readable one.
        state.save();
        // load() reads the file back without touching the window; the (-1,-1) fallback makes a
        // save with no position fail the comparison.
        QVERIFY(state.load().has_value());
        QCOMPARE(QRect(state.load()->position.value_or(QPoint(-1, -1)), state.load()->size), centredDefault());
    }

    void unwritableFolderOnlyLogs()
    {
        // A file where the folder should be: no one, not even root, can create the state file.
        writeFile(m_dir->filePath(QStringLiteral("blocker")), "x");
        const QString path = m_dir->filePath(QStringLiteral("blocker/config/.window-state.json"));
        QStringList lines;
        // setSink returns the previous sink, which is put back before the checks, so a failing
        // check cannot leave later output going into this local list.
        const auto previous = diag::setSink([&](const QString& line) { lines << line; });
        MainWindow w;
        WindowState state(w, path, QStringLiteral("main"));
        QVERIFY(!state.restore());
        state.save();
        diag::setSink(previous);
        // Exactly one line: the failed restore logs nothing and the failed save logs once.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(
            lines.first().startsWith(QLatin1StringView("[window-state] save failed: ")), qPrintable(lines.first()));
    }

private:
    // Replaced in init(); m_path names a file inside it.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

// QTEST_MAIN creates the QApplication the widgets need; the moc include supplies the Q_OBJECT code
// for this class.
QTEST_MAIN(TestWindowState)
#include "TestWindowState.moc"
