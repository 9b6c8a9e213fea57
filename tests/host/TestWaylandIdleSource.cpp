/*
 * Checks the Wayland idle reckoning without a real compositor. WaylandIdleTime turns scripted
 * idled and resumed announcements into idle seconds, and ScriptedIdleSource feeds those readings
 * to IdleWatcher, whose passes run on a ManualClock. Each case compares the diagnostic lines
 * caught by the sink installed in init and the returned(start, returned) pairs the watcher emits.
 * Separate cases check how the session kind is read from the display and session-type strings, and
 * which idle source is chosen from the globals and services on offer.
 */
#include "host/HostBridge.h"
#include "host/IdleCommands.h"
#include "host/IdleWatcher.h"
#include "host/platform/Diagnostics.h"
#include "host/platform/IdleSourceChoice.h"
#include "host/platform/PlatformFactory.h"
#include "host/platform/linux/WaylandIdleTime.h"
#include "lib/clock/Clock.h"
#include "tests/support/TestSupport.h"

#include <QMutex>
#include <QTest>

using namespace dorvik;
using namespace std::chrono_literals;

namespace {

// Every scripted moment is an offset from this, so the expected idle seconds are easy to work out
// by hand.
constexpr qint64 t0 = 1'700'000'000'000; // the user's last input before the script, in ms
constexpr qint64 s = 1000;

// One step of a scripted compositor and watcher: an announcement of the idle notification at `atMs`,
// an arming of the watcher with `threshold`, or a watcher pass at `atMs`.
struct Step {
    // Idled and Resumed feed WaylandIdleTime, Arm calls setThreshold, and Pass moves the clock and
    // runs one watcher pass.
    enum Kind { Idled, Resumed, Arm, Pass } kind = Pass;
    // Used by Idled, Resumed and Pass; Arm leaves it at 0.
    qint64 atMs = 0;
    // Read only by Arm; the other kinds leave it at 0.
    quint64 threshold = 0;
};

Step idled(qint64 atMs)
{
    return { Step::Idled, atMs, 0 };
}
Step resumed(qint64 atMs)
{
    return { Step::Resumed, atMs, 0 };
}
Step arm(quint64 seconds)
{
    return { Step::Arm, 0, seconds };
}
Step pass(qint64 atMs)
{
    return { Step::Pass, atMs, 0 };
}

using Steps = QList<Step>;
using Events = QList<std::pair<qint64, qint64>>;

// The expected log texts below must match the watcher's lines exactly, including the "≥" and the
// dash, or the QCOMPARE on lines fails.
QString armed(quint64 t)
{
    return QStringLiteral("[idle-watch] armed with threshold %1s").arg(t);
}
QString onset(quint64 i, quint64 t)
{
    return QStringLiteral("[idle-watch] onset recorded (%1s idle ≥ %2s)").arg(i).arg(t);
}
QString back(quint64 i)
{
    return QStringLiteral("[idle-watch] return detected (%1s idle) — emitting prompt").arg(i);
}

// The compositor's announcements as the Wayland source reckons them, on the test's clock.
class ScriptedIdleSource final : public IdleSource {
public:
    // The timeout goes to WaylandIdleTime and works as the compositor's idle-notification timeout.
    // The clock is held by reference, so it must outlive the source.
    ScriptedIdleSource(std::chrono::milliseconds timeout, const Clock& clock)
        : m_time(timeout)
        , m_clock(clock)
    {
    }

    // Reads the reckoning at the clock's current moment, so a watcher pass sees the idle time as
    // of the ManualClock's setting.
    [[nodiscard]] std::optional<quint64> idleSeconds() override { return m_time.idleSeconds(m_clock.nowMs()); }
    // Gives the test a way to push announcements straight into the reckoning between watcher
    // passes.
    WaylandIdleTime& time() { return m_time; }

private:
    WaylandIdleTime m_time;
    const Clock& m_clock;
};

} // namespace

// Needed so QTest columns and QFETCH can carry these types.
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(SessionKind)
Q_DECLARE_METATYPE(IdleSourceKind)

