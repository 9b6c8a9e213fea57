/*
 * Exercises the toast queue. Each kind has its own helper, and an action runs once and closes its
 * toast without calling the dismiss callback. Dismissal runs that callback once. Toasts expire
 * after the queue's default or their own duration unless they are sticky, paused or waiting out of
 * view. At most three are visible, the newest three in the order they were shown, and a toast
 * pushed out of view does not expire until it is shown again. Callbacks may post new toasts from
 * inside trigger.
 */
#include "ui/common/Toasts.h"

#include <QSignalSpy>
#include <QTest>

using namespace dorvik;
using namespace std::chrono_literals;

class TestToasts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void kindsAndTexts()
    {
        Toasts toasts;
        const Toasts::Id plain = toasts.plain(QStringLiteral("Dorvik lives in your tray"), QStringLiteral("Closing…"));
        const Toasts::Id info = toasts.info(QStringLiteral("A timer is already running"));
        const Toasts::Id success = toasts.success(QStringLiteral("Time entry added"));
        QCOMPARE(toasts.find(plain)->kind, ToastKind::Plain);
        QCOMPARE(toasts.find(plain)->description, QStringLiteral("Closing…"));
        QCOMPARE(toasts.find(info)->kind, ToastKind::Info);
        QCOMPARE(toasts.find(success)->kind, ToastKind::Success);
        QCOMPARE(toasts.find(success)->title, QStringLiteral("Time entry added"));
        // Three toasts, all visible, in the order they were shown.
        QCOMPARE(toasts.visibleIds(), (QList<Toasts::Id> { plain, info, success }));
        const Toasts::Id error = toasts.error(QStringLiteral("Failed to start timer"));
        QCOMPARE(toasts.find(error)->kind, ToastKind::Error);
    }

    void actionRunsOnceAndCloses()
    {
        Toasts toasts;
        int triggered = 0;
        int dismissed = 0;
        Toast t { ToastKind::Info, QStringLiteral("Dorvik 0.1.6 is ready") };
        t.action = ToastAction { QStringLiteral("Restart now"), [&] { ++triggered; } };
        t.sticky = true;
        t.onDismiss = [&] { ++dismissed; };
        const Toasts::Id id = toasts.show(std::move(t));
        QSignalSpy visible(&toasts, &Toasts::visibleChanged);

        // The second trigger finds no toast and does nothing.
        toasts.trigger(id);
        toasts.trigger(id);
        toasts.dismiss(id);
        QCOMPARE(triggered, 1);
        // Triggering the action closes the toast without running onDismiss, so the later dismiss
        // of the vanished id adds nothing.
        QCOMPARE(dismissed, 0);
        QCOMPARE(toasts.find(id), nullptr);
        // One visibility change, from the first trigger.
        QCOMPARE(visible.count(), 1);
    }

    void dismissRunsOnDismiss()
    {
        Toasts toasts;
        int dismissed = 0;
        Toast t { ToastKind::Plain, QStringLiteral("Dorvik lives in your tray") };
        t.sticky = true;
        t.onDismiss = [&] { ++dismissed; };
        const Toasts::Id id = toasts.show(std::move(t));
        toasts.dismiss(id);
        // A second dismiss of the same id is a no-op.
        toasts.dismiss(id);
        QCOMPARE(dismissed, 1);
        QCOMPARE(toasts.count(), 0);
    }

    void stickyStaysOthersExpire()
    {
        // A 30 ms default lifetime for toasts that set neither sticky nor their own duration.
        Toasts toasts(30ms);
        Toast sticky { ToastKind::Plain, QStringLiteral("stays") };
        sticky.sticky = true;
        const Toasts::Id stays = toasts.show(std::move(sticky));
        Toast longer { ToastKind::Success, QStringLiteral("own duration") };
        // An hour of its own overrides the 30 ms default.
        longer.duration = 1h;
        const Toasts::Id own = toasts.show(std::move(longer));
        const Toasts::Id expires = toasts.error(QStringLiteral("default duration"));

        // Polled until the toast with the default duration is gone, while the other two stay.
        QTRY_COMPARE(toasts.find(expires), nullptr);
        QVERIFY(toasts.find(stays));
        QVERIFY(toasts.find(own));
        QCOMPARE(toasts.visibleIds(), (QList<Toasts::Id> { stays, own }));
    }

    void atMostThreeVisibleAndWaitingOnesDoNotExpire()
    {
        Toasts toasts(60ms);
        const Toasts::Id first = toasts.info(QStringLiteral("first"));
        QList<Toasts::Id> sticky;
        // Three sticky toasts after the first push it out of the three visible places.
        for (int i = 0; i < 3; ++i) {
            Toast t { ToastKind::Plain, QStringLiteral("sticky %1").arg(i) };
            t.sticky = true;
            sticky.append(toasts.show(std::move(t)));
        }
        QCOMPARE(toasts.visibleIds(), sticky);

        // Hidden behind newer toasts, the first one waits instead of expiring unseen.
        QTest::qWait(200);
        QVERIFY(toasts.find(first));

        toasts.dismiss(sticky.last());
        // Dismissing one brings the waiting first toast back into view, ahead of the newer ones.
        QCOMPARE(toasts.visibleIds(), (QList<Toasts::Id> { first, sticky.at(0), sticky.at(1) }));
        // Once visible again, it expires on its 60 ms lifetime.
        QTRY_COMPARE(toasts.find(first), nullptr);
        QCOMPARE(toasts.visibleIds(), (QList<Toasts::Id> { sticky.at(0), sticky.at(1) }));
    }

    void pausedToastDoesNotExpire()
    {
        Toasts toasts(60ms);
        const Toasts::Id id = toasts.success(QStringLiteral("Entry updated"));
        // Paused through a wait of more than three lifetimes, the toast stays; once unpaused, it
        // expires.
        toasts.setPaused(id, true);
        QTest::qWait(200);
        QVERIFY(toasts.find(id));
        toasts.setPaused(id, false);
        QTRY_COMPARE(toasts.find(id), nullptr);
    }

    void callbackMayPostAnotherToast()
    {
        Toasts toasts;
        Toast t { ToastKind::Plain, QStringLiteral("first") };
        t.action = ToastAction { QStringLiteral("Next"), [&] { toasts.info(QStringLiteral("second")); } };
        const Toasts::Id id = toasts.show(std::move(t));
        toasts.trigger(id);
        // The first toast has closed, and the toast posted by its action is the only one left.
        QCOMPARE(toasts.count(), 1);
        QCOMPARE(toasts.find(toasts.visibleIds().first())->title, QStringLiteral("second"));
    }
};

QTEST_GUILESS_MAIN(TestToasts)
#include "TestToasts.moc"
