/*
 * Gives a test one signed-in user with its own dev server process, a way to seed entries on that
 * server, and the entries screen built on top. The order is: construct, check ready(), call add()
 * or addWeek() as needed, then show() to build the contexts and widgets and wait for the first
 * load. The accessors that follow read that screen back. They use the list's model rows, the
 * objectNames of its child widgets, and the geometry of the delegate. The ManualClock is shared by
 * the contexts and widgets, so every widget sees the same fixed "now".
 */
#pragma once

// A signed-in user on the stand-in service with the week strip and the entries list wired as the main
// screen wires them, on a clock fixed at Thursday 12 June 2025, 14:30. The shown week runs from Monday
// 9 June to Sunday 15 June; the seeded demo entries lie elsewhere in time.

#include "TrackingFixture.h"

#include "tests/support/AwaitTask.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/TestSupport.h"
#include "ui/tracking/RefDataProvider.h"
#include "ui/tracking/widgets/EntriesList.h"
#include "ui/tracking/widgets/EntriesListView.h"
#include "ui/tracking/widgets/EntryListModel.h"
#include "ui/tracking/widgets/WeekStrip.h"
#include "ui/tracking/widgets/WeekStripDayCell.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace dorvik::test {

inline const QString listRoute = QStringLiteral("TimeEntries/GetAllForUser");

inline QDateTime fixedNow()
{
    return QDateTime(QDate(2025, 6, 12), QTime(14, 30));
}

// A day of the shown week (0 = Monday 9 June) at a time of day.
inline QDateTime weekDay(int day, int hour, int minute)
{
    // Adds the offset to the ninth, so weekDay(3, 9, 5) is Thursday 12 June 09:05. The day must
    // keep 9 + day a valid June date: 22 would ask for 31 June, which QDate treats as invalid.
    return QDateTime(QDate(2025, 6, 9 + day), QTime(hour, minute));
}

inline const QString longDescription = QStringLiteral("Reviewed the onboarding flow with the design team and wrote "
                                                      "down every place where new users get stuck, with screenshots");

// The fields are filled by position in brace initialisation, so their order is part of the
// contract with addWeek. There, "Closed period" passes false, true to reach billed and then
// closed.
struct NewEntry {
    QString notes;
    QDateTime start;
    qint64 seconds = 0;
    std::optional<qint64> projectId;
    std::optional<qint64> taskId;
    QList<qint64> tagIds;
    bool billed = false;
    bool closed = false;
};

class EntriesWorld {
public:
    // The clock is set in the initialiser list, before anything else exists. If the server process
    // fails to start, stack stays null and ready() returns false. add() and show() dereference
    // stack, so they must only be called once ready() is true.
    explicit EntriesWorld(const QString& email = QStringLiteral("ada@dorvik.test"))
        : clock(fixedNow().toMSecsSinceEpoch())
    {
        server = std::make_unique<DevServerProcess>();
        if (!server->isStarted())
            return;
        stack = std::make_unique<ServiceStack>(server->baseUrl());
        stack->signIn(email);
    }

    [[nodiscard]] bool ready() const { return stack != nullptr; }

    // Stores an entry on the service, as another device would.
    qint64 add(const NewEntry& e)
    {
        TimeEntryInput input;
        input.notes = e.notes;
        input.timerStartedAt = e.start;
        input.duration = e.seconds;
        input.isRunning = false;
        input.userId = stack->userId();
        input.projectId = e.projectId;
        input.taskId = e.taskId;
        input.tagIds = e.tagIds;
        // Billed and closed are written only when true, so an ordinary entry keeps
        // TimeEntryInput's own defaults for those fields.
        if (e.billed)
            input.isBilled = true;
        if (e.closed)
            input.isClosed = true;
        // Blocks until the service answers. The returned id is 0 if the created entry comes back
        // without one.
        const TimeEntryView view = await(stack->services.timeEntries()->createOrEdit(input));
        return view.timeEntry->id.value_or(0);
    }

    // A week with tags, a long description, an entry without description or project and two locked ones.
    void addWeek()
    {
        // 5400 s is 1h 30m on Thursday at 09:05, and 2700 s is 45m. 3900 s is 1h 05m on Wednesday,
        // 3600 s is 1h on Tuesday with no notes or project, and 1800 s is 30m on Monday.
        add({ QStringLiteral("Write report"), weekDay(3, 9, 5), 5400, 1, 1, { 1, 3 } });
        add({ QStringLiteral("Billed work"), weekDay(3, 11, 0), 2700, 2, std::nullopt, {}, true });
        add({ longDescription, weekDay(2, 13, 0), 3900, 4, 5, { 2 } });
        add({ QString(), weekDay(1, 8, 0), 3600 });
        add({ QStringLiteral("Closed period"), weekDay(0, 16, 0), 1800, 3, std::nullopt, {}, false, true });
    }

