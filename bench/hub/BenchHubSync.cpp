// Hub sync benchmark: how long a timer started or stopped by another client takes to show in this
// client's tracking state through the hub, next to the plain HTTP round trip of that change request,
// for each hub transport in turn; and the resident memory one idle hub connection holds. The sign-in
// keeps its session in the Secret Service, so run it inside a desktop session, in a release build:
//   cmake -S . -B build-hub-rel -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORVIK_BUILD_TESTS=ON
//   ninja -C build-hub-rel BenchHubSync
//   scripts/test-env build-hub-rel/bench/hub/BenchHubSync [--rounds 50] [--idle 50]
// Goal on loopback: a change shows here within 50 ms. It reports figures and asserts nothing.

#include "lib/signalr/HubConnection.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/ServiceStack.h"
#include "tests/ui/tracking/TrackingFixture.h"
#include "ui/common/Log.h"
#include "ui/tracking/EntryLists.h"
#include "ui/tracking/TimerHubSync.h"
#include "ui/tracking/TrackingProvider.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

using namespace dorvik;

namespace {

struct TransportCase {
    const char* option; // the stand-in service's --transports value
    const char* label;
    signalr::TransportType type;
};

// Nearest-rank percentiles and the maximum, in milliseconds.
struct Summary {
    double p50 = NAN;
    double p95 = NAN;
    double max = NAN;
};

Summary summarize(std::vector<double> samples)
{
    Summary s;
    if (samples.empty())
        return s;
    std::sort(samples.begin(), samples.end());
    const auto rank = [&](double q) {
        const auto index = static_cast<std::size_t>(std::ceil(q * static_cast<double>(samples.size())));
        return samples[std::max<std::size_t>(index, 1) - 1];
    };
    s.p50 = rank(0.50);
    s.p95 = rank(0.95);
    s.max = samples.back();
    return s;
}

// Resident set of this process in KiB, from /proc.
long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

struct Samples {
    std::vector<double> noticed; // request sent -> runningChanged here with the new state
    std::vector<double> http; // request sent -> its answer back
    int missed = 0;
};

// Sends one change through `send` and times its answer and the moment `here` shows `wantRunning`.
template <class Send> void timeChange(TrackingProvider& here, bool wantRunning, Samples& into, Send send)
{
    QElapsedTimer clock;
    qint64 noticedNs = -1;
    const auto connection = QObject::connect(&here, &TrackingProvider::runningChanged, [&] {
        if (noticedNs < 0 && here.running().has_value() == wantRunning)
            noticedNs = clock.nsecsElapsed();
    });
    clock.start();
    send(); // answers when the HTTP answer is in
    const qint64 httpNs = clock.nsecsElapsed();
    const bool seen = QTest::qWaitFor([&] { return noticedNs >= 0; }, 5000);
    QObject::disconnect(connection);
    into.http.push_back(static_cast<double>(httpNs) / 1e6);
    if (seen)
        into.noticed.push_back(static_cast<double>(noticedNs) / 1e6);
    else
        ++into.missed;
}

struct StartCounts {
    int done = 0;
    int failed = 0;
};

// The counts are shared: a start still waiting when its connection is deleted ends after this scope.
QCoro::Task<> startCounted(signalr::HubConnection& connection, std::shared_ptr<StartCounts> counts)
{
    try {
        co_await connection.start();
    } catch (...) {
        ++counts->failed;
    }
    ++counts->done;
}

struct TransportResult {
    const TransportCase* transport = nullptr;
    bool ran = false;
    Samples started;
    Samples stopped;
    int idleOpened = 0;
    double idleKiBEach = NAN;
};

TransportResult runTransport(const TransportCase& transport, int rounds, int idleCount)
{
    TransportResult result;
    result.transport = &transport;
    test::DevServerProcess server({ QStringLiteral("--transports"), QString::fromLatin1(transport.option) });
    if (!server.isStarted()) {
        std::fprintf(stderr, "%s: the stand-in service did not start\n", transport.label);
        return result;
    }
    const QString baseUrl = server.baseUrl();
    test::ServiceStack here(baseUrl);
    test::ServiceStack elsewhere(baseUrl);
    try {
        here.signIn();
        elsewhere.signIn();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: sign-in failed (is a Secret Service running?): %s\n", transport.label, e.what());
        return result;
    }

    // The window counts as in front, so a stop elsewhere shows a toast and no system notification.
    for (const char* command : { "plugin:window|is_visible", "plugin:window|is_focused" })
        here.bridge.registerCommand(QString::fromLatin1(command), [](const CommandArgs&) { return QJsonValue(true); });

    // Polls far apart: only the hub can bring a change here during a round.
    const Timing timing = test::quietTiming();
    test::Tracker tracker(here, here.bridge, timing);
    TrackingProvider& state = *tracker.provider;
    auto sync = std::make_unique<TimerHubSync>(
        state, here.sessions, tracker.toasts, tracker.notifier, here.network, [baseUrl] { return baseUrl; }, timing);
    if (!QTest::qWaitFor([&] { return state.hubConnected() && !state.loading(); }, 15000)) {
        std::fprintf(stderr, "%s: the hub did not connect\n", transport.label);
        return result;
    }
    result.ran = true;

    const auto client = elsewhere.services.timeEntries();
    try {
        for (int round = 0; round < rounds; ++round) {
            StartTimeEntryInput input;
            input.notes = QStringLiteral("round %1").arg(round);
            input.userId = elsewhere.userId();
            input.projectId = 0;
            input.connectionId = QStringLiteral("the-web-app");
            timeChange(state, true, result.started, [&] { test::await(client->createAndStartTimeEntry(input)); });
            if (!state.running()) {
                std::fprintf(stderr, "%s: round %d: no timer running here after the start\n", transport.label, round);
                // Not seen here: stop whatever runs so that the next round starts clean.
                const TimeEntryView running = test::await(client->getRunningEntryForUser(elsewhere.userId()));
                if (running.timeEntry && running.timeEntry->id)
                    test::await(client->stopTimeEntry(*running.timeEntry->id, QStringLiteral("the-web-app")));
                QTest::qWait(100);
                continue;
            }
            const qint64 id = *entries::idOf(*state.running());
            timeChange(state, false, result.stopped,
                [&] { test::await(client->stopTimeEntry(id, QStringLiteral("the-web-app"))); });
            QTest::qWait(10); // lets the stop's follow-up work (toast, notification) finish between rounds
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: a change request failed: %s\n", transport.label, e.what());
    }

    // Idle connections with the options the sync uses, each with its own network manager as there.
    const std::optional<Session> session = here.sessions.state().session;
    if (idleCount > 0 && session && session->encryptedAccessToken) {
        const QUrl url(TimerHubSync::hubAddress(baseUrl, *session->encryptedAccessToken));
        signalr::HubConnectionOptions options;
        options.keepAliveInterval = timing.hubKeepAlive;
        options.serverTimeout = timing.hubServerTimeout;
        QTest::qWait(200);
        const long before = residentKiB();
        std::vector<std::unique_ptr<signalr::HubConnection>> idle;
        const auto counts = std::make_shared<StartCounts>();
        for (int i = 0; i < idleCount; ++i) {
            idle.push_back(std::make_unique<signalr::HubConnection>(url, options));
            startCounted(*idle.back(), counts);
        }
        if (!QTest::qWaitFor([&] { return counts->done == idleCount; }, 60000))
            std::fprintf(stderr, "%s: %d idle connections still starting\n", transport.label, idleCount - counts->done);
        QTest::qWait(500); // a few idle exchanges (polls, keep-alive) settle
        const long after = residentKiB();
        result.idleOpened = counts->done - counts->failed;
        if (result.idleOpened > 0 && idle.front()->transport() != transport.type)
            std::fprintf(stderr, "%s: idle connections used another transport\n", transport.label);
        if (result.idleOpened > 0 && before > 0 && after > 0)
            result.idleKiBEach = static_cast<double>(after - before) / result.idleOpened;
    }
    sync.reset();
    return result;
}

void printRow(const char* transport, const char* change, const Samples& samples)
{
    const Summary noticed = summarize(samples.noticed);
    const Summary http = summarize(samples.http);
    std::printf("%-17s %-6s %4zu %4d   %7.1f %7.1f %7.1f   %7.1f %7.1f %7.1f\n", transport, change,
        samples.noticed.size(), samples.missed, noticed.p50, noticed.p95, noticed.max, http.p50, http.p95, http.max);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 50;
    int idleCount = 50;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1StringView("--rounds"))
            rounds = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1StringView("--idle"))
            idleCount = std::max(0, args[i + 1].toInt());
    }
    // Only problems reach the terminal; the info lines of every connect would bury the table.
    Log::setSink([](Log::Level level, const QString& line) {
        if (level == Log::Level::Warning || level == Log::Level::Error)
            std::fprintf(stderr, "%s\n", qPrintable(line));
    });

    static const TransportCase cases[] = {
        { "websockets", "WebSockets", signalr::TransportType::WebSockets },
        { "sse", "ServerSentEvents", signalr::TransportType::ServerSentEvents },
        { "longpolling", "LongPolling", signalr::TransportType::LongPolling },
    };
    std::vector<TransportResult> results;
    for (const TransportCase& c : cases)
        results.push_back(runTransport(c, rounds, idleCount));

    std::printf(
        "\nHub sync: %d rounds of start + stop by another client, times in ms from sending the request\n", rounds);
    std::printf("(noticed: until the tracking state here changes; http: until the request's own answer)\n\n");
    std::printf("%-17s %-6s %4s %4s   %7s %7s %7s   %7s %7s %7s\n", "transport", "change", "n", "miss", "ntc p50",
        "ntc p95", "ntc max", "http p50", "p95", "max");
    for (const TransportResult& r : results) {
        if (!r.ran) {
            std::printf("%-17s (not run)\n", r.transport->label);
            continue;
        }
        printRow(r.transport->label, "start", r.started);
        printRow(r.transport->label, "stop", r.stopped);
    }
    if (idleCount > 0)
        std::printf("\nIdle hub connections: resident memory added per connection\n\n");
    for (const TransportResult& r : results) {
        if (r.ran && idleCount > 0)
            std::printf("%-17s %3d open   %7.1f KiB each\n", r.transport->label, r.idleOpened, r.idleKiBEach);
    }
    std::printf("\nGoal on loopback: noticed p95 under 50 ms.\n");
    return 0;
}
