// Whole-client benchmark: the real dorvik binary, signed in against the real stand-in service and driven
// from outside with xdotool. Goals:
//   (a) the client stays under 80 MB resident with a week of 2,000 entries shown (and scrolled);
//   (b) while a timer runs and the window is hidden, it uses under 0.5% of one core.
// Run it inside a desktop session (private X, tray, keyring), in a release build:
//   cmake -S . -B build-clientbench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORVIK_BUILD_TESTS=ON
//   ninja -C build-clientbench -j2 dorvik dorvik-devserver BenchClient
//   scripts/test-env build-clientbench/bench/client/BenchClient [--entries 2000] [--settle 10] [--idle 60]
//       [--app-log FILE] [--strace S [--strace-out FILE]] [--screenshots DIR]
// It reports figures and asserts nothing; the exit status is 0 when the run itself worked.

#include "bench/support/ProcFiles.h"
#include "tests/devserver/ServiceCaller.h"
#include "tests/support/DevServerProcess.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

using namespace dorvik;

namespace {

// Route prefix for time entries; the seeding, the stored-entry count and the timer start each
// append their action name to it.
const QString entriesRoute = QStringLiteral("/api/services/app/TimeEntries/");
// The account the bench both seeds through the service and types into the client; signedIn looks
// for this address in the client's stored session.
const QString email = QStringLiteral("ada@dorvik.test");
// Goal (a) is compared with the peak of every VmRSS and VmHWM reading, goal (b) with the larger of
// the two CPU shares; both only decide between "met" and "MISSED" in the report.
constexpr double memoryGoalMb = 80.0;
constexpr double cpuGoalPercent = 0.5;

// Runs a tool and returns its trimmed standard output, ignoring standard error; a tool still busy
// after 10 s yields only what it had printed so far, and a tool that cannot start yields an empty
// string.
QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10'000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Output and exit status are dropped, so a failed xdotool call shows up only through the checks
// that follow it.
void xdotool(const QStringList& args)
{
    run(QStringLiteral("xdotool"), args);
}

// Checks done, then waits 200 ms with the event loop running, until done holds or the deadline has
// passed; a 30,000 ms timeout allows about 150 checks. Returns false only when the deadline passes
// with done still false.
bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(200);
    }
    return true;
}

// An X window id as xdotool prints it, with the size xwininfo reports for it.
struct Window {
    QString id;
    int width = 0;
    int height = 0;
};

// The mapped main window of the dorvik process (the tray icon is the small one).
std::optional<Window> mainWindow()
{
    // Every window whose class name is exactly "dorvik" is checked; the first that is viewable and
    // at least 360 by 480 wins, which leaves out the small tray icon. A closed, hidden window is
    // not viewable, so this then returns nothing.
    for (const QString& id : run(QStringLiteral("xdotool"),
             { QStringLiteral("search"), QStringLiteral("--classname"), QStringLiteral("^dorvik$") })
                                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString info = run(QStringLiteral("xwininfo"), { QStringLiteral("-id"), id });
        const auto w = QRegularExpression(QStringLiteral("Width: (\\d+)")).match(info);
        const auto h = QRegularExpression(QStringLiteral("Height: (\\d+)")).match(info);
        // For example a viewable 400 by 600 window is returned, while a 22 by 22 tray icon or an
        // unmapped window is skipped.
        if (info.contains(QLatin1StringView("IsViewable")) && w.hasMatch() && h.hasMatch()
            && w.captured(1).toInt() >= 360 && h.captured(1).toInt() >= 480)
            return Window { id, w.captured(1).toInt(), h.captured(1).toInt() };
    }
    return std::nullopt;
}

// Signed in means the keyring entry with these attributes exists and its JSON text holds the bench
// account's address; secret-tool prints nothing when the entry is missing, which gives false.
bool signedIn()
{
    return run(QStringLiteral("secret-tool"),
        { QStringLiteral("lookup"), QStringLiteral("service"), QStringLiteral("com.karvelin.dorvik.desktop"),
            QStringLiteral("username"), QStringLiteral("session") })
        .contains(QStringLiteral("\"emailAddress\":\"%1\"").arg(email));
}

// ---- /proc readings -----------------------------------------------------------------------------

using bench::kbField;
using bench::readProc;

