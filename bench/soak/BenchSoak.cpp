// Soak benchmark: the real client, signed in against the stand-in service, through a week of use
// compressed into about an hour. Every period of the program (ticks, polls, hub keep-alive and
// reconnect back-off, idle passes, debounce, reminders) is divided by the same factor and the
// client's clock runs that much faster, so that a week of ticks, polls and token refreshes really
// happens. On top of that, on the scaled clock:
//   - the service cuts every hub connection every few minutes (POST /dev/hub-drop),
//   - a timer is started at the top of every hour and stopped at half past, from the tray menu,
//   - the user signs out (settings menu) and back in (sign-in form), 50 times over the week,
//   - twice a day (from 11:50 and 23:50) the service is stopped for an hour, so that the timer's start
//     at noon and its stop at half past are kept offline and replayed once the service is back; the
//     service keeps its data in a file and comes back on the same address.
// It reports, at the start (after a warm-up) and at the end: resident memory, PSS and heap in use,
// open file descriptors, threads and live QObjects. Goal: memory flat within 5 MB; descriptors,
// threads and objects back to their start values. It reports figures and asserts nothing; the exit
// status is 0 when the run itself worked.
//
// The client is assembled in this process exactly as app/main.cpp does (Host::create, the user
// interface on its bridge, the main window), only with a scaled clock and timing. In-process because
// the live QObject count needs QtCore's object hooks from inside, and the schedule (tray, menu,
// sign-in form) is driven through the same widgets and actions a user reaches; the product binary
// carries no hidden switch for this. The stand-in service runs as its own process so that its
// memory is not counted.
//
// Run it inside a desktop session, in a release build:
//   cmake -S . -B build-soak -G Ninja -DCMAKE_BUILD_TYPE=Release -DDORVIK_BUILD_TESTS=ON -DDORVIK_BUILD_BENCH=ON
//   ninja -C build-soak -j2 BenchSoak
//   scripts/test-env build-soak/bench/soak/BenchSoak                # a week in about an hour
//   scripts/test-env build-soak/bench/soak/BenchSoak --hours 12     # half a day: about 4 minutes

#include "bench/support/ProcFiles.h"
#include "host/AppIdentity.h"
#include "host/ConfigDir.h"
#include "host/Host.h"
#include "host/HostBridge.h"
#include "host/MainWindow.h"
#include "host/tray/TrayController.h"
#include "lib/clock/Clock.h"
#include "lib/clock/Timing.h"
#include "tests/support/DevServerProcess.h"
#include "ui/common/Log.h"
#include "ui/desktop/widgets/AppRoot.h"
#include "ui/desktop/widgets/UserInterface.h"
#include "ui/service/SessionStore.h"
#include "ui/tracking/EntryDraft.h"
#include "ui/tracking/OfflineJournal.h"
#include "ui/tracking/RefDataProvider.h"
#include "ui/tracking/TrackingProvider.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLineEdit>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <private/qhooks_p.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <unordered_set>
#include <vector>

using namespace dorvik;

namespace {

const QString email = QStringLiteral("ada@dorvik.test");
constexpr double memoryGoalMb = 5.0;
constexpr int weekCycles = 50;
constexpr qint64 hourMs = 3'600'000;
constexpr qint64 minuteMs = 60'000;

// ---- live QObjects, through QtCore's hooks --------------------------------------------------------

// Every QObject of the process from construction to destruction, whatever its thread. Installed
// before the application object exists, so the count starts at zero.
class ObjectCensus {
public:
    static void install()
    {
        s_previousAdd = reinterpret_cast<QHooks::AddQObjectCallback>(qtHookData[QHooks::AddQObject]);
        s_previousRemove = reinterpret_cast<QHooks::RemoveQObjectCallback>(qtHookData[QHooks::RemoveQObject]);
        qtHookData[QHooks::AddQObject] = reinterpret_cast<quintptr>(&added);
        qtHookData[QHooks::RemoveQObject] = reinterpret_cast<quintptr>(&removed);
    }

    static qint64 live()
    {
        const std::lock_guard lock(s_mutex);
        return static_cast<qint64>(s_live.size());
    }