    // Starts the contexts and the widgets; waits until the recent entries are in.
    void show(int height = 520)
    {
        // Both contexts are built before the widgets, because WeekStrip and EntriesList keep
        // references to tracker->provider and refData.
        refData = std::make_unique<RefDataProvider>(stack->services, clock, quietTiming());
        tracker = std::make_unique<Tracker>(*stack, stack->bridge, quietTiming(), clock);
        window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("appRoot"));
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        strip = new WeekStrip(*tracker->provider, clock, window.get());
        list = new EntriesList(*tracker->provider, *refData, clock, window.get());
        layout->addWidget(strip);
        layout->addWidget(list, 1);
        // Only this connection carries the day picked in the strip to the list. Without it, a
        // click on the strip would not change what the list shows.
        QObject::connect(strip, &WeekStrip::selectedDayChanged, list, &EntriesList::setSelectedDay);
        window->resize(400, height);
        window->show();
        // QVERIFY returns from show() on failure, so the loading waits below are then skipped.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Waits for both the entries and the reference data, so the model rows are settled before
        // a test reads them.
        QTRY_VERIFY(!(*tracker)->loading());
        QTRY_VERIFY(!refData->loading());
    }

    [[nodiscard]] TrackingProvider& tracking() const { return *tracker->provider; }
    [[nodiscard]] EntriesListView* view() const { return list->view(); }
    [[nodiscard]] const EntryListModel& model() const { return list->model(); }
    // Checks the placeholder, then the empty state, then the list view, and returns the first one
    // that is visible. Returns nullptr when none is visible.
    [[nodiscard]] QWidget* page() const
    {
        for (QWidget* w : { static_cast<QWidget*>(list->findChild<QWidget*>(QStringLiteral("entriesPlaceholder"))),
                 list->findChild<QWidget*>(QStringLiteral("entriesEmpty")), static_cast<QWidget*>(view()) }) {
            if (w->isVisible())
                return w;
        }
        return nullptr;
    }
    [[nodiscard]] QString emptyText() const
    {
        // Joins the two labels as "title|hint" so a test can compare both in one string.
        return list->findChild<QLabel*>(QStringLiteral("emptyTitle"))->text() + QLatin1Char('|')
            + list->findChild<QLabel*>(QStringLiteral("emptyHint"))->text();
    }

    // The model row of the entry with that description, or -1.
    [[nodiscard]] int rowOf(const QString& notes) const
    {
        for (int r = 0; r < model().rowCount(); ++r) {
            const EntryListModel::Row& row = model().row(r);
            // Heading rows are skipped, and the first entry with matching notes wins.
            if (row.kind == EntryListModel::Kind::Entry && row.description == notes)
                return r;
        }
        return -1;
    }
    [[nodiscard]] QRect rectOf(int row) const { return view()->visualRect(model().index(row)); }
    [[nodiscard]] QPoint pointOf(int row, EntryRowDelegate::Hit part) const
    {
        // The centre of one hit area of the delegate inside the row's visual rectangle, in view
        // coordinates, ready for a mouse click.
        return view()->rowDelegate()->partRect(rectOf(row), row, part).center();
    }
    [[nodiscard]] QStringList headings() const
    {
        QStringList found;
        for (int r = 0; r < model().rowCount(); ++r) {
            if (model().row(r).kind == EntryListModel::Kind::Heading)
                found.append(model().row(r).label + QLatin1Char(' ') + model().row(r).total);
        }
        return found;
    }

    ManualClock clock;
    std::unique_ptr<DevServerProcess> server;
    std::unique_ptr<ServiceStack> stack;
    std::unique_ptr<RefDataProvider> refData;
    std::unique_ptr<Tracker> tracker;
    // Members are destroyed in reverse order. The window, and with it the strip and list it owns,
    // goes before tracker and refData, which those widgets still reference.
    std::unique_ptr<QWidget> window;
    WeekStrip* strip = nullptr;
    EntriesList* list = nullptr;
};

} // namespace dorvik::test
