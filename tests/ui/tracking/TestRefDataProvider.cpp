// The reference-data context against the real stand-in service: the four first loads and their
// failure rules, lookups, duration-only mode, favourites and the project refresh on focus.

#include "TrackingFixture.h"

#include "tests/support/AwaitTask.h"
#include "tests/support/DevServerProcess.h"
#include "ui/tracking/RefDataProvider.h"

#include <QSignalSpy>
#include <QTest>

using namespace dorvik;
using namespace std::chrono_literals;

namespace {

// Route suffixes as the request recorder counts them. A hung route must be named to the server by
// its full path instead; apiPath builds that path.
const QString settingsRoute = QStringLiteral("TenantSettings/GetTimesheetSettings");
const QString projectsRoute = QStringLiteral("Projects/GetMyAssignedProjects");
const QString tagsRoute = QStringLiteral("Tags/GetMyTags");
const QString workspaceRoute = QStringLiteral("UserWorkspace/GetWorkspaceItems");

// Prefixes a route with the service path, e.g. tagsRoute becomes /api/services/app/Tags/GetMyTags,
// the form the server's --hang-route option takes.
QString apiPath(const QString& route)
{
    return QStringLiteral("/api/services/app/") + route;
}

} // namespace

// Each test starts its own server process and service stack, so the recorder's counts start at
// zero in every test. Providers share services only where one test builds two of them on one
// stack.
class TestRefDataProvider : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The provider starts its requests from its constructor, so loading() is already true here.
    // The spy waits for the first loadingChanged; by then loading is false and each of the four
    // routes has been asked exactly once.
    void firstLoadAndLookups()
    {
        test::DevServerProcess server;
        QVERIFY(server.isStarted());
        test::ServiceStack stack(server.baseUrl());
        stack.signIn();
        RefDataProvider refs(stack.services, Clock::system(), Timing {});
        QVERIFY(refs.loading());
        QSignalSpy loaded(&refs, &RefDataProvider::loadingChanged);
        QVERIFY(loaded.wait());
        QVERIFY(!refs.loading());
        QCOMPARE(stack.recorder.count(settingsRoute), 1);
        QCOMPARE(stack.recorder.count(projectsRoute), 1);
        QCOMPARE(stack.recorder.count(tagsRoute), 1);
        QCOMPARE(stack.recorder.count(workspaceRoute), 1);

        QVERIFY(refs.settings());
        QVERIFY(!refs.isDurationOnly());
        QCOMPARE(refs.projects().size(), 4);
        QStringList tagNames;
        for (const TagRef& tag : refs.tags())
            tagNames.append(tag.name.value_or(QString()));
        QCOMPARE(tagNames,
            (QStringList { QStringLiteral("deep-work"), QStringLiteral("review"), QStringLiteral("urgent") }));
        QCOMPARE(refs.workspaceItems().size(), 2);

        // findProject takes an optional id: nullopt and an unknown id both give an empty result.
        // findTask needs both ids to match, so task 4 exists but is not found under project 1.
        QCOMPARE(refs.findProject(1)->project->name, QStringLiteral("Website Redesign"));
        QCOMPARE(refs.findProject(1)->clientName, QStringLiteral("Acme Corp"));
        QVERIFY(!refs.findProject(std::nullopt));
        QVERIFY(!refs.findProject(99));
        QCOMPARE(refs.findTask(1, 2)->name, QStringLiteral("Development"));
        QVERIFY(!refs.findTask(1, std::nullopt));
        QVERIFY(!refs.findTask(2, 1)); // a project without tasks
        QVERIFY(!refs.findTask(1, 4)); // another project's task
        QVERIFY(!refs.findTask(99, 2)); // an unknown project
        // The two workspace items pin project 1 and task 2; project 2 and task 1 are not
        // favourites.
        QVERIFY(refs.isProjectFavorite(1));
        QVERIFY(!refs.isProjectFavorite(2));
        QVERIFY(refs.isTaskFavorite(2));
        QVERIFY(!refs.isTaskFavorite(1));
    }

    void durationOnlyMode_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("durationOnly");
        QTest::newRow("start and end times") << QStringLiteral("ada@dorvik.test") << false;
        QTest::newRow("duration_only") << QStringLiteral("duration@dorvik.test") << true;
    }
    // The signed-in account decides which timesheet settings the server sends back. isDurationOnly
    // follows those settings once loading has ended.
    void durationOnlyMode()
    {
        QFETCH(QString, user);
        QFETCH(bool, durationOnly);
        test::DevServerProcess server;
        test::ServiceStack stack(server.baseUrl());
        stack.signIn(user);
        RefDataProvider refs(stack.services, Clock::system(), Timing {});
        QTRY_VERIFY(!refs.loading());
        QCOMPARE(refs.isDurationOnly(), durationOnly);
    }

    // Each row hangs one route and states what is present after the first load. A hang on settings
    // or tags empties both of them. A hang on projects empties settings, tags and projects alike.
    // All three of these log one error. A hung workspace route loses only the favourites and logs
    // a warning instead.
    void oneRequestFails_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("settingsAndTags");
        QTest::addColumn<bool>("projects");
        QTest::addColumn<bool>("favourites");
        QTest::addColumn<QString>("logged");
        QTest::newRow("settings") << settingsRoute << false << true << true
                                  << QStringLiteral("[ui:error] Reference data load failed");
        QTest::newRow("tags") << tagsRoute << false << true << true
                              << QStringLiteral("[ui:error] Reference data load failed");
        QTest::newRow("projects") << projectsRoute << false << false << true
                                  << QStringLiteral("[ui:error] Reference data load failed");
        QTest::newRow("favourites") << workspaceRoute << true << true << false
                                    << QStringLiteral("[ui:warning] Workspace fetch failed");
    }
    void oneRequestFails()
    {
        QFETCH(QString, route);
        QFETCH(bool, settingsAndTags);
        QFETCH(bool, projects);
        QFETCH(bool, favourites);
        QFETCH(QString, logged);
        // The route never answers; the transport gives up on it as a network failure once nothing has
        // moved for two seconds (long enough for the other requests on a loaded machine).
        test::DevServerProcess server(QStringList { QStringLiteral("--hang-route"), apiPath(route) });
        QVERIFY(server.isStarted());
        // The third argument is the stall limit after which the transport fails a request that
        // makes no progress.
        test::ServiceStack stack(server.baseUrl(), Clock::system(), 2s);
        stack.signIn();
        test::LogRecorder log;
        RefDataProvider refs(stack.services, Clock::system(), Timing {});
        QTRY_VERIFY(!refs.loading());
        QCOMPARE(bool(refs.settings()), settingsAndTags);
        QCOMPARE(!refs.tags().isEmpty(), settingsAndTags);
        QCOMPARE(!refs.projects().isEmpty(), projects);
        QCOMPARE(!refs.workspaceItems().isEmpty(), favourites);
        // Exactly one problem is logged, whichever route hung.
        QCOMPARE(log.problems().size(), 1);
        QVERIFY2(log.problems().first().startsWith(logged), qPrintable(log.problems().first()));

        // Until a project load has succeeded, every focus asks again.
        refs.onWindowFocused();
        // After a successful project load, this focus falls inside the refresh interval, so no new
        // request is sent and the count stays 1. After a failed one, the focus asks again at once,
        // giving 2. That request hangs as well and ends in a single "Project refresh failed"
        // warning once the stall limit passes.
        QCOMPARE(stack.recorder.count(projectsRoute), projects ? 1 : 2);
        if (!projects)
            QTRY_COMPARE(log.count(Log::Level::Warning, QStringLiteral("Project refresh failed")), 1);
    }

    // ManualClock lets time move only through advanceMs. A focus 4 minutes after the load sends
    // nothing. At 6 minutes the request is counted immediately. A focus right after that answer
    // sends nothing again, because the data is fresh. Focus never refreshes settings or tags.
    void projectRefreshOnFocus()
    {
        test::DevServerProcess server;
        ManualClock clock(QDateTime::currentMSecsSinceEpoch());
        test::ServiceStack stack(server.baseUrl(), clock);
        stack.signIn();
        RefDataProvider refs(stack.services, clock, Timing {});
        QTRY_VERIFY(!refs.loading());
        QSignalSpy projects(&refs, &RefDataProvider::projectsChanged);

        clock.advanceMs(4 * 60'000);
        refs.onWindowFocused();
        QTest::qWait(100);
        QCOMPARE(stack.recorder.count(projectsRoute), 1);

        clock.advanceMs(2 * 60'000);
        refs.onWindowFocused();
        QCOMPARE(stack.recorder.count(projectsRoute), 2);
        QVERIFY(projects.wait());
        refs.onWindowFocused();
        QTest::qWait(100);
        QCOMPARE(stack.recorder.count(projectsRoute), 2);
        QCOMPARE(stack.recorder.count(settingsRoute), 1);
        QCOMPARE(stack.recorder.count(tagsRoute), 1);
    }

    // Adding posts AddToWorkspace with a JSON body (entityType 1 for a project). Removing sends
    // RemoveFromWorkspace with query parameters (EntityType 2 for a task). Each successful toggle
    // emits workspaceItemsChanged once and reloads the workspace list. So the count goes 1 → 2 → 3
    // over the two toggles.
    void favouritesToggle()
    {
        test::DevServerProcess server;
        test::ServiceStack stack(server.baseUrl());
        stack.signIn();
        RefDataProvider refs(stack.services, Clock::system(), Timing {});
        QTRY_VERIFY(!refs.loading());
        QSignalSpy changed(&refs, &RefDataProvider::workspaceItemsChanged);

        QVERIFY(!refs.isProjectFavorite(3));
        test::await(refs.toggleProjectFavorite(3));
        QVERIFY(refs.isProjectFavorite(3));
        QCOMPARE(changed.size(), 1);
        const HttpRequest add = stack.recorder.requests(QStringLiteral("UserWorkspace/AddToWorkspace")).first();
        QCOMPARE(*add.body, QByteArray(R"({"entityType":1,"entityId":3})"));

        QVERIFY(refs.isTaskFavorite(2));
        test::await(refs.toggleTaskFavorite(2));
        QVERIFY(!refs.isTaskFavorite(2));
        QCOMPARE(changed.size(), 2);
        const HttpRequest remove = stack.recorder.requests(QStringLiteral("UserWorkspace/RemoveFromWorkspace")).first();
        QVERIFY(remove.url.endsWith("?EntityType=2&EntityId=2"));
        QCOMPARE(stack.recorder.count(workspaceRoute), 3);

        // A failed change ends the toggle silently: nothing reloaded, nothing stored.
        server.stop();
        test::LogRecorder log;
        test::await(refs.toggleProjectFavorite(1));
        QVERIFY(refs.isProjectFavorite(1));
        QCOMPARE(changed.size(), 2);
        QCOMPARE(stack.recorder.count(workspaceRoute), 3);
        QVERIFY(log.problems().isEmpty());
    }

    // With 100 ms of added latency, the provider is destroyed while all its requests are still in
    // flight. Waiting for the workspace count to reach 1 shows the requests had already gone out.
    // Their late answers must log nothing.
    void unmountDuringTheFirstLoad()
    {
        test::DevServerProcess server(QStringList { QStringLiteral("--latency-ms"), QStringLiteral("100") });
        test::ServiceStack stack(server.baseUrl());
        stack.signIn();
        test::LogRecorder log;
        auto refs = std::make_unique<RefDataProvider>(stack.services, Clock::system(), Timing {});
        refs.reset();
        QTRY_COMPARE(stack.recorder.count(workspaceRoute), 1);
        QTest::qWait(400); // the answers arrive and find nobody
        QVERIFY2(log.problems().isEmpty(), qPrintable(log.problems().join(u'\n')));

        // The shared services are unharmed: a provider mounted now loads everything once.
        RefDataProvider again(stack.services, Clock::system(), Timing {});
        // The project count of 2 is one first load per provider; the second provider's request is
        // not deduplicated against the first.
        QTRY_VERIFY(!again.loading());
        QCOMPARE(again.projects().size(), 4);
        QCOMPARE(again.tags().size(), 3);
        QCOMPARE(again.workspaceItems().size(), 2);
        QCOMPARE(stack.recorder.count(projectsRoute), 2);
    }
};

QTEST_GUILESS_MAIN(TestRefDataProvider)
#include "TestRefDataProvider.moc"