// The Wayland idle source's reckoning under the idle watcher's rules, and the factory's choice of source.
class TestWaylandIdleSource : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The sink may be called from the watcher's thread, so appends and reads of m_lines both take
    // m_linesMutex.
    void init()
    {
        m_lines.clear();
        diag::setSink([this](const QString& line) {
            QMutexLocker lock(&m_linesMutex);
            m_lines << line;
        });
    }
    // Clearing the sink stops later diagnostics from reaching this object once it is gone.
    // Unsetting the display undoes what nothingToReadFrom sets.
    void cleanup()
    {
        diag::setSink({});
        qunsetenv("WAYLAND_DISPLAY");
    }

    void readings_data()
    {
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<Steps>("announcements");
        QTest::addColumn<qint64>("nowMs");
        QTest::addColumn<quint64>("seconds");

        // With no idled yet, the reading is 0 however much time has passed.
        QTest::newRow("nothing announced yet") << 1000 << Steps {} << t0 + 3600 * s << quint64(0);
        // The last input came one timeout before "idled".
        QTest::newRow("idled") << 1000 << Steps { idled(t0 + 1 * s) } << t0 + 600 * s + 999 << quint64(600);
        // The last input is taken as idled minus 10 s, which is t0, so at t0 + 15 s the reading is
        // 15.
        QTest::newRow("idled, long timeout") << 10'000 << Steps { idled(t0 + 10 * s) } << t0 + 15 * s << quint64(15);
        // After resumed, input is counted at the resume moment: 104 − 100 gives 4 s.
        QTest::newRow("resumed, within the timeout")
            << 10'000 << Steps { idled(t0 + 10 * s), resumed(t0 + 100 * s) } << t0 + 104 * s << quint64(4);
        // Still no "idled": there was input within the timeout, whatever the time since "resumed".
        QTest::newRow("resumed, past the timeout")
            << 10'000 << Steps { idled(t0 + 10 * s), resumed(t0 + 100 * s) } << t0 + 3600 * s << quint64(9);
        // Capped just under the timeout, a one-second timeout leaves 999 ms, which floors to 0.
        QTest::newRow("resumed, one-second timeout")
            << 1000 << Steps { idled(t0 + 1 * s), resumed(t0 + 100 * s) } << t0 + 3600 * s << quint64(0);
        // The second idled puts the last input one timeout before it, at 100 s, so at 130 s the
        // reading is 30.
        QTest::newRow("idled again counts from the input after the resume")
            << 1000 << Steps { idled(t0 + 1 * s), resumed(t0 + 100 * s), idled(t0 + 101 * s) } << t0 + 130 * s
            << quint64(30);
        // The later idled does not move the last input; it stays at t0, giving 60.
        QTest::newRow("a second idled without a resume keeps the first")
            << 1000 << Steps { idled(t0 + 1 * s), idled(t0 + 50 * s) } << t0 + 60 * s << quint64(60);
        // A now before the last input gives 0, not a negative or wrapped value.
        QTest::newRow("clock set back") << 1000 << Steps { idled(t0 + 1 * s) } << t0 - 5 * s << quint64(0);
    }

    void readings()
    {
        QFETCH(int, timeoutMs);
        QFETCH(Steps, announcements);
        QFETCH(qint64, nowMs);
        QFETCH(quint64, seconds);

        // Any step that is not Idled is applied as resumed; these rows hold only those two kinds.
        WaylandIdleTime time { std::chrono::milliseconds(timeoutMs) };
        for (const Step& step : announcements) {
            if (step.kind == Step::Idled)
                time.idled(step.atMs);
            else
                time.resumed(step.atMs);
        }
        // Only the seconds are compared; the reading is expected to be present in every row.
        QCOMPARE(time.idleSeconds(nowMs), seconds);
    }

    // The compositor's announcements (with the source's one-second timeout) through the idle watcher's
    // passes: onsets at the threshold, returns below 16 s, and the moments they report.
    void underTheWatcher_data()
    {
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<Events>("events");

        QTest::newRow("onset at the threshold, return on input")
            << Steps { arm(600), idled(t0 + 1 * s), pass(t0 + 599 * s), pass(t0 + 600 * s), pass(t0 + 605 * s),
                   resumed(t0 + 700 * s + 300), pass(t0 + 702 * s) }
            << QStringList { armed(600), onset(600, 600), back(0) } << Events { { t0, t0 + 702 * s } };
        // One key, then away again: the return is the key's moment.
        QTest::newRow("one key, then idle again")
            << Steps { arm(600), idled(t0 + 1 * s), pass(t0 + 600 * s), resumed(t0 + 700 * s), idled(t0 + 701 * s),
                   pass(t0 + 703 * s) }
            << QStringList { armed(600), onset(600, 600), back(3) } << Events { { t0, t0 + 700 * s } };
        // The second onset at 1300 s, reading 600, puts the new period's start at 1300 − 600 = 700
        // s, which is where the first return left off.
        QTest::newRow("a second idle period starts at the input that ended the first")
            << Steps { arm(600), idled(t0 + 1 * s), pass(t0 + 600 * s), resumed(t0 + 700 * s), idled(t0 + 701 * s),
                   pass(t0 + 703 * s), pass(t0 + 1299 * s), pass(t0 + 1300 * s), resumed(t0 + 1400 * s),
                   pass(t0 + 1400 * s + 500) }
            << QStringList { armed(600), onset(600, 600), back(3), onset(600, 600), back(0) }
            << Events { { t0, t0 + 700 * s }, { t0 + 700 * s, t0 + 1400 * s + 500 } };
        // At 300 s the reading of 300 is below 600. After lowering to 120, the pass at 305 s
        // records an onset with 305 s idle.
        QTest::newRow("threshold lowered while idle")
            << Steps { arm(600), idled(t0 + 1 * s), pass(t0 + 300 * s), arm(120), pass(t0 + 305 * s),
                   resumed(t0 + 400 * s), pass(t0 + 404 * s) }
            << QStringList { armed(600), armed(120), onset(305, 120), back(0) } << Events { { t0, t0 + 404 * s } };
        // Raising the threshold after an onset still lets the period end in a return.
        QTest::newRow("threshold raised after the onset keeps the period") << Steps {
            arm(60), idled(t0 + 1 * s), pass(t0 + 60 * s), arm(900), resumed(t0 + 100 * s), pass(t0 + 101 * s)
        } << QStringList { armed(60), onset(60, 60), armed(900), back(0) } << Events { { t0, t0 + 101 * s } };
        // The reading keeps growing while idle, so the next pass is a return even without input.
        QTest::newRow("threshold below 16") << Steps { arm(5), idled(t0 + 1 * s), pass(t0 + 5 * s), pass(t0 + 10 * s) }
                                            << QStringList { armed(5), onset(5, 5), back(10) } << Events { { t0, t0 } };
        // Input within the timeout of the last pause: never an onset, even at a one-second threshold.
        QTest::newRow("active user at the smallest threshold")
            << Steps { arm(1), idled(t0 + 1 * s), resumed(t0 + 1 * s + 500), pass(t0 + 5 * s), pass(t0 + 10 * s) }
            << QStringList { armed(1) } << Events {};
        // An idle inhibitor (a video playing) keeps the compositor from announcing anything.
        QTest::newRow("nothing announced")
            << Steps { arm(600), pass(t0 + 3600 * s) } << QStringList { armed(600) } << Events {};
    }

    void underTheWatcher()
    {
        QFETCH(Steps, steps);
        QFETCH(QStringList, lines);
        QFETCH(Events, events);

        // Time moves only when a Pass step sets it, so every reading can be worked out from the
        // script.
        ManualClock clock(t0);
        ScriptedIdleSource source(1s, clock);
        // The watcher is not started here, so the only passes are the runPass calls made by Pass
        // steps.
        IdleWatcher watcher(source, clock, 1h);
        Events seen;
        // The return moment the watcher reports is now minus the reading. In the "one key" row
        // that is 703 s − 3 s = 700 s, the key's moment.
        connect(&watcher, &IdleWatcher::returned, this, [&](qint64 start, qint64 returned) {
            seen.append({ start, returned });
        });

        for (const Step& step : steps) {
            switch (step.kind) {
            case Step::Idled:
                source.time().idled(step.atMs);
                break;
            case Step::Resumed:
                source.time().resumed(step.atMs);
                break;
            case Step::Arm:
                watcher.setThreshold(step.threshold);
                break;
            case Step::Pass:
                // The clock must be set before the pass, or the pass would read the idle time at
                // the previous step's moment.
                clock.setNowMs(step.atMs);
                watcher.runPass();
                break;
            }
        }
        // this-> is needed because the local column named lines hides the member function.
        QCOMPARE(this->lines(), lines);
        QCOMPARE(seen, events);
    }

    void sessionKinds_data()
    {
        QTest::addColumn<QString>("waylandDisplay");
        QTest::addColumn<QString>("sessionType");
        QTest::addColumn<SessionKind>("kind");

        // With no display and no Wayland session type, the session is treated as X11; a tty
        // session counts as X11 too.
        QTest::newRow("nothing said") << ""
                                      << "" << SessionKind::X11;
        QTest::newRow("X11") << ""
                             << "x11" << SessionKind::X11;
        QTest::newRow("console") << ""
                                 << "tty" << SessionKind::X11;
        QTest::newRow("Wayland display") << "wayland-0"
                                         << "" << SessionKind::Wayland;
        QTest::newRow("Wayland session type") << ""
                                              << "wayland" << SessionKind::Wayland;
        // The session type is matched without regard to case.
        QTest::newRow("session type in capitals") << ""
                                                  << "Wayland" << SessionKind::Wayland;
        // A non-empty display name decides Wayland whatever the session type says.
        QTest::newRow("a Wayland display wins") << "wayland-1"
                                                << "x11" << SessionKind::Wayland;
    }

    void sessionKinds()
    {
        QFETCH(QString, waylandDisplay);
        QFETCH(QString, sessionType);
        QFETCH(SessionKind, kind);
        QCOMPARE(sessionKind(waylandDisplay, sessionType), kind);
    }

    void choice_data()
    {
        QTest::addColumn<SessionKind>("session");
        QTest::addColumn<bool>("extIdleNotify");
        QTest::addColumn<bool>("kdeIdle");
        QTest::addColumn<bool>("mutter");
        QTest::addColumn<IdleSourceKind>("chosen");

        constexpr auto x11 = SessionKind::X11;
        constexpr auto wayland = SessionKind::Wayland;
        // Under X11 the XScreenSaver source is chosen whatever the Wayland globals or the GNOME
        // service say.
        QTest::newRow("X11") << x11 << false << false << false << IdleSourceKind::XScreenSaver;
        QTest::newRow("X11 with GNOME's service on the bus")
            << x11 << false << false << true << IdleSourceKind::XScreenSaver;
        // Under Wayland the order of preference is ext-idle-notify, then the KDE idle global, then
        // GNOME's Mutter service, then None.
        QTest::newRow("KWin: both globals") << wayland << true << true << false << IdleSourceKind::ExtIdleNotify;
        QTest::newRow("sway 1.8: ext only") << wayland << true << false << false << IdleSourceKind::ExtIdleNotify;
        QTest::newRow("ext before GNOME's service")
            << wayland << true << false << true << IdleSourceKind::ExtIdleNotify;
        QTest::newRow("sway 1.7: kde only") << wayland << false << true << false << IdleSourceKind::KdeIdle;
        QTest::newRow("kde before GNOME's service") << wayland << false << true << true << IdleSourceKind::KdeIdle;
        QTest::newRow("GNOME") << wayland << false << false << true << IdleSourceKind::MutterIdleMonitor;
        QTest::newRow("nothing") << wayland << false << false << false << IdleSourceKind::None;
    }

    void choice()
    {
        QFETCH(SessionKind, session);
        QFETCH(bool, extIdleNotify);
        QFETCH(bool, kdeIdle);
        QFETCH(bool, mutter);
        QFETCH(IdleSourceKind, chosen);
        QCOMPARE(chooseIdleSource({ session, extIdleNotify, kdeIdle, mutter }), chosen);
    }

    // A Wayland session where nothing reports idle time (no compositor to reach, no GNOME service on the
    // test's bus): said once in the log, and every reading is refused with a text that says why.
    void nothingToReadFrom()
    {
        // A path with nothing listening, so the Wayland connection fails. The test expects no
        // Mutter service on its bus either, so the choice comes out as None.
        qputenv("WAYLAND_DISPLAY", QByteArrayLiteral("/nonexistent/wayland-dorvik"));
        const std::unique_ptr<IdleSource> source = createIdleSource(Clock::system());
        IdleWatcher watcher(*source, Clock::system(), 1h);
        HostBridge bridge;
        registerIdleCommands(bridge, watcher, *source);
        // Two reads confirm that each reading is refused in the same way.
        for (int i = 0; i < 2; ++i) {
            const BridgeAnswer a = test::callSync(bridge, QStringLiteral("idle_seconds"));
            QVERIFY(!a.ok);
            QCOMPARE(a.error, QStringLiteral("Idle time unavailable: this Wayland desktop does not report idle time"));
        }
        // The reason is logged once, when the source is created, not again for each refused
        // reading.
        QCOMPARE(lines().size(), 1);
        // Only the start and the end are fixed; the middle carries the system's connect error,
        // which varies.
        QVERIFY2(lines().first().startsWith(QStringLiteral("[idle-watch] idle time unavailable: Wayland session with "
                                                           "no compositor to reach (cannot connect to "
                                                           "/nonexistent/wayland-dorvik: ")),
            qPrintable(lines().first()));
        QVERIFY(lines().first().endsWith(QStringLiteral("and no org.gnome.Mutter.IdleMonitor on the session bus")));
    }

private:
    QStringList lines()
    {
        QMutexLocker lock(&m_linesMutex);
        return m_lines;
    }

    QMutex m_linesMutex;
    QStringList m_lines;
};

// The test needs no GUI, so it runs without a display of its own and the idle source has to find
// its session from the environment alone.
QTEST_GUILESS_MAIN(TestWaylandIdleSource)
#include "TestWaylandIdleSource.moc"
