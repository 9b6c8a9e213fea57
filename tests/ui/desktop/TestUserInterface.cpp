// The user interface layer put together: the theme it shows first.

#include "host/HostBridge.h"
#include "lib/clock/Clock.h"
#include "ui/common/widgets/ThemePalette.h"
#include "ui/desktop/widgets/UserInterface.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace dorvik;

namespace {

// The portal's well-known bus name and object path; the fake must claim exactly these for the user
// interface to reach it instead of a real portal.
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// The desktop portal's Settings interface of a dark desktop that takes `delay` to answer.
class SlowDarkPortal final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Milliseconds between a call and its reply. At 100 the answer arrives only after the user
    // interface has been built and the window shown, which is the late-answer case under test.
    int delayMs = 100;

public Q_SLOTS:
    // Read wraps the value in one variant more than ReadOne does.
    QDBusVariant Read(const QString& nameSpace, const QString& key)
    {
        answerLater(nameSpace, key, QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(1u)))));
        // The returned value is never sent, because answerLater has already marked the reply as
        // delayed.
        return {};
    }
    QDBusVariant ReadOne(const QString& nameSpace, const QString& key)
    {
        answerLater(nameSpace, key, QVariant::fromValue(QDBusVariant(1u)));
        return {};
    }

private:
    // Marks the current call for a delayed reply, then sends either the value or a NotFound error
    // from a single-shot timer. Only the appearance namespace's color-scheme key gets a value.
    void answerLater(const QString& nameSpace, const QString& key, const QVariant& value)
    {
        // This must run inside the slot call; otherwise Qt sends the slot's empty return value as
        // the answer.
        setDelayedReply(true);
        // The incoming call is copied while the slot is still running, so the timer can reply to
        // it later.
        const QDBusMessage call = message();
        const QDBusMessage reply
            = nameSpace == QLatin1StringView("org.freedesktop.appearance") && key == QLatin1StringView("color-scheme")
            ? call.createReply(value)
            : call.createErrorReply(
                QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("no such key"));
        // The reply and the connection are captured by value. The timer is tied to this object, so
        // it cannot fire after the portal is gone.
        QTimer::singleShot(delayMs, this, [reply, bus = connection()] { bus.send(reply); });
    }
};

} // namespace

// Each test slot runs with its own fake portal and its own user interface, so nothing carries over
// between slots.
class TestUserInterface : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // No stored theme and a dark desktop whose portal answers late: the window is not shown light first.
    void firstFrameWaitsForTheDesktopScheme()
    {
        // A separate named session connection holds the fake portal. The user interface's calls
        // then travel over the bus as they would to a real portal.
        QDBusConnection portalBus
            = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal"));
        QVERIFY(portalBus.isConnected());
        SlowDarkPortal portal;
        QVERIFY(portalBus.registerObject(portalPath, &portal, QDBusConnection::ExportAllSlots));
        QVERIFY(portalBus.registerService(portalService));
        // The guard gives up the name and the object when the slot ends, even when a failed
        // QVERIFY returns early.
        const auto release = qScopeGuard([&] {
            portalBus.unregisterService(portalService);
            portalBus.unregisterObject(portalPath);
        });

        QTemporaryDir dir;
        HostBridge bridge;
        // The preferences file lies in an empty temporary directory, so no theme is stored and the
        // desktop scheme alone decides.
        UserInterface ui(bridge, Clock::system(),
            { dir.filePath(QStringLiteral("preferences.json")), QStringLiteral("http://127.0.0.1:9"), QString(), {} });
        // What main() does next: put the root into the window and show it.
        QWidget window;
        ui.root()->setParent(&window);
        QColor shownWith;
        // Records the window colour of the palette at the first Show event only; once seen is
        // valid, later events leave it alone. Returning false lets every event through unchanged.
        struct FirstShow : QObject {
            QColor* seen;
            explicit FirstShow(QColor* s)
                : seen(s)
            {
            }
            bool eventFilter(QObject* w, QEvent* e) override
            {
                if (e->type() == QEvent::Show && !seen->isValid())
                    *seen = static_cast<QWidget*>(w)->palette().color(QPalette::Window);
                return false;
            }
        } firstShow(&shownWith);
        window.installEventFilter(&firstShow);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The colour at first show must already be the dark palette's, so the window waited for
        // the late answer instead of showing light first.
        QCOMPARE(shownWith, ThemePalette::dark().window);
    }
};

// QTEST_MAIN creates a QApplication, which the widgets and the window need.
QTEST_MAIN(TestUserInterface)
#include "TestUserInterface.moc"
