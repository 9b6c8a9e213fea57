/*
 * Tests the desktop window's root widget: it opens on a loading screen, builds and drops screens
 * from factories as the session status changes, keeps toasts above whatever screen is shown, and
 * writes light and dark screenshots plus logo renders. Qt Test runs init before every test
 * function, so each test gets a fresh preference file in its own temporary directory, a new bridge
 * and new toasts. ScreenCounter's factories count screens made and screens still alive through the
 * destroyed signal, so a test can see when AppRoot throws a screen away.
 */
#include "host/HostBridge.h"
#include "tests/support/PictureChecks.h"
#include "tests/support/TestSupport.h"
#include "ui/common/ManualColorScheme.h"
#include "ui/common/PreferenceStore.h"
#include "ui/common/ThemePreference.h"
#include "ui/common/Toasts.h"
#include "ui/common/widgets/DragStrip.h"
#include "ui/common/widgets/GlyphButton.h"
#include "ui/common/widgets/LoadingScreen.h"
#include "ui/common/widgets/Spinner.h"
#include "ui/common/widgets/ThemeController.h"
#include "ui/common/widgets/ToastCard.h"
#include "ui/common/widgets/ToastHost.h"
#include "ui/common/widgets/WindowButtons.h"
#include "ui/desktop/widgets/AppRoot.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace dorvik;
using namespace std::chrono_literals;
using Status = AppRoot::SessionStatus;

namespace {

// Counts the screens alive, so a test sees each made and destroyed.
struct ScreenCounter {
    // made counts factory calls; alive drops only when a screen's content emits destroyed, and the
    // tests poll it with QTRY_COMPARE, so a dropped screen may be destroyed after setStatus has
    // returned.
    int made = 0;
    int alive = 0;

    // The returned callable captures this, so the counter must outlive every call AppRoot makes to
    // it; with withTools the screen also carries a 32×32 tool button named themeButton as header
    // tools, which the tests look for in the header.
    AppRoot::ScreenFactory factory(const QString& name, bool withTools = false)
    {
        return [this, name, withTools] {
            ++made;
            ++alive;
            AppScreen screen;
            screen.content = std::make_unique<QLabel>(name);
            screen.content->setObjectName(name);
            // Counting is tied to the content widget, so alive falls however AppRoot gets rid of
            // the screen.
            QObject::connect(screen.content.get(), &QObject::destroyed, [this] { --alive; });
            if (withTools) {
                auto tools = std::make_unique<QToolButton>();
                tools->setObjectName(QStringLiteral("themeButton"));
                tools->setFixedSize(32, 32);
                screen.headerTools = std::move(tools);
            }
            return screen;
        };
    }
};

} // namespace

