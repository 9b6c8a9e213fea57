/*
 * Tests IdleWatcher. On each pass it reads idle seconds from an IdleSource and records an onset
 * once the idle time, or the time spent away, reaches the armed threshold. On a later small
 * reading or the end of an away period it logs a return and emits returned with the idle start and
 * return times in ms. A table of scripted Step lists drives a FakeIdleSource and a ManualClock
 * through setThreshold, runPass, beginAway and endAway, checking the diagnostic lines and the
 * returned events. Further tests run the watcher's own thread, destroy it in the middle of a wait
 * and check the JSON payload built for a return.
 */
#include "host/IdleCommands.h"
#include "host/IdleWatcher.h"
#include "host/platform/Diagnostics.h"
#include "host/platform/fake/FakeIdleSource.h"
#include "lib/clock/Clock.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QMutex>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace dorvik;
using namespace std::chrono_literals;

namespace {

// One step of a scripted run: arm with a threshold, run a pass that reads `idle` (nullopt: the
// reading fails) at the clock time `nowMs`, or begin or end an away period at `nowMs`.
struct Step {
    // kind selects which of the other fields apply: threshold for Arm, idle and nowMs for Pass,
    // and nowMs alone for the two away kinds.
    enum Kind { Arm, Pass, AwayBegins, AwayEnds } kind = Pass;
    quint64 threshold = 0;
    std::optional<quint64> idle;
    qint64 nowMs = 0;
};

// One builder per kind, so that a row reads as a short script; the fields a kind does not use keep
// their zero or nullopt.
Step arm(quint64 seconds)
{
    return { Step::Arm, seconds, std::nullopt, 0 };
}
Step pass(std::optional<quint64> idle, qint64 nowMs)
{
    return { Step::Pass, 0, idle, nowMs };
}
Step away(qint64 atMs)
{
    return { Step::AwayBegins, 0, std::nullopt, atMs };
}
Step awayEnds(qint64 atMs)
{
    return { Step::AwayEnds, 0, std::nullopt, atMs };
}

using Steps = QList<Step>;
using Events = QList<std::pair<qint64, qint64>>;

constexpr qint64 t0 = 1'700'000'000'000; // an ordinary moment, in ms
// Units are ms, so 5 * s is 5000 and 2 * h is 7 200 000.
constexpr qint64 s = 1000;
constexpr qint64 m = 60 * s;
constexpr qint64 h = 60 * m;

// Expected diagnostic lines, written in the watcher's own wording so that rows can list them by
// value.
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

} // namespace

// Registers Step with the meta-type system so that a QList<Step> can be stored in a test data
// column.
Q_DECLARE_METATYPE(Step)

