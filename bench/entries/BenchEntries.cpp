// The entries list with a week of 2,000 entries, as the main screen shows it (400 px wide): the time
// to build the rows, the first frame, and every frame of a scroll from the top to the bottom and back
// in wheel-sized steps, plus resident memory before and after. Frames are painted synchronously
// (repaint), so a frame's time is the work of building and painting it.
#include "lib/clock/Clock.h"
#include "ui/common/ManualColorScheme.h"
#include "ui/common/PreferenceKeys.h"
#include "ui/common/PreferenceStore.h"
#include "ui/common/ThemePreference.h"
#include "ui/common/widgets/ThemeController.h"
#include "ui/service/TimeEntryRecords.h"
#include "ui/tracking/widgets/EntriesListView.h"
#include "ui/tracking/widgets/EntryListModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace dorvik;

namespace {

// Number of generated entries; it also divides the week's span to space their start times.
constexpr int entryCount = 2000;
// Amount added to or taken from the vertical scroll bar's value on each scroll frame; the report
// prints it as the pixel step.
constexpr int wheelStep = 120;

// kB of a /proc/self/status line ("VmRSS", "VmHWM").
long statusKb(const char* key)
{
    // Returns -1 when the file can't be opened or no line starts with key; a value that doesn't
    // parse gives 0.
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The key is passed with its colon, so mid() skips it and one more character, and the first
    // space-separated token is the number: "VmRSS:\t  52340 kB" gives 52340.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key) + 1).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Builds the same list on every run: each field cycles through the small tables below by i modulo
// the table size.
QList<TimeEntryView> weekOfEntries(const QDateTime& monday)
{
    static const char* notes[] = { "Write report", "Team sync", "Code review of the billing service",
        "Customer call about the renewal and the new reporting features they asked for last month", "",
        "Fix flaky test", "Planning", "Design review with the product team" };
    static const char* projects[] = { "Website Redesign", "Internal", "Research", "Open Source" };
    static const char* colors[] = { "#2E86DE", "", "#E67E22", "#8E44AD" };
    static const char* tags[] = { "urgent", "review", "deep-work", "on-site" };
    static const char* tagColors[] = { "#E74C3C", "", "#27AE60", "#2980B9" };
    QList<TimeEntryView> list;
    list.reserve(entryCount);
    // Newest first, spread evenly over the seven days.
    const qint64 span = 7LL * 24 * 3600;
    // span / entryCount is 604800 / 2000 = 302 in integer division, so entry 0 starts 604798 s
    // after monday and entry 1999 starts 1100 s after it, all inside the week.
    for (int i = 0; i < entryCount; ++i) {
        TimeEntryView v;
        TimeEntry e;
        e.id = i + 1;
        e.notes = QString::fromLatin1(notes[i % 8]);
        // Durations range from 300 to 3299 seconds.
        e.duration = 300 + (i * 37) % 3000;
        e.timeStartedAt = monday.addSecs(span - 1 - (span / entryCount) * i - 1);
        e.isBilled = i % 9 == 0;
        e.isRunning = false;
        e.projectId = i % 4 + 1;
        v.timeEntry = e;
        v.projectName = QString::fromLatin1(projects[i % 4]);
        // An empty table string means the field stays unset, so every fourth entry's project
        // (index 1) has no color.
        if (colors[i % 4][0])
            v.projectHexColor = QString::fromLatin1(colors[i % 4]);
        if (i % 3 == 0)
            v.taskName = QStringLiteral("Development");
        QList<TagRef> t;
        // Entries get 0, 1 or 2 tags in turn (i % 3), with ids 1 and 2.
        for (int k = 0; k < i % 3; ++k) {
            TagRef tag;
            tag.id = k + 1;
            tag.name = QString::fromLatin1(tags[(i + k) % 4]);
            if (tagColors[(i + k) % 4][0])
                tag.hexColor = QString::fromLatin1(tagColors[(i + k) % 4]);
            t.append(tag);
        }
        v.tags = t;
        list.append(v);
    }
    return list;
}

struct Frames {
    std::vector<double> ms;
    void add(double value) { ms.push_back(value); }
    // Returns 0 for no samples rather than dereferencing an empty range.
    [[nodiscard]] double max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    [[nodiscard]] double mean() const
    {
        double sum = 0;
        for (double v : ms)
            sum += v;
        return ms.empty() ? 0 : sum / double(ms.size());
    }
    // Counts only values strictly above limit.
    [[nodiscard]] int over(double limit) const
    {
        return int(std::count_if(ms.begin(), ms.end(), [limit](double v) { return v > limit; }));
    }
    // Returns the sample at index floor(p * n), clamped to the last one: with 100 frames, p = 0.95
    // picks index 95, the 96th smallest. Empty gives 0.
    [[nodiscard]] double percentile(double p) const
    {
        if (ms.empty())
            return 0;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, size_t(p * double(sorted.size())))];
    }
};