    // Live objects by class name. The hooks run inside the QObject constructor and destructor, so an
    // object of another thread may be half built or half gone: it then counts as a plain QObject.
    static QHash<QByteArray, int> byClass()
    {
        const std::lock_guard lock(s_mutex);
        QHash<QByteArray, int> out;
        for (QObject* o : s_live)
            ++out[QByteArray(o->metaObject()->className())];
        return out;
    }

private:
    static void added(QObject* o)
    {
        {
            const std::lock_guard lock(s_mutex);
            s_live.insert(o);
        }
        if (s_previousAdd)
            s_previousAdd(o);
    }
    static void removed(QObject* o)
    {
        {
            const std::lock_guard lock(s_mutex);
            s_live.erase(o);
        }
        if (s_previousRemove)
            s_previousRemove(o);
    }

    static inline std::mutex s_mutex;
    static inline std::unordered_set<QObject*> s_live;
    static inline QHooks::AddQObjectCallback s_previousAdd = nullptr;
    static inline QHooks::RemoveQObjectCallback s_previousRemove = nullptr;
};

// ---- the scaled clock ---------------------------------------------------------------------------

// Wall-clock time that runs `factor` times faster from the moment it is made.
class ScaledClock final : public Clock {
public:
    explicit ScaledClock(qint64 factor)
        : m_originMs(Clock::system().nowMs())
        , m_factor(factor)
    {
    }