// Figures in kB from one reading; the -1 defaults print as -1.0 through mb.
struct Memory {
    QString label;
    qint64 rssKb = -1;
    qint64 hwmKb = -1;
    qint64 anonKb = -1;
    qint64 fileKb = -1;
    qint64 pssKb = -1;
    int threads = 0;
};

// VmRSS is the resident size now and VmHWM its peak so far, split into anonymous and file-backed
// pages; Pss comes from smaps_rollup and the thread count from the entries under /proc/<pid>/task.
Memory memory(qint64 pid, const QString& label)
{
    const QByteArray status = readProc(QStringLiteral("/proc/%1/status").arg(pid));
    const QByteArray rollup = readProc(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    Memory m;
    m.label = label;
    m.rssKb = kbField(status, "VmRSS");
    m.hwmKb = kbField(status, "VmHWM");
    m.anonKb = kbField(status, "RssAnon");
    m.fileKb = kbField(status, "RssFile");
    m.pssKb = kbField(rollup, "Pss");
    m.threads = static_cast<int>(
        QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
    return m;
}

// utime + stime of the whole process, in clock ticks.
qint64 cpuTicks(qint64 pid)
{
    const QByteArray stat = readProc(QStringLiteral("/proc/%1/stat").arg(pid));
    // The command name may hold spaces: the fields after it start past the last ')'.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // Field 3 (state) is fields[0]; utime and stime are fields 14 and 15.
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

// One thread's scheduler figures from its schedstat file.
struct ThreadSample {
    QString name;
    qint64 runNs = 0;
    qint64 slices = 0; // times it was put on a CPU: one per wake-up, near enough
};

// Keyed by thread id; a thread whose schedstat gives fewer than three fields, for example one that
// ended during the walk, is left out.
QMap<qint64, ThreadSample> threads(qint64 pid)
{
    QMap<qint64, ThreadSample> out;
    const QDir dir(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QList<QByteArray> sched = readProc(dir.filePath(tid + QStringLiteral("/schedstat"))).trimmed().split(' ');
        if (sched.size() < 3)
            continue;
        ThreadSample s;
        s.name = QString::fromUtf8(readProc(dir.filePath(tid + QStringLiteral("/comm"))).trimmed());
        s.runNs = sched[0].toLongLong();
        s.slices = sched[2].toLongLong();
        out.insert(tid.toLongLong(), s);
    }
    return out;
}

// Converts kB to MB; any negative, unknown figure stays -1.0 rather than turning into a small
// negative size.
double mb(qint64 kb)
{
    return kb < 0 ? -1.0 : static_cast<double>(kb) / 1024.0;
}

// The columns line up with the header row printed in main.
void printMemory(const Memory& m)
{
    std::printf("  %-30s %8.1f %8.1f %8.1f %8.1f %8.1f %7d\n", qPrintable(m.label), mb(m.rssKb), mb(m.hwmKb),
        mb(m.anonKb), mb(m.fileKb), mb(m.pssKb), m.threads);
}

// ---- the week's entries -------------------------------------------------------------------------

// Finished entries spread evenly from Monday 00:00 to an hour ago, local time, with the seed's
// projects, tasks and tags in turn so that rows look like a real week's. Returns how many failed.
int addWeek(test::ServiceCaller& api, const test::ServiceCaller::Session& ada, int count)
{
    const QDate today = QDate::currentDate();
    // dayOfWeek runs from 1 for Monday to 7 for Sunday, so on a Thursday (4) this steps back three
    // days to Monday.
    const QDateTime monday(today.addDays(1 - today.dayOfWeek()), QTime(0, 0));
    const QDateTime end = QDateTime::currentDateTime().addSecs(-3600);
    // At least one minute per entry: early on a Monday the span up to an hour ago is short or
    // negative, and count * 60 takes over. With 2,000 entries over three days (259,200 s), each
    // slot is 129 s.
    const qint64 spanS = std::max<qint64>(monday.secsTo(end), count * 60LL);
    const qint64 slotS = spanS / count;
    // Words cycle every 8 entries and topics every 6, and the appended index makes every note
    // unique.
    static const char* const words[] = { "Review", "Plan", "Fix", "Write", "Call", "Design", "Deploy", "Read" };
    static const char* const topics[]
        = { "the release notes", "sprint board", "login flow", "invoice export", "client feedback", "dashboard" };
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        const QDateTime start = monday.addSecs(i * slotS);
        QJsonObject body { { QStringLiteral("userId"), ada.userId },
            { QStringLiteral("notes"),
                QStringLiteral("%1 %2 #%3").arg(QLatin1String(words[i % 8]), QLatin1String(topics[i % 6])).arg(i) },
            { QStringLiteral("timerStartedAt"), start.toUTC().toString(Qt::ISODateWithMs) },
            { QStringLiteral("duration"), std::max<qint64>(30, slotS * 4 / 5 - (i % 7) * 5) },
            { QStringLiteral("isRunning"), false } };
        // Every fifth entry in turn gets a project with task and tag, a bare project, a project
        // with two tags, a project with a task, or nothing.
        switch (i % 5) {
        case 0:
            body.insert(QStringLiteral("projectId"), 1);
            body.insert(QStringLiteral("taskId"), 1 + i % 3);
            body.insert(QStringLiteral("tagIds"), QJsonArray { 1 + i % 3 });
            break;
        case 1:
            body.insert(QStringLiteral("projectId"), 2);
            break;
        case 2:
            body.insert(QStringLiteral("projectId"), 3);
            body.insert(QStringLiteral("tagIds"), QJsonArray { 2, 3 });
            break;
        case 3:
            body.insert(QStringLiteral("projectId"), 4);
            body.insert(QStringLiteral("taskId"), 4 + i % 2);
            break;
        default:
            break; // no project
        }
        const auto answer = api.post(entriesRoute + QStringLiteral("CreateOrEdit"), body, ada);
        // Only the first failure is printed in full; later ones are only counted.
        if (answer.status != 200) {
            if (failed == 0)
                std::fprintf(stderr, "CreateOrEdit failed (%d): %s\n", answer.status, answer.body.constData());
            ++failed;
        }
    }
    return failed;
}

// Resident memory settles once the list has loaded and painted: no change above 1% over two seconds.
void waitForSteadyMemory(qint64 pid, int minMs, int maxMs)
{
    QTest::qWait(minMs);
    QElapsedTimer waited;
    waited.start();
    qint64 last = memory(pid, {}).rssKb;
    while (waited.elapsed() < maxMs) {
        QTest::qWait(2'000);
        const qint64 now = memory(pid, {}).rssKb;
        if (std::abs(now - last) * 100 <= last)
            return;
        last = now;
    }
}

// A picture of the whole private screen, when asked for, to check what the figures were taken of.
void screenshot(const QString& folder, const QString& name)
{
    // Without a folder nothing is taken; otherwise import saves the whole root window as
    // <name>.png there.
    if (!folder.isEmpty())
        run(QStringLiteral("import"),
            { QStringLiteral("-window"), QStringLiteral("root"),
                QDir(folder).filePath(name + QStringLiteral(".png")) });
}

// Prints the reason and gives the exit status main returns with.
int fail(const char* what)
{
    std::fprintf(stderr, "BenchClient: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption entriesOption(
        QStringLiteral("entries"), QStringLiteral("Entries in the week."), QStringLiteral("N"), QStringLiteral("2000"));
    const QCommandLineOption settleOption(QStringLiteral("settle"),
        QStringLiteral("Seconds the hidden client settles before CPU sampling."), QStringLiteral("S"),
        QStringLiteral("10"));
    const QCommandLineOption idleOption(
        QStringLiteral("idle"), QStringLiteral("Seconds of CPU sampling."), QStringLiteral("S"), QStringLiteral("60"));
    const QCommandLineOption logOption(QStringLiteral("app-log"),
        QStringLiteral("File for the client's standard error (default: discarded)."), QStringLiteral("FILE"));
    const QCommandLineOption straceOption(QStringLiteral("strace"),
        QStringLiteral("After sampling, trace the hidden client's system calls for this many seconds."),
        QStringLiteral("S"), QStringLiteral("0"));
    const QCommandLineOption straceOutOption(QStringLiteral("strace-out"),
        QStringLiteral("File for the full trace (default in the temporary folder)."), QStringLiteral("FILE"));
    const QCommandLineOption shotsOption(QStringLiteral("screenshots"),
        QStringLiteral("Folder for screenshots of the measured states."), QStringLiteral("DIR"));
    parser.addOptions(
        { entriesOption, settleOption, idleOption, logOption, straceOption, straceOutOption, shotsOption });
    parser.process(app);
    // A missing or non-numeric value reads as 0; at least one entry keeps addWeek's slot division
    // away from zero, and at least one idle second keeps wallS above zero in the shares below.
    const int entryCount = std::max(1, parser.value(entriesOption).toInt());
    const int settleS = std::max(0, parser.value(settleOption).toInt());
    const int idleS = std::max(1, parser.value(idleOption).toInt());
    const int straceS = std::max(0, parser.value(straceOption).toInt());
    const QString shots = parser.value(shotsOption);
    if (!shots.isEmpty())
        QDir().mkpath(shots);

    // xdotool and xwininfo need the X display, secret-tool and the client's keyring need the
    // session bus.
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return fail("run me inside scripts/test-env (a desktop session with a keyring and a tray)");

    test::DevServerProcess server;
    if (!server.isStarted())
        return fail("the stand-in service did not start");
    test::ServiceCaller api(server.baseUrl());
    // The bench signs in on its own, straight through the service, to seed the week before the
    // client exists.
    const test::ServiceCaller::Session ada = api.signIn(email);
    if (ada.accessToken.isEmpty())
        return fail("the bench could not sign in to the stand-in service");

    QElapsedTimer clock;
    clock.start();
    const int failed = addWeek(api, ada, entryCount);
    const qint64 seedMs = clock.elapsed();
    // Reads back how many entries the service holds for the account, to report next to how many
    // were added.
    const qsizetype stored = api.get(entriesRoute + QStringLiteral("GetAllForUser?UserId=%1").arg(ada.userId), ada)
                                 .result()
                                 .toArray()
                                 .size();

    // The client's configuration folder: these preferences point it at the local server and mark
    // the first-run hint as shown. They are written before the client starts, and any earlier
    // preferences file there is overwritten.
    const QString config = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                               .filePath(QStringLiteral("com.karvelin.dorvik.desktop"));
    QDir().mkpath(config);
    QFile prefs(QDir(config).filePath(QStringLiteral("preferences.json")));
    if (!prefs.open(QIODevice::WriteOnly))
        return fail("cannot write preferences.json");
    prefs.write(QJsonDocument(QJsonObject { { QStringLiteral("dorvik.apiBaseUrl"), server.baseUrl() },
                                  { QStringLiteral("dorvik.firstRunHintShown"), QStringLiteral("1") } })
                    .toJson());
    prefs.close();

    QProcess client;
    client.setProgram(QStringLiteral(DORVIK_APP_PATH));
    client.setStandardOutputFile(QProcess::nullDevice());
    // Standard output is always thrown away; standard error goes to --app-log when it is given.
    client.setStandardErrorFile(parser.isSet(logOption) ? parser.value(logOption) : QProcess::nullDevice());
    // From here to the first viewable main window is the reported start-up time.
    clock.restart();
    client.start();
    if (!client.waitForStarted(10'000))
        return fail("the client did not start");
    const qint64 pid = client.processId();
    // Every failure after the client has started goes through this: terminate, kill after ten more
    // seconds, then stop the server.
    const auto stop = [&] {
        client.terminate();
        if (!client.waitForFinished(10'000))
            client.kill();
        server.stop();
    };

    if (!waitUntil([] { return mainWindow().has_value(); }, 30'000)) {
        stop();
        return fail("the client showed no main window");
    }
    const qint64 windowMs = clock.elapsed();
    // The keystrokes below go to the focused field, so the window is activated first; the email
    // goes in, Tab moves on, the password follows and Return submits.
    xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), mainWindow()->id });
    QTest::qWait(500); // the sign-in screen appears once the restore has found nothing
    xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), email });
    xdotool({ QStringLiteral("key"), QStringLiteral("Tab") });
    xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"),
        test::DevServerProcess::seedPassword() });
    xdotool({ QStringLiteral("key"), QStringLiteral("Return") });
    clock.restart();
    // Sign-in is detected through the keyring entry rather than the screen, with 30 s allowed.
    if (!waitUntil(signedIn, 30'000)) {
        stop();
        return fail("the client did not sign in");
    }
    // The list time includes at least 4 s and at most 30 s of waiting for memory to settle.
    waitForSteadyMemory(pid, 4'000, 30'000);
    const qint64 listMs = clock.elapsed();
    QList<Memory> memories { memory(pid, QStringLiteral("signed in, week shown")) };
    screenshot(shots, QStringLiteral("client-week"));

    // Wheel over the list (the lower part of the window), down a good way and part of the way back.
    const Window window = *mainWindow();
    xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), window.id, QString::number(window.width / 2),
        QString::number(window.height * 3 / 4) });
    // In X, button 5 is the wheel down and button 4 the wheel up: 60 steps down, then 20 back, 40
    // ms apart.
    xdotool({ QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("60"), QStringLiteral("--delay"),
        QStringLiteral("40"), QStringLiteral("5") });
    xdotool({ QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("20"), QStringLiteral("--delay"),
        QStringLiteral("40"), QStringLiteral("4") });
    // Two seconds for the last scrolled rows to paint before memory is read.
    QTest::qWait(2'000);
    memories.append(memory(pid, QStringLiteral("after scrolling the list")));
    screenshot(shots, QStringLiteral("client-scrolled"));

    // A timer started elsewhere reaches the client through the hub (or its next poll).
    const auto started = api.post(entriesRoute + QStringLiteral("CreateAndStartTimeEntry"),
        QJsonObject { { QStringLiteral("userId"), ada.userId },
            { QStringLiteral("notes"), QStringLiteral("Bench timer") }, { QStringLiteral("projectId"), 2 } },
        ada);
    if (started.status != 200) {
        stop();
        return fail("CreateAndStartTimeEntry failed");
    }
    // Three seconds for the timer to appear in the shown window.
    QTest::qWait(3'000);
    memories.append(memory(pid, QStringLiteral("timer running, shown")));
    screenshot(shots, QStringLiteral("client-running"));

    // Closing the window hides it while the tray holds the program.
    xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), window.id });
    xdotool({ QStringLiteral("key"), QStringLiteral("alt+F4") });
    if (!waitUntil([] { return !mainWindow().has_value(); }, 10'000)) {
        stop();
        return fail("the window did not hide on close");
    }
    // Lets any work triggered by the hiding settle before CPU sampling begins.
    QTest::qWait(settleS * 1000);

    // Two samples, idleS seconds apart, of the process's CPU ticks and of each thread's scheduler
    // figures; the wall time between them is measured in nanoseconds.
    const qint64 ticks0 = cpuTicks(pid);
    const QMap<qint64, ThreadSample> threads0 = threads(pid);
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(idleS * 1000);
    const qint64 ticks1 = cpuTicks(pid);
    const QMap<qint64, ThreadSample> threads1 = threads(pid);
    const double wallS = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    memories.append(memory(pid, QStringLiteral("timer running, hidden")));
    // Read after sampling: a client that ended mid-run makes the figures meaningless, which the
    // report and the exit status show.
    const bool stillRunning = client.state() == QProcess::Running;

    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    // Ticks become seconds through the clock tick rate: at 100 ticks a second, 30 ticks over 60 s
    // are 0.3 s, 0.5% of one core.
    const double statShare = static_cast<double>(ticks1 - ticks0) / tick / wallS * 100.0;
    qint64 runNs = 0;
    qint64 slices = 0;
    struct ThreadLine {
        QString name;
        qint64 tid;
        qint64 runNs;
        qint64 slices;
    };
    QList<ThreadLine> lines;
    for (auto it = threads1.cbegin(); it != threads1.cend(); ++it) {
        // A thread born between the samples counts from zero; one that ended is missing from
        // threads1 and is left out of the sums.
        const ThreadSample before = threads0.value(it.key(), ThreadSample { it->name, 0, 0 });
        const ThreadLine line { it->name, it.key(), it->runNs - before.runNs, it->slices - before.slices };
        runNs += line.runNs;
        slices += line.slices;
        lines.append(line);
    }
    // Busiest waker first in the thread table.
    std::sort(lines.begin(), lines.end(), [](const ThreadLine& a, const ThreadLine& b) { return a.slices > b.slices; });
    // Scheduler run time is counted in nanoseconds, so it catches small amounts that the
    // tick-based share rounds away.
    const double schedShare = static_cast<double>(runNs) / 1e9 / wallS * 100.0;

    // The peak over every reading, including VmHWM, which keeps the process's highest resident
    // size even between readings.
    double peakMb = 0;
    for (const Memory& m : memories)
        peakMb = std::max({ peakMb, mb(m.rssKb), mb(m.hwmKb) });

    std::printf("\nDorvik client benchmark (%s, %ld cores, load %s)\n", qPrintable(QStringLiteral(DORVIK_APP_PATH)),
        sysconf(_SC_NPROCESSORS_ONLN), readProc(QStringLiteral("/proc/loadavg")).trimmed().constData());
    std::printf("  entries added: %d (%d failed) in %.1f s; the service holds %lld for %s\n", entryCount - failed,
        failed, static_cast<double>(seedMs) / 1000.0, static_cast<long long>(stored), qPrintable(email));
    std::printf("  main window after %.1f s; week shown and memory steady %.1f s after sign-in\n\n",
        static_cast<double>(windowMs) / 1000.0, static_cast<double>(listMs) / 1000.0);
    std::printf(
        "  %-30s %8s %8s %8s %8s %8s %7s\n", "memory (MB)", "VmRSS", "VmHWM", "RssAnon", "RssFile", "Pss", "threads");
    for (const Memory& m : memories)
        printMemory(m);
    std::printf("\n  CPU, timer running, window hidden: %d s settle, %.1f s sampled%s\n", settleS, wallS,
        stillRunning ? "" : " (the client ENDED meanwhile)");
    std::printf("  %-30s %8.3f %%\n", "utime+stime share of one core", statShare);
    std::printf("  %-30s %8.3f %%\n", "scheduler run time share", schedShare);
    std::printf("  %-30s %8.1f /s\n", "wake-ups (CPU slices)", static_cast<double>(slices) / wallS);
    std::printf("\n  %-20s %8s %10s %10s\n", "thread", "tid", "wakeups/s", "cpu ms");
    for (const ThreadLine& l : lines)
        std::printf("  %-20s %8lld %10.2f %10.2f\n", qPrintable(l.name), static_cast<long long>(l.tid),
            static_cast<double>(l.slices) / wallS, static_cast<double>(l.runNs) / 1e6);
    std::printf("\n  goal (a) under %.0f MB resident: %s (peak %.1f MB)\n", memoryGoalMb,
        peakMb < memoryGoalMb ? "met" : "MISSED", peakMb);
    // Goal (b) is judged by the larger of the two CPU shares.
    std::printf("  goal (b) under %.1f%% of one core hidden: %s (%.3f%%)\n", cpuGoalPercent,
        std::max(statShare, schedShare) < cpuGoalPercent ? "met" : "MISSED", std::max(statShare, schedShare));
    std::fflush(stdout);

    // Tracing runs only on request and only while the client still runs.
    if (straceS > 0 && stillRunning) {
        // After the sampling, so that tracing does not weigh on the figures above.
        const QString out = parser.isSet(straceOutOption)
            ? parser.value(straceOutOption)
            : QDir::temp().filePath(QStringLiteral("bench-client.strace"));
        QProcess strace;
        // -f follows every thread, -o writes the trace to a file, -tt stamps each call with
        // microseconds, and -C adds a per-call summary after the trace.
        strace.start(QStringLiteral("strace"),
            { QStringLiteral("-f"), QStringLiteral("-C"), QStringLiteral("-tt"), QStringLiteral("-o"), out,
                QStringLiteral("-p"), QString::number(pid) });
        strace.waitForStarted(5'000);
        QTest::qWait(straceS * 1000);
        strace.terminate();
        strace.waitForFinished(10'000);
        const QByteArray trace = readProc(out);
        // The summary table starts at its "% time" header; everything from there on is printed.
        const qsizetype summary = trace.indexOf("% time");
        std::printf("\n  strace -f of the hidden client over %d s (full trace: %s)\n%s\n", straceS, qPrintable(out),
            summary >= 0 ? trace.mid(summary).constData() : "  (no summary)");
        std::fflush(stdout);
    }
    stop();
    // The exit status says whether the run worked, not whether the goals were met.
    return stillRunning ? 0 : 1;
}