// repaint() paints before it returns, so the elapsed time is the whole paint.
double paintMs(QWidget* widget)
{
    QElapsedTimer timer;
    timer.start();
    widget->repaint();
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const bool dark = app.arguments().contains(QStringLiteral("--dark"));
    QTemporaryDir dir;
    // Preferences go to a file in a temporary directory.
    PreferenceStore prefs(dir.filePath(QStringLiteral("p.json")));
    prefs.set(prefs::theme, dark ? QStringLiteral("dark") : QStringLiteral("light"));
    ManualColorScheme scheme;
    ThemePreference preference(prefs, scheme);
    ThemeController theme(preference);

    const QDateTime monday(QDate(2025, 6, 9), QTime(0, 0));
    // The fixed clock stands six days and 23 hours after monday, inside the generated week, so
    // grouping doesn't depend on when the bench runs.
    ManualClock clock(QDateTime(QDate(2025, 6, 15), QTime(23, 0)).toMSecsSinceEpoch());
    QList<TimeEntryView> week = weekOfEntries(monday);
    app.processEvents();
    // Baseline memory is read after the entries exist but before any widget is built.
    const long rssBeforeKb = statusKb("VmRSS:");

    QWidget window;
    window.setObjectName(QStringLiteral("appRoot"));
    window.resize(400, 460);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    EntryListModel model(clock);
    auto* view = new EntriesListView(model, &window);
    layout->addWidget(view);
    window.show();
    // Waits in steps of at most 50 ms until the window is exposed, so the timed repaints draw to a
    // shown window.
    while (!window.windowHandle() || !window.windowHandle()->isExposed())
        app.processEvents(QEventLoop::WaitForMoreEvents, 50);
    app.processEvents();

    QElapsedTimer timer;
    timer.start();
    EntryListModel::Source source;
    source.weekEntries = week;
    // The build time covers only the model rebuild; layout and first paint are timed separately
    // below.
    model.rebuild(source);
    const double buildMs = double(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    // Forces item layout now, so its cost isn't charged to the first frame.
    view->doItemsLayout();
    const double layoutMs = double(timer.nsecsElapsed()) / 1e6;
    const double firstPaintMs = paintMs(view->viewport());
    app.processEvents();

    Frames frames;
    QScrollBar* bar = view->verticalScrollBar();
    int steps = 0;
    // Pass 0 scrolls down until the maximum, pass 1 back up until the minimum.
    for (int pass = 0; pass < 2; ++pass) {
        const bool down = pass == 0;
        while (down ? bar->value() < bar->maximum() : bar->value() > bar->minimum()) {
            timer.restart();
            // setValue clamps to the range, so the last step of a pass may be shorter and the loop
            // always ends.
            bar->setValue(bar->value() + (down ? wheelStep : -wheelStep));
            // Taken from the same restart as the frame time, so the paint share printed below is
            // the frame time minus this.
            const double scrolled = double(timer.nsecsElapsed()) / 1e6;
            view->viewport()->repaint();
            frames.add(double(timer.nsecsElapsed()) / 1e6);
            if (frames.ms.back() > 16.0)
                std::printf("    slow frame at %d px: scroll %.2f ms, paint %.2f ms\n", bar->value(), scrolled,
                    frames.ms.back() - scrolled);
            ++steps;
            // Pending events are handled after the frame is recorded, outside the timed span.
            app.processEvents();
        }
    }
    // Hovering rows paints their actions.
    Frames hover;
    // Moves down the viewport in 29 px steps at x = 200, the middle of the 400 px window.
    for (int y = 40; y < view->viewport()->height(); y += 29) {
        timer.restart();
        QMouseEvent move(QEvent::MouseMove, QPointF(200, y), view->viewport()->mapToGlobal(QPointF(200, y)),
            Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        // sendEvent delivers the move before returning, so hover handling falls inside the timed
        // span.
        QApplication::sendEvent(view->viewport(), &move);
        view->viewport()->repaint();
        hover.add(double(timer.nsecsElapsed()) / 1e6);
    }

    const long rssAfterKb = statusKb("VmRSS:");
    // VmHWM is the peak resident size over the whole run.
    const long peakKb = statusKb("VmHWM:");
    std::printf("BenchEntries: %d entries in %d groups, %s theme, viewport %dx%d\n", entryCount, model.groupCount(),
        dark ? "dark" : "light", view->viewport()->width(), view->viewport()->height());
    std::printf("  rows built          %8.2f ms (%d rows)\n", buildMs, model.rowCount());
    std::printf("  item layout         %8.2f ms\n", layoutMs);
    std::printf("  first frame         %8.2f ms (rows + layout + paint: %.2f ms)\n", firstPaintMs,
        buildMs + layoutMs + firstPaintMs);
    std::printf("  scroll frames       %8d (top to bottom and back, %d px steps)\n", steps, wheelStep);
    std::printf("  scroll frame        mean %.2f ms, p95 %.2f ms, slowest %.2f ms\n", frames.mean(),
        frames.percentile(0.95), frames.max());
    std::printf("  frames over 16 ms   %d of %d\n", frames.over(16.0), int(frames.ms.size()));
    // The index is the frame's position in scroll order, counted from the top across both passes.
    for (size_t i = 0; i < frames.ms.size(); ++i) {
        if (frames.ms[i] > 16.0)
            std::printf("    frame %zu: %.2f ms\n", i, frames.ms[i]);
    }
    std::printf("  hover frame         mean %.2f ms, slowest %.2f ms\n", hover.mean(), hover.max());
    // The list's share is the after-minus-before difference, so it also counts the window, view
    // and layout built after the first reading.
    std::printf("  resident memory     before %.1f MB, after %.1f MB (list's share %.1f MB), peak %.1f MB\n",
        double(rssBeforeKb) / 1024, double(rssAfterKb) / 1024, double(rssAfterKb - rssBeforeKb) / 1024,
        double(peakKb) / 1024);
    return 0;
}