    [[nodiscard]] qint64 nowMs() const override
    {
        return m_originMs + (Clock::system().nowMs() - m_originMs) * m_factor;
    }
    // Scaled milliseconds since the clock was made.
    [[nodiscard]] qint64 elapsedMs() const { return nowMs() - m_originMs; }

private:
    qint64 m_originMs;
    qint64 m_factor;
};

// ---- /proc readings -----------------------------------------------------------------------------

using bench::kbField;
using bench::readProc;

int entriesIn(const QString& dir)
{
    // The listing's own descriptor is open while it runs: it is counted at every reading alike.
    return static_cast<int>(QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

struct Reading {
    qint64 scaledMs = 0;
    qint64 rssKb = -1;
    qint64 pssKb = -1;
    qint64 heapKb = -1; // bytes the allocator has handed out and not had back
    int fds = 0;
    int threads = 0;
    qint64 objects = 0;
};

Reading read(const ScaledClock& clock)
{
    Reading r;
    r.scaledMs = clock.elapsedMs();
    r.rssKb = kbField(readProc(QStringLiteral("/proc/self/status")), "VmRSS");
    r.pssKb = kbField(readProc(QStringLiteral("/proc/self/smaps_rollup")), "Pss");
    const struct mallinfo2 heap = mallinfo2();
    r.heapKb = static_cast<qint64>((heap.uordblks + heap.hblkhd) / 1024);
    r.fds = entriesIn(QStringLiteral("/proc/self/fd"));
    r.threads = entriesIn(QStringLiteral("/proc/self/task"));
    r.objects = ObjectCensus::live();
    return r;
}

double mb(qint64 kb)
{
    return kb < 0 ? -1.0 : static_cast<double>(kb) / 1024.0;
}

QString scaledText(qint64 ms)
{
    const qint64 minutes = ms / minuteMs;
    return QStringLiteral("%1d %2h %3m")
        .arg(minutes / (24 * 60))
        .arg(minutes / 60 % 24, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

void printRow(const QString& label, const Reading& r)
{
    std::printf("  %-14s %-11s %8.1f %8.1f %8.1f %5d %5d %8lld\n", qPrintable(label),
        qPrintable(scaledText(r.scaledMs)), mb(r.rssKb), mb(r.pssKb), mb(r.heapKb), r.fds, r.threads,
        static_cast<long long>(r.objects));
    std::fflush(stdout);
}

// ---- driving the client -------------------------------------------------------------------------

// Runs the event loop until `done` or `timeoutMs`; false on timeout.
bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    return QTest::qWaitFor(done, timeoutMs);
}

// Lets deferred deletions and queued work finish.
void settle(int ms)
{
    QTest::qWait(ms);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

class Driver {
public:
    Driver(UserInterface& ui, Host& host, QString baseUrl)
        : m_ui(ui)
        , m_host(host)
        , m_baseUrl(std::move(baseUrl))
    {
    }

    [[nodiscard]] TrackingProvider* tracking() const { return m_ui.root()->findChild<TrackingProvider*>(); }
    [[nodiscard]] RefDataProvider* refData() const { return m_ui.root()->findChild<RefDataProvider*>(); }
    [[nodiscard]] bool signedIn() const
    {
        return m_ui.sessions().state().status == SessionStatus::LoggedIn && tracking();
    }
    // Signed in, everything loaded, the hub connected and no timer operation in flight.
    [[nodiscard]] bool ready() const
    {
        const TrackingProvider* t = tracking();
        const RefDataProvider* r = refData();
        return signedIn() && t && r && !t->loading() && !r->loading() && t->hubConnected() && !t->isBusy();
    }
    [[nodiscard]] bool running() const
    {
        const TrackingProvider* t = tracking();
        return t && t->running().has_value();
    }

    // The sign-in form, as a user fills it in.
    bool signInByForm()
    {
        auto* emailField = m_ui.root()->findChild<QLineEdit*>(QStringLiteral("email"));
        auto* passwordField = m_ui.root()->findChild<QLineEdit*>(QStringLiteral("password"));
        auto* button = m_ui.root()->findChild<QAbstractButton*>(QStringLiteral("signIn"));
        if (!emailField || !passwordField || !button)
            return false;
        emailField->setText(email);
        passwordField->setText(test::DevServerProcess::seedPassword());
        button->click();
        return true;
    }

    // "Sign out" of the settings menu.
    bool signOutByMenu()
    {
        auto* item = m_ui.root()->findChild<QAction*>(QStringLiteral("signOutItem"));
        if (!item)
            return false;
        item->trigger();
        return true;
    }

    // The tray's start/stop item; a start takes the first project (and its first task) first.
    void toggleFromTray()
    {
        TrackingProvider* t = tracking();
        RefDataProvider* r = refData();
        if (t && r && !t->running() && !r->projects().isEmpty() && r->projects().first().project) {
            const Project& p = *r->projects().first().project;
            EntryDraftPatch patch;
            patch.projectId = p.id;
            patch.taskId = p.tasks && !p.tasks->isEmpty() ? p.tasks->first().id : std::optional<qint64>();
            patch.notes = QStringLiteral("Soak");
            t->setDraft(patch);
        }
        m_host.tray()->handleMenuChoice(QStringLiteral("start_stop"));
    }

    // Cuts every hub connection on the service side.
    void dropHub()
    {
        QNetworkRequest request(QUrl(m_baseUrl + QStringLiteral("/dev/hub-drop")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply* reply = m_network.post(request, QByteArray("{}"));
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
            if (reply->error() == QNetworkReply::NoError)
                ++drops;
            else
                ++dropFailures;
            reply->deleteLater();
        });
    }

    int drops = 0;
    int dropFailures = 0;

private:
    UserInterface& m_ui;
    Host& m_host;
    QString m_baseUrl;
    QNetworkAccessManager m_network;
};

// What happened during the run, seen from outside the client.
struct Tally {
    int timersStarted = 0;
    int timersStopped = 0;
    int cycles = 0;
    int cycleFailures = 0;
    int hubConnects = 0;
    int hubLosses = 0;
    qint64 ticks = 0;
    int warnings = 0;
    int errors = 0;
    int offlinePeriods = 0;
    int offlineFailures = 0; // the service did not come back on its address
    QMap<QString, int> messages; // warnings and errors, by text
};

struct Options {
    double hours = 168;
    qint64 factor = 168;
    int cycles = -1; // -1: 50 a week, in proportion
    double dropEveryMinutes = 5;
    int settleMs = 3000;
    double sampleEveryHours = 12;
};

std::optional<Options> parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Soak benchmark of the whole client on a scaled clock."));
    parser.addHelpOption();
    const QCommandLineOption hours(QStringLiteral("hours"),
        QStringLiteral("Scaled hours to run (default 168, a week)."), QStringLiteral("N"), QStringLiteral("168"));
    const QCommandLineOption factor(QStringLiteral("scale"),
        QStringLiteral("How much faster the clock runs and the periods pass (default 168: a week in an hour)."),
        QStringLiteral("F"), QStringLiteral("168"));
    const QCommandLineOption cycles(QStringLiteral("cycles"),
        QStringLiteral("Sign-out/sign-in cycles over the run (default 50 a week, in proportion)."),
        QStringLiteral("N"));
    const QCommandLineOption drop(QStringLiteral("drop-every"),
        QStringLiteral("Scaled minutes between hub drops (default 5)."), QStringLiteral("MIN"), QStringLiteral("5"));
    const QCommandLineOption settle(QStringLiteral("settle"),
        QStringLiteral("Real milliseconds of quiet before the start and end readings (default 3000)."),
        QStringLiteral("MS"), QStringLiteral("3000"));
    const QCommandLineOption sample(QStringLiteral("sample-every"),
        QStringLiteral("Scaled hours between intermediate readings (default 12)."), QStringLiteral("H"),
        QStringLiteral("12"));
    parser.addOptions({ hours, factor, cycles, drop, settle, sample });
    parser.process(arguments);

    Options o;
    bool ok1 = false, ok2 = false, ok3 = true, ok4 = false, ok5 = false, ok6 = false;
    o.hours = parser.value(hours).toDouble(&ok1);
    o.factor = parser.value(factor).toLongLong(&ok2);
    if (parser.isSet(cycles))
        o.cycles = parser.value(cycles).toInt(&ok3);
    o.dropEveryMinutes = parser.value(drop).toDouble(&ok4);
    o.settleMs = parser.value(settle).toInt(&ok5);
    o.sampleEveryHours = parser.value(sample).toDouble(&ok6);
    if (!(ok1 && ok2 && ok3 && ok4 && ok5 && ok6) || o.hours <= 0 || o.factor < 1 || o.dropEveryMinutes <= 0
        || o.settleMs < 0 || o.sampleEveryHours <= 0) {
        std::fprintf(stderr, "bad option value; see --help\n");
        return std::nullopt;
    }
    if (o.cycles < 0)
        o.cycles = std::max(1, static_cast<int>(std::lround(weekCycles * o.hours / 168.0)));
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    ObjectCensus::install();
    QApplication app(argc, argv);
    // As app/main.cpp names the program: the configuration folder and the keyring entries follow it.
    QApplication::setApplicationName(QStringLiteral("Dorvik"));
    QApplication::setApplicationVersion(QString(identity::version));
    QApplication::setQuitOnLastWindowClosed(false);

    const std::optional<Options> options = parse(QCoreApplication::arguments());
    if (!options)
        return 2;
    const Options& o = *options;

    Tally tally;
    Log::setSink([&tally](Log::Level level, const QString& line) {
        if (level != Log::Level::Warning && level != Log::Level::Error)
            return;
        ++(level == Log::Level::Warning ? tally.warnings : tally.errors);
        // Lines carry times, ids and attempt counts: numbers become "N" and the first 60 characters
        // group them.
        static const QRegularExpression number(QStringLiteral("[0-9]+"));
        ++tally.messages[Log::levelTag(level) + QLatin1Char(' ')
            + QString(line).replace(number, QStringLiteral("N")).left(60)];
    });

    // The service pings the hub as often, in scaled time, as it does for real, so that the client's
    // shortened server timeout keeps its usual margin.
    const Timing product;
    // Its data in a file, so that it can be stopped for an offline period and come back as it was.
    const QTemporaryDir serviceDir;
    const QStringList serviceArguments { QStringLiteral("--hub-ping-ms"),
        QString::number(std::max<qint64>(10, product.hubKeepAlive.count() / o.factor)), QStringLiteral("--db"),
        serviceDir.filePath(QStringLiteral("service.sqlite")) };
    auto service = std::make_unique<test::DevServerProcess>(serviceArguments);
    if (!service->isStarted()) {
        std::fprintf(stderr, "the stand-in service did not start\n");
        return 1;
    }
    const QString baseUrl = service->baseUrl();

    ScaledClock clock(o.factor);
    Timing timing = product.scaled(o.factor);
    // A stalled request is a failure guard, not a period of the week: scaled down, a busy machine
    // would turn ordinary answers into network failures.
    timing.requestStall = product.requestStall;

    QString error;
    const std::unique_ptr<Host> host = Host::create(clock, timing, &error);
    if (!host) {
        std::fprintf(stderr, "the host could not start: %s\n", qPrintable(error));
        return 1;
    }
    UserInterface ui(*host->bridge(), clock,
        { QDir(configDir()).filePath(QStringLiteral("preferences.json")), baseUrl, QString(), timing, {}, {},
            serviceDir.filePath(QStringLiteral("journals")) });
    host->window()->setContent(ui.root());
    host->window()->show();
    ui.start();

    Driver driver(ui, *host, baseUrl);
    std::printf("Soak: %.1f scaled hours at x%lld (about %.1f real minutes), %d sign-in cycles, hub drop every %.1f "
                "scaled minutes\n",
        o.hours, static_cast<long long>(o.factor), o.hours * 60.0 / static_cast<double>(o.factor), o.cycles,
        o.dropEveryMinutes);
    std::fflush(stdout);

    // ---- sign in and warm up: every path once before the start reading
    if (!waitUntil([&] { return ui.sessions().state().status != SessionStatus::Loading; }, 60'000)) {
        std::fprintf(stderr, "the saved session was never read\n");
        return 1;
    }
    if (!driver.signedIn() && !driver.signInByForm()) {
        std::fprintf(stderr, "no sign-in form\n");
        return 1;
    }
    if (!waitUntil([&] { return driver.ready(); }, 60'000)) {
        std::fprintf(stderr, "the client did not get signed in, loaded and connected\n");
        return 1;
    }
    const Reading signedInFirst = read(clock);
    bool warmed = true;
    driver.dropHub();
    warmed &= waitUntil([&] { return driver.drops == 1 && driver.ready(); }, 30'000);
    driver.toggleFromTray();
    warmed &= waitUntil([&] { return driver.running() && driver.ready(); }, 30'000);
    driver.toggleFromTray();
    warmed &= waitUntil([&] { return !driver.running() && driver.ready(); }, 30'000);
    warmed &= driver.signOutByMenu();
    warmed &= waitUntil([&] { return ui.sessions().state().status == SessionStatus::LoggedOut; }, 30'000);
    settle(200);
    warmed &= driver.signInByForm();
    warmed &= waitUntil([&] { return driver.ready(); }, 60'000);
    if (!warmed) {
        std::fprintf(stderr, "the warm-up (hub drop, timer start and stop, sign-out and sign-in) did not finish\n");
        return 1;
    }
    settle(o.settleMs);
    const Reading start = read(clock);
    const QHash<QByteArray, int> classesAtStart = ObjectCensus::byClass();
    driver.drops = 0;

    std::printf("\n  %-14s %-11s %8s %8s %8s %5s %5s %8s\n", "reading", "scaled", "RSS MB", "PSS MB", "heap MB", "fds",
        "thr", "QObjects");
    printRow(QStringLiteral("signed in"), signedInFirst);
    printRow(QStringLiteral("start"), start);

    // ---- the run, on the scaled clock from the start reading
    const qint64 runStart = clock.elapsedMs();
    const qint64 runLength = static_cast<qint64>(o.hours * hourMs);
    const qint64 dropEvery = std::max<qint64>(1, static_cast<qint64>(o.dropEveryMinutes * minuteMs));
    // With no cycles asked for, the first one falls after the end of the run.
    const qint64 cycleEvery = o.cycles > 0 ? runLength / o.cycles : 2 * runLength + 1;
    const qint64 sampleEvery = std::max<qint64>(1, static_cast<qint64>(o.sampleEveryHours * hourMs));
    qint64 nextDrop = dropEvery;
    qint64 nextHour = 0; // a start at the top of every hour ...
    qint64 nextHalf = hourMs / 2; // ... and a stop at half past
    qint64 nextCycle = cycleEvery / 2;
    qint64 nextSample = sampleEvery;
    // The service's offline periods: twice a day, from ten to the hour for an hour.
    const qint64 offlineEvery = 12 * hourMs;
    const qint64 offlineFor = hourMs;
    qint64 nextOffline = offlineEvery - 10 * minuteMs;
    qint64 offlineUntil = -1; // while the service is stopped: when it comes back
    enum class Cycle { None, SigningOut, SigningIn } cycle = Cycle::None;
    qint64 cycleBegan = 0;

    bool wasConnected = true;
    bool wasRunning = false;
    QPointer<TrackingProvider> counted;
    QElapsedTimer real;
    real.start();

    while (true) {
        QTest::qWait(10);
        const qint64 at = clock.elapsedMs() - runStart;

        // Ticks of whichever tracking provider is alive now.
        TrackingProvider* t = driver.tracking();
        if (t && t != counted) {
            counted = t;
            QObject::connect(t, &TrackingProvider::elapsedSecondsChanged, t, [&tally] { ++tally.ticks; });
        }
        const bool connected = t && t->hubConnected();
        tally.hubConnects += connected && !wasConnected;
        tally.hubLosses += !connected && wasConnected && driver.signedIn();
        wasConnected = connected;
        const bool isRunning = driver.running();
        tally.timersStarted += isRunning && !wasRunning;
        tally.timersStopped += !isRunning && wasRunning && driver.signedIn();
        wasRunning = isRunning || (!driver.signedIn() && wasRunning);

        if (at >= runLength && cycle == Cycle::None && offlineUntil < 0)
            break;

        const bool offline = offlineUntil >= 0;
        if (offline && at >= offlineUntil) {
            service = std::make_unique<test::DevServerProcess>(
                serviceArguments + QStringList { QStringLiteral("--port"), baseUrl.section(QLatin1Char(':'), -1) });
            if (!service->isStarted() || service->baseUrl() != baseUrl) {
                std::fprintf(stderr, "the stand-in service did not come back on %s\n", qPrintable(baseUrl));
                ++tally.offlinePeriods;
                ++tally.offlineFailures;
                return 1;
            }
            ++tally.offlinePeriods;
            offlineUntil = -1;
        } else if (!offline && at >= nextOffline && cycle == Cycle::None) {
            // Not ended cleanly when hub connections were open: what matters is that it is gone.
            service->stop();
            service.reset();
            offlineUntil = at + offlineFor;
            nextOffline += offlineEvery;
        }
        if (at >= nextDrop) {
            // Nothing to cut while the service is stopped.
            if (!offline)
                driver.dropHub();
            nextDrop += dropEvery;
        }
        if (at >= nextSample) {
            printRow(QStringLiteral("run"), read(clock));
            nextSample += sampleEvery;
        }
        switch (cycle) {
        case Cycle::None:
            // Signing in needs the service: no cycle while it is stopped.
            if (at >= nextCycle && !offline && tally.cycles + tally.cycleFailures < o.cycles && t && !t->isBusy()) {
                nextCycle += cycleEvery;
                if (driver.signOutByMenu()) {
                    cycle = Cycle::SigningOut;
                    cycleBegan = real.elapsed();
                } else {
                    ++tally.cycleFailures;
                }
            }
            break;
        case Cycle::SigningOut:
            if (ui.sessions().state().status == SessionStatus::LoggedOut && driver.signInByForm())
                cycle = Cycle::SigningIn;
            break;
        case Cycle::SigningIn:
            if (driver.signedIn() && !driver.tracking()->loading()) {
                ++tally.cycles;
                cycle = Cycle::None;
            }
            break;
        }
        if (cycle != Cycle::None && real.elapsed() - cycleBegan > 60'000) {
            std::fprintf(stderr, "a sign-out/sign-in cycle did not finish within a minute\n");
            ++tally.cycleFailures;
            cycle = Cycle::None;
            if (!driver.signedIn() && !driver.signInByForm())
                return 1;
        }
        // Timer actions wait for a quiet moment; a late one still counts for its hour.
        if (cycle == Cycle::None && t && !t->isBusy() && !t->loading()) {
            if (at >= nextHour) {
                if (!driver.running())
                    driver.toggleFromTray();
                nextHour += hourMs;
            } else if (at >= nextHalf) {
                if (driver.running())
                    driver.toggleFromTray();
                nextHalf += hourMs;
            }
        }
    }
    const qint64 realRunMs = real.elapsed();

    // ---- back to the state of the start reading: signed in, connected, no timer
    if (driver.running() && waitUntil([&] { return driver.ready(); }, 30'000))
        driver.toggleFromTray();
    const bool backToStart = waitUntil([&] { return driver.ready() && !driver.running(); }, 60'000);
    settle(o.settleMs);
    const Reading end = read(clock);
    const QHash<QByteArray, int> classesAtEnd = ObjectCensus::byClass();
    printRow(QStringLiteral("end"), end);

    std::printf(
        "\nRun: %s scaled in %.1f real minutes; %d timers started, %d stopped, %d sign-in cycles (%d failed),\n"
        "     %d hub drops (%d failed), %d hub losses seen, %d hub connects, %lld ticks, %d warnings, %d errors\n",
        qPrintable(scaledText(runLength)), static_cast<double>(realRunMs) / 60'000.0, tally.timersStarted,
        tally.timersStopped, tally.cycles, tally.cycleFailures, driver.drops, driver.dropFailures, tally.hubLosses,
        tally.hubConnects, static_cast<long long>(tally.ticks), tally.warnings, tally.errors);
    if (!backToStart)
        std::printf("     the client did not come back to signed in, connected and idle for the end reading\n");
    // Everything kept offline has been replayed by now: nothing may be left waiting or set aside.
    const qsizetype unsynced = driver.tracking() ? driver.tracking()->journal().size() : -1;
    std::printf("     %d offline periods of the service (%d failed); %lld timer changes left unsynced\n",
        tally.offlinePeriods, tally.offlineFailures, static_cast<long long>(unsynced));

    std::printf("\nEnd against start (goal: memory within %.0f MB, the rest unchanged):\n", memoryGoalMb);
    const auto memoryLine = [](const char* name, qint64 a, qint64 b) {
        const double d = mb(b) - mb(a);
        std::printf("  %-12s %8.1f -> %8.1f MB  %+7.1f MB  %s\n", name, mb(a), mb(b), d,
            std::abs(d) <= memoryGoalMb ? "within goal" : "OVER GOAL");
    };
    memoryLine("resident", start.rssKb, end.rssKb);
    memoryLine("PSS", start.pssKb, end.pssKb);
    memoryLine("heap in use", start.heapKb, end.heapKb);
    const auto countLine = [](const char* name, qint64 a, qint64 b) {
        std::printf("  %-12s %8lld -> %8lld     %+7lld     %s\n", name, static_cast<long long>(a),
            static_cast<long long>(b), static_cast<long long>(b - a), a == b ? "back to start" : "DIFFERS");
    };
    countLine("descriptors", start.fds, end.fds);
    countLine("threads", start.threads, end.threads);
    countLine("QObjects", start.objects, end.objects);

    // Which classes account for a change in the object count.
    std::vector<std::pair<int, QByteArray>> changed;
    QHash<QByteArray, int> all = classesAtStart;
    for (auto it = classesAtEnd.cbegin(); it != classesAtEnd.cend(); ++it)
        all.insert(it.key(), 0);
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        const int d = classesAtEnd.value(it.key()) - classesAtStart.value(it.key());
        if (d != 0)
            changed.emplace_back(d, it.key());
    }
    std::sort(changed.begin(), changed.end(),
        [](const auto& a, const auto& b) { return std::abs(a.first) > std::abs(b.first); });
    if (!changed.empty()) {
        std::printf("  QObjects by class, end - start:");
        for (std::size_t i = 0; i < std::min<std::size_t>(changed.size(), 12); ++i)
            std::printf(" %s %+d;", changed[i].second.constData(), changed[i].first);
        std::printf("\n");
    }
    if (!tally.messages.isEmpty()) {
        std::printf("\nLogged warnings and errors (first 60 characters, by count):\n");
        for (auto it = tally.messages.cbegin(); it != tally.messages.cend(); ++it)
            std::printf("  %5d  %s\n", it.value(), qPrintable(it.key()));
    }
    std::fflush(stdout);

    // Sign out so that the next run starts from the sign-in form, as this one did.
    driver.signOutByMenu();
    waitUntil([&] { return ui.sessions().state().status == SessionStatus::LoggedOut; }, 10'000);
    return backToStart && tally.cycleFailures == 0 ? 0 : 1;
}
