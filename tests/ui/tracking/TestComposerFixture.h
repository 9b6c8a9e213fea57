#pragma once

// A signed-in user with real reference-data and tracking contexts against the stand-in service, a
// window to put widgets in, and helpers to drive the pickers' panels and switch the theme.

#include "TrackingFixture.h"

#include "tests/support/AppliedTheme.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/TestSupport.h"
#include "ui/tracking/RefDataProvider.h"
#include "ui/tracking/widgets/ProjectTaskPicker.h"
#include "ui/tracking/widgets/ProjectTaskPickerModel.h"
#include "ui/tracking/widgets/ProjectTaskPickerPanel.h"
#include "ui/tracking/widgets/TagPicker.h"
#include "ui/tracking/widgets/TagPickerPanel.h"

#include <QApplication>
#include <QListView>
#include <QListWidget>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace dorvik::test {

inline Timing composerTiming()
{
    Timing t = quietTiming();
    t.saveDebounce = std::chrono::milliseconds(300);
    return t;
}

struct SignedInUser {
    explicit SignedInUser(const QString& email = QStringLiteral("ada@dorvik.test"),
        const QStringList& serverArguments = {}, std::chrono::milliseconds stall = std::chrono::seconds(10))
        : server(serverArguments)
    {
        stack = std::make_unique<ServiceStack>(server.baseUrl(), Clock::system(), stall);
        stack->signIn(email);
        refs = std::make_unique<RefDataProvider>(stack->services, Clock::system(), Timing {});
        tracker = std::make_unique<Tracker>(*stack, stack->bridge, composerTiming());
    }

    // Both contexts have finished their first loads.
    [[nodiscard]] bool ready() const { return !refs->loading() && !(*tracker)->loading(); }
    TrackingProvider& tracking() const { return *tracker->provider; }
    Toasts& toasts() const { return tracker->toasts; }
    const QStringList& toastsSeen() const { return tracker->recorder.seen(); }
    int count(const QString& route) const { return stack->recorder.count(route); }
    QJsonObject lastBody(const QString& route) const { return bodyOf(stack->recorder.requests(route).last()); }

    DevServerProcess server;
    std::unique_ptr<ServiceStack> stack;
    std::unique_ptr<RefDataProvider> refs;
    std::unique_ptr<Tracker> tracker;
};

// A 400 px wide top-level window holding one widget.
struct Window {
    explicit Window(int height = 600)
    {
        widget.setObjectName(QStringLiteral("appRoot"));
        widget.resize(400, height);
        layout = new QVBoxLayout(&widget);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setAlignment(Qt::AlignTop);
    }
    void add(QWidget* child) { layout->addWidget(child); }
    bool show()
    {
        widget.show();
        widget.activateWindow();
        return QTest::qWaitForWindowActive(&widget);
    }
    QWidget widget;
    QVBoxLayout* layout;
};

// The row of the panel's list whose display text is `text` (in the given section), or -1.
inline int rowOf(const ProjectTaskPickerPanel* panel, ProjectTaskPickerModel::Kind kind, const QString& text,
    std::optional<ProjectTaskPickerModel::Section> section = std::nullopt)
{
    const ProjectTaskPickerModel* model = panel->model();
    for (int i = 0; i < model->rowCountValue(); ++i) {
        const auto& row = model->rowAt(i);
        if (row.kind == kind && (!section || row.section == *section)
            && model->data(model->index(i), Qt::DisplayRole).toString() == text)
            return i;
    }
    return -1;
}

// Clicks a row of the panel's list at `x` (from the left; negative: from the right).
inline void clickRow(ProjectTaskPickerPanel* panel, int row, int x = 60)
{
    QListView* list = panel->listView();
    const QModelIndex index = panel->model()->index(row);
    list->scrollTo(index);
    const QRect r = list->visualRect(index);
    const QPoint at(x >= 0 ? r.left() + x : r.right() + x, r.center().y());
    QTest::mouseMove(list->viewport(), at);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
}

// The list as compact strings: "P:Website Redesign · Acme Corp", "-:No task", "T:Design", "F:…", "H:…".
inline QStringList rowsOf(const ProjectTaskPickerPanel* panel)
{
    using Kind = ProjectTaskPickerModel::Kind;
    QStringList rows;
    const ProjectTaskPickerModel* model = panel->model();
    for (int i = 0; i < model->rowCountValue(); ++i) {
        const QString text = model->data(model->index(i), Qt::DisplayRole).toString();
        switch (model->rowAt(i).kind) {
        case Kind::Heading:
            rows << QStringLiteral("H:") + text;
            break;
        case Kind::Favorite:
            rows << QStringLiteral("F:") + text;
            break;
        case Kind::Separator:
            rows << QStringLiteral("---");
            break;
        case Kind::Project:
            rows << QStringLiteral("P:") + text;
            break;
        case Kind::NoTask:
            rows << QStringLiteral("-:") + text;
            break;
        case Kind::Task:
            rows << QStringLiteral("T:") + text;
            break;
        case Kind::Empty:
            rows << QStringLiteral("E:") + text;
            break;
        }
    }
    return rows;
}

// The rectangle around `window` and the popup, from the screen, so the popup shows in the picture.
inline bool grabWithPopup(QWidget* window, QWidget* popup, const QString& name)
{
    QApplication::processEvents();
    QTest::qWait(150);
    QRect area = window->frameGeometry();
    if (popup && popup->isVisible())
        area = area.united(popup->frameGeometry());
    area = area.adjusted(-4, -4, 4, 4);
    const QPixmap shot = window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    return shot.save(screenshotPath(name));
}

} // namespace dorvik::test