class TestAppRoot : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // The directory is made before the store because the store's file lies inside it, which
        // keeps one test's preferences out of the next.
        m_dir = std::make_unique<QTemporaryDir>();
        m_store = std::make_unique<PreferenceStore>(m_dir->filePath(QStringLiteral("preferences.json")));
        m_bridge = std::make_unique<HostBridge>();
        m_toasts = std::make_unique<Toasts>(1h);
    }

    void startsWithTheLoadingScreen()
    {
        AppRoot root(*m_bridge, *m_store, *m_toasts);
        root.resize(400, 600);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));

        QCOMPARE(root.status(), Status::Loading);
        auto* loading = qobject_cast<LoadingScreen*>(root.currentScreen());
        QVERIFY(loading);
        QVERIFY(loading->spinner()->isAnimating());
        // The spinner sits at the centre of the window.
        QCOMPARE(loading->spinner()->mapTo(&root, loading->spinner()->rect().center()), QPoint(199, 299));

        QCOMPARE(root.header()->geometry(), QRect(0, 0, 400, 44));
        GlyphButton* close = root.windowButtons()->closeButton();
        GlyphButton* minimize = root.windowButtons()->minimizeButton();
        // Each window button is 46 wide and the full 44 header height: close ends at the right
        // edge, 400 − 46 = 354, and minimize sits left of it, 354 − 46 = 308.
        QCOMPARE(close->geometry().translated(close->parentWidget()->mapTo(&root, QPoint())), QRect(354, 0, 46, 44));
        QCOMPARE(
            minimize->geometry().translated(minimize->parentWidget()->mapTo(&root, QPoint())), QRect(308, 0, 46, 44));
    }

    void screensLiveAsLongAsTheirStatus()
    {
        AppRoot root(*m_bridge, *m_store, *m_toasts);
        root.resize(400, 600);
        root.show();
        ScreenCounter signedOut;
        ScreenCounter signedIn;
        root.setSignedOutScreen(signedOut.factory(QStringLiteral("signIn")));
        root.setSignedInScreen(signedIn.factory(QStringLiteral("main"), true));
        QCOMPARE(signedOut.made + signedIn.made, 0); // nothing before its status

        // No factory runs until its status is first set, which the check of made above relies on.
        root.setStatus(Status::LoggedOut);
        QCOMPARE(root.currentScreen()->objectName(), QStringLiteral("signIn"));
        QCOMPARE(signedOut.alive, 1);

        root.setStatus(Status::LoggedIn);
        QCOMPARE(root.currentScreen()->objectName(), QStringLiteral("main"));
        QTRY_COMPARE(signedOut.alive, 0);
        auto* tools = root.header()->findChild<QToolButton*>(QStringLiteral("themeButton"));
        QVERIFY(tools);
        QVERIFY(tools->isVisible());
        // Elsewhere than on Windows the header's controls sit at the right, just before the window buttons.
        QTRY_COMPARE(tools->geometry().right() + 1, root.windowButtons()->geometry().left());

        // Sign-out: the signed-in screen and its header controls go; the next sign-in starts afresh.
        root.setStatus(Status::LoggedOut);
        QTRY_COMPARE(signedIn.alive, 0);
        QTRY_VERIFY(!root.header()->findChild<QToolButton*>(QStringLiteral("themeButton")));
        root.setStatus(Status::LoggedIn);
        // Each status change builds a fresh screen: LoggedOut, LoggedIn, LoggedOut, LoggedIn gives
        // two of each, with none reused.
        QCOMPARE(signedIn.made, 2);
        QCOMPARE(signedOut.made, 2);
        QTRY_COMPARE(signedOut.alive, 0);
        QCOMPARE(signedIn.alive, 1);

        // Installing a factory for the current status replaces the screen.
        root.setSignedInScreen(signedIn.factory(QStringLiteral("main2")));
        QCOMPARE(root.currentScreen()->objectName(), QStringLiteral("main2"));
        QTRY_COMPARE(signedIn.alive, 1);
    }

    void withoutFactoryTheLoadingScreenStays()
    {
        AppRoot root(*m_bridge, *m_store, *m_toasts);
        // Setting a status with no factory installed leaves the loading screen in place, even for
        // a root that was never shown.
        root.setStatus(Status::LoggedIn);
        QVERIFY(qobject_cast<LoadingScreen*>(root.currentScreen()));
    }

    void toastsOverlayTheScreen()
    {
        AppRoot root(*m_bridge, *m_store, *m_toasts);
        ScreenCounter counter;
        root.setSignedOutScreen(counter.factory(QStringLiteral("signIn")));
        root.resize(400, 600);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        m_toasts->error(QStringLiteral("Sign-in failed. Check your details."));
        // The toast is raised before the signed-out screen exists, to show that a screen built
        // afterwards is still stacked below the toast host.
        root.setStatus(Status::LoggedOut); // a screen made later still lies under the toasts

        ToastCard* card = root.toastHost()->cards().value(0);
        QVERIFY(card);
        const QPoint centre = card->mapTo(&root, card->rect().center());
        // Hit-testing the card's centre must land on the card or one of its children inside the
        // root window, so no screen widget covers it.
        QCOMPARE(root.childAt(centre)->window(), &root);
        QVERIFY(card->isAncestorOf(root.childAt(centre)) || root.childAt(centre) == card);
        // x = 199 is the window's centre column, as for the spinner; y > 500 puts the card in the
        // bottom sixth of the 600-high window.
        QCOMPARE(centre.x(), 199);
        QVERIFY(centre.y() > 500);
    }

    void screenshots_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
    }

    void screenshots()
    {
        QFETCH(QString, theme);
        // The fake system scheme decides the theme, because the fresh preference store has no
        // saved choice; the controller's isDark is checked first so the screenshots really show
        // that theme.
        ManualColorScheme system(theme == QLatin1StringView("dark"));
        ThemePreference preference(*m_store, system);
        ThemeController controller(preference);
        QCOMPARE(controller.isDark(), theme == QLatin1StringView("dark"));

        AppRoot root(*m_bridge, *m_store, *m_toasts);
        root.resize(400, 600);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        const bool dark = theme == QLatin1StringView("dark");
        // shootAndCheck returns an empty string when the picture passes, otherwise a message that
        // QVERIFY2 prints.
        const QString loading = test::shootAndCheck(&root, QStringLiteral("loading-") + theme, dark);
        QVERIFY2(loading.isEmpty(), qPrintable(loading));

        m_toasts->plain(QStringLiteral("Dorvik lives in your tray"));
        m_toasts->info(QStringLiteral("Timer was stopped on another device"));
        m_toasts->success(QStringLiteral("Time entry added"));
        QTRY_COMPARE(root.toastHost()->cards().size(), 3);
        const QString toasts = test::shootAndCheck(&root, QStringLiteral("toasts-") + theme, dark);
        QVERIFY2(toasts.isEmpty(), qPrintable(toasts));

        m_toasts->clear();
        m_toasts->error(
            QStringLiteral("Failed to start timer"), QStringLiteral("An unexpected server error occurred."));
        Toast ready { ToastKind::Info, QStringLiteral("Dorvik 0.1.6 is ready"),
            QStringLiteral("The update installs when the app restarts.") };
        ready.action = ToastAction { QStringLiteral("Restart now"), [] {} };
        ready.sticky = true;
        m_toasts->show(std::move(ready));
        Toast hint { ToastKind::Plain, QStringLiteral("Dorvik lives in your tray"),
            QStringLiteral("Closing this window keeps the timer running in the background — press Ctrl+Shift+Space "
                           "to summon Dorvik from inside any app.") };
        hint.action = ToastAction { QStringLiteral("Got it"), [] {} };
        hint.sticky = true;
        m_toasts->show(std::move(hint));
        // After clear, the one error and the two sticky toasts with actions make three cards.
        QTRY_COMPARE(root.toastHost()->cards().size(), 3);
        const QString actions = test::shootAndCheck(&root, QStringLiteral("toasts-action-") + theme, dark);
        QVERIFY2(actions.isEmpty(), qPrintable(actions));

        // Every toast fits its card: no text is cut off.
        for (ToastCard* card : root.toastHost()->cards()) {
            // A label shorter than its heightForWidth at its current width would be cutting off
            // wrapped text; the label's text names the failing one.
            for (QLabel* label : card->findChildren<QLabel*>())
                QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(label->text()));
            for (QPushButton* button : card->findChildren<QPushButton*>())
                QVERIFY(button->width() >= button->sizeHint().width());
        }
        m_toasts->clear();
    }

    void logosRender_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::newRow("light") << QStringLiteral("on-light");
        QTest::newRow("dark") << QStringLiteral("on-dark");
    }

    void logosRender()
    {
        QFETCH(QString, variant);
        QSvgRenderer logo(QStringLiteral(":/dorvik/logos/app-logo-%1.svg").arg(variant));
        QVERIFY(logo.isValid());
        // The logo is scaled to fit 10 000×72 with its aspect kept, so the 72 height is the limit;
        // the image adds a 24-pixel margin on each side, hence +48.
        const QSize size = logo.defaultSize().scaled(QSize(10'000, 72), Qt::KeepAspectRatio);
        QImage image(size + QSize(48, 48), QImage::Format_ARGB32_Premultiplied);
        // Each variant is drawn on the background it is meant for: a dark one for on-dark, a light
        // one for on-light.
        image.fill(variant == QLatin1StringView("on-dark") ? QColor(0x121417) : QColor(0xf7f8fa));
        QPainter painter(&image);
        logo.render(&painter, QRectF(QPointF(24, 24), size));
        painter.end();
        save(QPixmap::fromImage(image), QStringLiteral("logo-") + variant);
    }

private:
    static void save(const QPixmap& pixmap, const QString& name)
    {
        // On failure the message shows the path that could not be written.
        const QString path = test::screenshotPath(name);
        QVERIFY2(pixmap.save(path), qPrintable(path));
    }

    // Members are destroyed in reverse order, so toasts, bridge and store go before the temporary
    // directory and its preference file are removed.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PreferenceStore> m_store;
    std::unique_ptr<HostBridge> m_bridge;
    std::unique_ptr<Toasts> m_toasts;
};

QTEST_MAIN(TestAppRoot)
#include "TestAppRoot.moc"