class TestIdleWatcher : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_lines.clear();
        // Guarded by the mutex because a started watcher logs from its own thread.
        diag::setSink([this](const QString& line) {
            QMutexLocker lock(&m_linesMutex);
            m_lines << line;
        });
    }
    void cleanup() { diag::setSink({}); }

    void passes_data()
    {
        // First row traced: 599 s stays below 600; 600 s at t0 + 5 s is an onset, with the idle
        // start at t0 + 5 s − 600 s; 660 s changes nothing; 2 s at t0 + 70 s is the return at t0 +
        // 68 s, and the event carries both times.
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<Events>("events");

        // Eleven minutes away with a ten-minute threshold, then a key press.
        QTest::newRow("onset then return")
            << Steps { arm(600), pass(599, t0), pass(600, t0 + 5 * s), pass(660, t0 + 65 * s), pass(2, t0 + 70 * s) }
            << QStringList { armed(600), onset(600, 600), back(2) }
            << Events { { t0 + 5 * s - 600 * s, t0 + 70 * s - 2 * s } };
        // 540 s never reaches 600, so the later drop to 0 is no return and nothing is logged after
        // arming.
        QTest::newRow("back before the threshold")
            << Steps { arm(600), pass(540, t0), pass(0, t0 + 5 * s) } << QStringList { armed(600) } << Events {};
        // A reading counts as a return only at 15 s or less: 16 s keeps the period open, while 15
        // s closes it at t0 + 5 s − 15 s.
        QTest::newRow("still away at 16 s") << Steps { arm(600), pass(700, t0), pass(16, t0 + 5 * s) }
                                            << QStringList { armed(600), onset(700, 600) } << Events {};
        QTest::newRow("back at 15 s") << Steps { arm(600), pass(700, t0), pass(15, t0 + 5 * s) }
                                      << QStringList { armed(600), onset(700, 600), back(15) }
                                      << Events { { t0 - 700 * s, t0 + 5 * s - 15 * s } };
        // After a return, a new onset needs the threshold again: 61 s at t0 + 71 s gives the
        // second start t0 + 10 s, and the return at 3 s gives t0 + 73 s.
        QTest::newRow("one event per idle period")
            << Steps { arm(60), pass(60, t0), pass(1, t0 + 5 * s), pass(0, t0 + 10 * s), pass(61, t0 + 71 * s),
                   pass(3, t0 + 76 * s) }
            << QStringList { armed(60), onset(60, 60), back(1), onset(61, 60), back(3) }
            << Events { { t0 - 60 * s, t0 + 4 * s }, { t0 + 10 * s, t0 + 73 * s } };
        // Setting 0 forgets the recorded onset, so the 1 s reading after re-arming is no return;
        // the 605 s pass while disarmed records nothing.
        QTest::newRow("disarm during an idle period")
            << Steps { arm(600), pass(600, t0), arm(0), pass(605, t0 + 5 * s), arm(600), pass(1, t0 + 10 * s) }
            << QStringList { armed(600), onset(600, 600), armed(0), armed(600) } << Events {};
        // The disarm is not seen by any pass, yet the period is forgotten all the same.
        QTest::newRow("disarm and re-arm between two passes")
            << Steps { arm(600), pass(600, t0), arm(0), arm(600), pass(1, t0 + 5 * s) }
            << QStringList { armed(600), onset(600, 600), armed(0), armed(600) } << Events {};
        // Changing to another nonzero threshold keeps the recorded onset, and the return still
        // fires.
        QTest::newRow("re-arming with another value keeps the period")
            << Steps { arm(600), pass(600, t0), arm(900), pass(1, t0 + 5 * s) }
            << QStringList { armed(600), onset(600, 600), armed(900), back(1) }
            << Events { { t0 - 600 * s, t0 + 4 * s } };
        // Below the return limit the next pass reports a return even without new input.
        QTest::newRow("threshold below 16")
            << Steps { arm(5), pass(5, t0), pass(10, t0 + 5 * s) } << QStringList { armed(5), onset(5, 5), back(10) }
            << Events { { t0 - 5 * s, t0 - 5 * s } };
        // Each setThreshold call logs, even when the value does not change.
        QTest::newRow("same value twice")
            << Steps { arm(600), arm(600), pass(10, t0) } << QStringList { armed(600), armed(600) } << Events {};
        // With no threshold ever set the watcher is disarmed, and even 100 000 s logs nothing.
        QTest::newRow("disarmed watcher ignores any idle time")
            << Steps { pass(100'000, t0), pass(0, t0 + 5 * s) } << QStringList {} << Events {};
        // Failed readings (nullopt) never count as idle time.
        QTest::newRow("failing source never onsets")
            << Steps { arm(1), pass(std::nullopt, t0), pass(std::nullopt, t0 + 5 * s) } << QStringList { armed(1) }
            << Events {};
        // A failed reading between onset and return neither ends nor drops the period: the return
        // at 4 s lands at t0 + 6 s.
        QTest::newRow("failed reading keeps the recorded period")
            << Steps { arm(600), pass(601, t0), pass(std::nullopt, t0 + 5 * s), pass(4, t0 + 10 * s) }
            << QStringList { armed(600), onset(601, 600), back(4) } << Events { { t0 - 601 * s, t0 + 6 * s } };
        // Times are clamped at 0: the start 5 s − 700 s and the return 8 s − 9 s would both be
        // negative.
        QTest::newRow("moments before 1970 are 0")
            << Steps { arm(600), pass(700, 5 * s), pass(9, 8 * s) }
            << QStringList { armed(600), onset(700, 600), back(9) } << Events { { 0, 0 } };
        // The largest 64-bit unsigned value serves as both threshold and reading: equality gives
        // an onset, and the start t0 minus that many seconds comes out as 0.
        QTest::newRow("largest threshold")
            << Steps { arm(18446744073709551615ULL), pass(18446744073709551615ULL, t0), pass(0, t0 + 5 * s) }
            << QStringList { armed(18446744073709551615ULL), onset(18446744073709551615ULL, 18446744073709551615ULL),
                   back(0) }
            << Events { { 0, t0 + 5 * s } };

        // Time away (asleep, screen locked): the wake-up counts as input, so the reading is small after it.
        QTest::newRow("two hours asleep")
            << Steps { arm(600), pass(3, t0), away(t0 + 1 * s), awayEnds(t0 + 1 * s + 2 * h),
                   pass(3, t0 + 1 * s + 2 * h + 2 * s), pass(3, t0 + 1 * s + 2 * h + 7 * s) }
            << QStringList { armed(600), onset(7202, 600), back(3) } << Events { { t0 + 1 * s, t0 + 2 * h + 5 * s } };
        // Away for 540 s against a 600 s threshold gives no onset. In the row above, the onset
        // comes from the away period: 7202 s runs from its start at t0 + 1 s to the pass 2 h + 2 s
        // later. The return there comes one pass after that, from the 3 s reading.
        QTest::newRow("asleep for less than the threshold") << Steps { arm(600), pass(3, t0), away(t0 + 1 * s),
            awayEnds(t0 + 1 * s + 9 * m), pass(3, t0 + 1 * s + 9 * m), pass(3, t0 + 1 * s + 9 * m + 5 * s) }
                                                            << QStringList { armed(600) } << Events {};
        // Input on the lock screen does not end the away period; the unlock does, one pass later.
        QTest::newRow("locked for twenty minutes")
            << Steps { arm(600), pass(2, t0), away(t0 + 1 * s), pass(4, t0 + 11 * m), pass(1, t0 + 15 * m),
                   awayEnds(t0 + 20 * m), pass(2, t0 + 20 * m + 3 * s), pass(2, t0 + 20 * m + 8 * s) }
            << QStringList { armed(600), onset(659, 600), back(2) } << Events { { t0 + 1 * s, t0 + 20 * m + 6 * s } };
        // Here the reading wins over the time away: 700 s read at t0 + 200 s beats the 199 s since
        // the lock, so the start is t0 − 500 s. The pass just after the unlock reports nothing,
        // and the next one reports the return.
        QTest::newRow("the reading began earlier than the lock")
            << Steps { arm(600), pass(500, t0), away(t0 + 1 * s), pass(700, t0 + 200 * s), awayEnds(t0 + 299 * s),
                   pass(1, t0 + 300 * s), pass(1, t0 + 305 * s) }
            << QStringList { armed(600), onset(700, 600), back(1) } << Events { { t0 - 500 * s, t0 + 304 * s } };
        // An onset already recorded from a reading is kept through a later away period; the return
        // comes from the second pass after that period ends.
        QTest::newRow("onset from the reading, then asleep")
            << Steps { arm(600), pass(700, t0), away(t0 + 1 * s), awayEnds(t0 + 30 * m), pass(1, t0 + 30 * m),
                   pass(1, t0 + 30 * m + 5 * s) }
            << QStringList { armed(600), onset(700, 600), back(1) } << Events { { t0 - 700 * s, t0 + 30 * m + 4 * s } };
        // No pass sees the gap between the two away periods, so the onset of 1203 s counts from
        // the first beginning, t0 + 1 s, to the pass at t0 + 20 min + 4 s.
        QTest::newRow("two away periods between passes count from the first")
            << Steps { arm(600), pass(3, t0), away(t0 + 1 * s), awayEnds(t0 + 5 * m), away(t0 + 20 * m),
                   awayEnds(t0 + 20 * m + 2 * s), pass(3, t0 + 20 * m + 4 * s), pass(3, t0 + 20 * m + 9 * s) }
            << QStringList { armed(600), onset(1203, 600), back(3) } << Events { { t0 + 1 * s, t0 + 20 * m + 6 * s } };
        // Without a reading the away periods alone drive the watcher: the end of one is the return.
        QTest::newRow("failed reading after the away period: the end is the return")
            << Steps { arm(600), away(t0), awayEnds(t0 + 20 * m - 2 * s), pass(std::nullopt, t0 + 20 * m),
                   pass(3, t0 + 20 * m + 5 * s), pass(3, t0 + 20 * m + 10 * s) }
            << QStringList { armed(600), onset(1198, 600), back(2) } << Events { { t0, t0 + 20 * m - 2 * s } };
        // In the row above, the onset of 1198 s is the away period's length, and the return is
        // placed at its end. Here, 300 s at t0 + 5 min is too short, and 660 s at t0 + 11 min is
        // an onset. The first pass after the unlock reports the return at the away end, logged
        // with the 3 s since then.
        QTest::newRow("no readings, locked for twenty minutes")
            << Steps { arm(600), away(t0), pass(std::nullopt, t0 + 5 * m), pass(std::nullopt, t0 + 11 * m),
                   pass(std::nullopt, t0 + 15 * m), awayEnds(t0 + 20 * m), pass(std::nullopt, t0 + 20 * m + 3 * s),
                   pass(std::nullopt, t0 + 20 * m + 8 * s) }
            << QStringList { armed(600), onset(660, 600), back(3) } << Events { { t0, t0 + 20 * m } };
        // The onset is the away period's own length, 7200 s; the return at its end is logged with
        // 4 s, the time from that end to the pass.
        QTest::newRow("no readings, two hours asleep")
            << Steps { arm(600), pass(std::nullopt, t0), away(t0 + 1 * s), awayEnds(t0 + 1 * s + 2 * h),
                   pass(std::nullopt, t0 + 2 * h + 5 * s), pass(std::nullopt, t0 + 2 * h + 10 * s) }
            << QStringList { armed(600), onset(7200, 600), back(4) } << Events { { t0 + 1 * s, t0 + 1 * s + 2 * h } };
        // The pass at t0 + 9 min + 2 s closes the first 9-minute period, so the second away period
        // counts afresh and has again reached only 9 min by t0 + 19 min.
        QTest::newRow("no readings, away for less than the threshold")
            << Steps { arm(600), away(t0), pass(std::nullopt, t0 + 5 * m), awayEnds(t0 + 9 * m),
                   pass(std::nullopt, t0 + 9 * m + 2 * s), away(t0 + 10 * m), pass(std::nullopt, t0 + 19 * m) }
            << QStringList { armed(600) } << Events {};
        // The onset comes from the reading; with the later reading failed, the return is the away
        // end t0 + 30 min, logged with the 5 s since then.
        QTest::newRow("onset from the reading, then no reading and an away period") << Steps {
            arm(600), pass(700, t0), away(t0 + 1 * s), awayEnds(t0 + 30 * m), pass(std::nullopt, t0 + 30 * m + 5 * s)
        } << QStringList { armed(600), onset(700, 600), back(5) } << Events { { t0 - 700 * s, t0 + 30 * m } };
        // Disarming while away drops both the onset and the away period, so after re-arming the
        // end of that period is no return.
        QTest::newRow("no readings, disarmed while away")
            << Steps { arm(600), away(t0), pass(std::nullopt, t0 + 11 * m), arm(0), arm(600), awayEnds(t0 + 20 * m),
                   pass(std::nullopt, t0 + 20 * m + 3 * s) }
            << QStringList { armed(600), onset(660, 600), armed(0), armed(600) } << Events {};
        // The same with readings: the 659 s onset counted from the lock is forgotten, and no
        // return follows.
        QTest::newRow("disarm during the away period")
            << Steps { arm(600), pass(3, t0), away(t0 + 1 * s), pass(3, t0 + 11 * m), arm(0), arm(600),
                   awayEnds(t0 + 20 * m), pass(3, t0 + 20 * m), pass(3, t0 + 20 * m + 5 * s) }
            << QStringList { armed(600), onset(659, 600), armed(0), armed(600) } << Events {};
        // An away period that began and ended while disarmed leaves nothing for the first armed
        // pass.
        QTest::newRow("away period ended while disarmed")
            << Steps { away(t0), awayEnds(t0 + 15 * m), arm(600), pass(3, t0 + 20 * m), pass(3, t0 + 20 * m + 5 * s) }
            << QStringList { armed(600) } << Events {};
        // An away period still open when the watcher is armed counts from its beginning: 660 s at
        // t0 + 11 min.
        QTest::newRow("away period begun while disarmed counts once armed")
            << Steps { away(t0), arm(600), pass(3, t0 + 11 * m), awayEnds(t0 + 20 * m), pass(3, t0 + 20 * m),
                   pass(3, t0 + 20 * m + 5 * s) }
            << QStringList { armed(600), onset(660, 600), back(3) } << Events { { t0, t0 + 20 * m + 2 * s } };
    }

    void passes()
    {
        QFETCH(Steps, steps);
        QFETCH(QStringList, lines);
        QFETCH(Events, events);

        // start is never called here, so passes happen only through runPass, at the times the
        // steps set.
        FakeIdleSource source;
        ManualClock clock;
        IdleWatcher watcher(source, clock, 1h);
        Events seen;
        connect(&watcher, &IdleWatcher::returned, this, [&](qint64 start, qint64 back) {
            seen.append({ start, back });
        });

        // Steps run in order on one watcher, so a row reads as a timeline.
        for (const Step& step : steps) {
            switch (step.kind) {
            case Step::Arm:
                watcher.setThreshold(step.threshold);
                QCOMPARE(watcher.threshold(), step.threshold);
                break;
            case Step::Pass:
                // The reading and the clock are set before each pass; away steps pass their time
                // directly and do not move the clock.
                source.setIdleSeconds(step.idle);
                clock.setNowMs(step.nowMs);
                watcher.runPass();
                break;
            case Step::AwayBegins:
                watcher.beginAway(step.nowMs);
                break;
            case Step::AwayEnds:
                watcher.endAway(step.nowMs);
                break;
            }
        }
        // Runs posted events so that a returned signal delivered through the event loop is in seen
        // before the comparison.
        QCoreApplication::processEvents();
        QCOMPARE(this->lines(), lines);
        QCOMPARE(seen, events);
    }

    void disarmedPassReadsNothing()
    {
        FakeIdleSource source;
        // A reading that would onset if it were read; a disarmed pass must not even call the
        // source.
        source.setIdleSeconds(1000);
        IdleWatcher watcher(source, Clock::system(), 1h);
        watcher.runPass();
        QCOMPARE(source.readings(), 0);
    }

    void threadReportsOnTheMainThread()
    {
        FakeIdleSource source;
        ManualClock clock(t0);
        // A 2 ms period, so passes on the watcher's thread follow quickly while the ManualClock
        // stays at t0 until the explicit advance.
        IdleWatcher watcher(source, clock, 2ms);
        QThread* reportedOn = nullptr;
        connect(&watcher, &IdleWatcher::returned, this, [&] { reportedOn = QThread::currentThread(); });
        QSignalSpy spy(&watcher, &IdleWatcher::returned);

        source.setIdleSeconds(30);
        watcher.setThreshold(20);
        watcher.start();
        // A second start is exercised too, and the test still expects a single report.
        watcher.start();
        // Waits until a pass has recorded the onset, so the drop to 1 s cannot be read before it.
        QTRY_VERIFY(lines().contains(onset(30, 20)));
        clock.advanceMs(5 * s);
        source.setIdleSeconds(1);
        QVERIFY(spy.wait(5000));
        QCOMPARE(reportedOn, QThread::currentThread());
        // The start is t0 − 30 s, from the onset reading; the return is t0 + 5 s − 1 s.
        QCOMPARE(spy.at(0).at(0).toLongLong(), t0 - 30 * s);
        QCOMPARE(spy.at(0).at(1).toLongLong(), t0 + 4 * s);
        // No second report for the same period.
        QTest::qWait(50);
        QCOMPARE(spy.size(), 1);
    }

    void stopsPromptlyInTheMiddleOfAWait()
    {
        FakeIdleSource source;
        QElapsedTimer timer;
        {
            // Never armed, so no pass reads the source; leaving the block destroys the watcher
            // during its one-hour wait.
            IdleWatcher watcher(source, Clock::system(), 1h);
            watcher.start();
            QTest::qWait(20);
            timer.start();
        }
        // Timed from just before destruction; under a second means the wait was cut short.
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(source.readings(), 0);
    }

    void eventPayload()
    {
        // The start is t0 − 660 s and the return t0 + 5123 ms; both must appear as plain integers
        // under the two keys.
        const QJsonObject payload = idleReturnedPayload(1'699'999'340'000, 1'700'000'005'123);
        QCOMPARE(QJsonDocument(payload).toJson(QJsonDocument::Compact),
            QByteArray(R"({"idleStartedAtMs":1699999340000,"returnedAtMs":1700000005123})"));
    }

private:
    // Lines come from the watcher thread as well.
    QStringList lines()
    {
        // Returns a copy taken under the lock, since the watcher thread may append at the same
        // time.
        QMutexLocker lock(&m_linesMutex);
        return m_lines;
    }

    QMutex m_linesMutex;
    QStringList m_lines;
};

QTEST_GUILESS_MAIN(TestIdleWatcher)
#include "TestIdleWatcher.moc"
