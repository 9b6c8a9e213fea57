/*
 * Checks the shared widgets end to end: the window buttons and drag strip send their commands
 * through a HostApi to a HostBridge whose handlers only record names, the spinner ties its
 * animation to visibility, a ToastHost shows and announces a Toasts model, focus rings are checked
 * by screenshot in both themes, and the Cancel/Save row handles Tab and Enter. The bridgeOn
 * variable is set during static initialisation, before QTEST_MAIN builds the application.
 * initTestCase then needs a connected AT-SPI reader and active accessibility before any test runs.
 * init builds a fresh bridge and HostApi each time, so m_commands holds only the current test's
 * commands.
 */
#include "host/HostBridge.h"
#include "tests/support/AccessibilityEvents.h"
#include "tests/support/AppliedTheme.h"
#include "tests/support/AtSpiReader.h"
#include "tests/support/PictureChecks.h"
#include "ui/common/HostApi.h"
#include "ui/common/Toasts.h"
#include "ui/common/widgets/DialogFrame.h"
#include "ui/common/widgets/DragStrip.h"
#include "ui/common/widgets/GlyphButton.h"
#include "ui/common/widgets/Spinner.h"
#include "ui/common/widgets/ToastCard.h"
#include "ui/common/widgets/ToastHost.h"
#include "ui/common/widgets/WindowButtons.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace dorvik;
using namespace std::chrono_literals;

namespace {

// Accessibility events are sent while a reader may listen: the toolkit's bridge is on.
const bool bridgeOn = qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");

} // namespace

class TestCommonWidgets : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // qputenv reports whether the variable was set. Without it no accessibility events reach a
        // listener, so the run stops here.
        QVERIFY(bridgeOn);
        // Kept in m_reader so it stays connected for every test, not just this one.
        m_reader = std::make_unique<test::AtSpiReader>();
        QVERIFY(m_reader->isConnected());
        // Polls for up to 10 seconds until Qt's accessibility turns active; the alert checks in
        // the toast tests depend on it.
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 10'000);
    }

    void init()
    {
        m_bridge = std::make_unique<HostBridge>();
        m_commands.clear();
        // These are the three window commands the widgets send. Each handler appends the command
        // name and answers null, so a test can compare both which commands were sent and their
        // order.
        for (const char* name : { "plugin:window|minimize", "plugin:window|close", "plugin:window|start_dragging" }) {
            m_bridge->registerCommand(QString::fromLatin1(name), [this](const CommandArgs& args) {
                m_commands.append(args.command());
                return QJsonValue(QJsonValue::Null);
            });
        }
        // HostApi is built on the bridge by reference, so the bridge must exist first.
        m_host = std::make_unique<HostApi>(*m_bridge);
    }

    void windowButtonsInTheHeader()
    {
        QWidget window;
        window.resize(400, 200);
        // The strip's layout is horizontal, as the qobject_cast below relies on. The label, a
        // stretch and then the buttons push the buttons to the right edge.
        auto* strip = new DragStrip(*m_host, &window);
        auto* buttons = new WindowButtons(*m_host, strip);
        strip->layout()->addWidget(new QLabel(QStringLiteral("header"), strip));
        qobject_cast<QHBoxLayout*>(strip->layout())->addStretch(1);
        strip->layout()->addWidget(buttons);
        strip->resize(400, DragStrip::stripHeight);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        GlyphButton* minimize = buttons->minimizeButton();
        GlyphButton* close = buttons->closeButton();
        QCOMPARE(minimize->accessibleName(), QStringLiteral("Minimize"));
        QCOMPARE(close->accessibleName(), QStringLiteral("Close"));
        QCOMPARE(minimize->glyph(), GlyphButton::Glyph::Minus);
        QCOMPARE(close->glyph(), GlyphButton::Glyph::Cross);
        // Two 46-pixel buttons make the 92 by 44 block used in closeTurnsRedOnHover.
        QCOMPARE(minimize->size(), QSize(46, 44));
        QCOMPARE(close->size(), QSize(46, 44));
        // The close button's top-right corner maps to (400, 0), the window's own top-right corner
        // at width 400.
        QCOMPARE(close->mapTo(&window, QPoint(close->width(), 0)), QPoint(400, 0));

        QTest::mouseClick(minimize, Qt::LeftButton);
        QTest::mouseClick(close, Qt::LeftButton);
        // QTRY_COMPARE spins the event loop until the list matches, so the sends may finish after
        // the clicks return.
        QTRY_COMPARE(m_commands, (QStringList { "plugin:window|minimize", "plugin:window|close" }));

        // A press on the band itself moves the window; a press on a control in it does not.
        m_commands.clear();
        // Point (200, 20) lies in the stretch between label and buttons. The left press there
        // starts a drag; the right press two lines down must not, so only one start_dragging is
        // expected.
        QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(200, 20));
        QTest::mouseRelease(strip, Qt::LeftButton, {}, QPoint(200, 20));
        QTest::mousePress(strip, Qt::RightButton, {}, QPoint(200, 20));
        QTRY_COMPARE(m_commands, QStringList { "plugin:window|start_dragging" });
        // A click on a button inside the strip adds only its own command, not another drag.
        QTest::mouseClick(minimize, Qt::LeftButton);
        QTRY_COMPARE(m_commands, (QStringList { "plugin:window|start_dragging", "plugin:window|minimize" }));

        // Tab reaches both buttons, which then show a focus ring, and Space presses them; a click
        // leaves the focus where it was.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // This is the unfocused look, kept so the focus ring shows as a pixel difference below.
        const QImage plain = close->grab().toImage();
        // Up to three Tabs; while nothing has focus the key goes to the window itself.
        for (int i = 0; i < 3 && !close->hasFocus(); ++i)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Tab);
        QVERIFY(close->hasFocus());
        QVERIFY(close->grab().toImage() != plain);
        QTest::keyClick(close, Qt::Key_Tab);
        QVERIFY(minimize->hasFocus());
        m_commands.clear();
        // Space on the focused minimize button sends minimize. The mouse click on close then sends
        // close but must leave focus on minimize.
        QTest::keyClick(minimize, Qt::Key_Space);
        QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(minimize->hasFocus());
        QTRY_COMPARE(m_commands, (QStringList { "plugin:window|minimize", "plugin:window|close" }));
    }

    void closeTurnsRedOnHover()
    {
        WindowButtons buttons(*m_host);
        buttons.resize(92, 44);
        buttons.show();
        QVERIFY(QTest::qWaitForWindowExposed(&buttons));
        GlyphButton* close = buttons.closeButton();
        // Parks the cursor 40 pixels above and left of the widget, so the close button starts
        // unhovered.
        QCursor::setPos(buttons.mapToGlobal(QPoint(-40, -40)));
        QTRY_VERIFY(!close->underMouse());
        const QPoint corner(3, 3);
        // Corner pixel (3, 3) is the spot whose colour must change to the hover red.
        QVERIFY(close->grab().toImage().pixelColor(corner) != QColor(0xe81123));

        // (23, 22) is the centre of the 46 by 44 button, where the cross passes.
        QTest::mouseMove(close, QPoint(23, 22));
        QTRY_VERIFY(close->underMouse());
        const QImage hovered = close->grab().toImage();
        QCOMPARE(hovered.pixelColor(corner), QColor(0xe81123));
        // The cross runs through the centre, in white.
        QCOMPARE(hovered.pixelColor(23, 22), QColor(Qt::white));
    }

    void hostFailuresAreIgnored()
    {
        // In this bridge the close handler throws and minimize is not registered, so both clicks
        // fail on the host side.
        HostBridge failing;
        int attempts = 0;
        failing.registerCommand(QStringLiteral("plugin:window|close"), [&](const CommandArgs&) -> QJsonValue {
            ++attempts;
            throw CommandError { QStringLiteral("window is gone") };
        });
        HostApi host(failing); // minimize is not provided at all: "Command … not found"
        WindowButtons buttons(host);
        buttons.show();
        QTest::mouseClick(buttons.closeButton(), Qt::LeftButton);
        QTest::mouseClick(buttons.minimizeButton(), Qt::LeftButton);
        // Only the close handler counts attempts. A second close click reaching 2 shows that
        // neither failure stopped the buttons from working.
        QTRY_COMPARE(attempts, 1);
        QTest::mouseClick(buttons.closeButton(), Qt::LeftButton);
        QTRY_COMPARE(attempts, 2);
    }

    void spinnerAnimatesOnlyWhileVisible()
    {
        QWidget window;
        auto* spinner = new Spinner(&window);
        // isAnimating follows effective visibility: false before the parent is shown, though the
        // spinner itself was never hidden, and false again once the window hides.
        QVERIFY(!spinner->isAnimating());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(spinner->isAnimating());
        spinner->hide();
        QVERIFY(!spinner->isAnimating());
        spinner->show();
        QVERIFY(spinner->isAnimating());
        window.hide();
        QVERIFY(!spinner->isAnimating());
    }

    void toastHostShowsTheModel()
    {
        QWidget window;
        window.resize(400, 600);
        Toasts toasts(1h);
        ToastHost host(toasts, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // With the model empty the host stays hidden.
        QVERIFY(host.isHidden());

        int restarts = 0;
        int dismissed = 0;
        toasts.success(QStringLiteral("Time entry added"));
        toasts.error(QStringLiteral("Failed to start timer"), QStringLiteral("An unexpected server error occurred."));
        Toast ready { ToastKind::Info, QStringLiteral("Dorvik 0.1.6 is ready"),
            QStringLiteral("The update installs when the app restarts.") };
        ready.action = ToastAction { QStringLiteral("Restart now"), [&] { ++restarts; } };
        ready.sticky = true;
        const Toasts::Id readyId = toasts.show(std::move(ready));
        Toast hint { ToastKind::Plain, QStringLiteral("Dorvik lives in your tray") };
        hint.sticky = true;
        hint.onDismiss = [&] { ++dismissed; };
        const Toasts::Id hintId = toasts.show(std::move(hint));

        // Three at most, newest at the bottom, centred above the bottom edge.
        QList<ToastCard*> cards = host.cards();
        // Four toasts were added but only three cards show. Card 0 is the error toast, card 1 the
        // sticky update toast, and card 2 the newest hint; the success toast waits out of view.
        QCOMPARE(cards.size(), 3);
        QCOMPARE(cards.last()->id(), hintId);
        QCOMPARE(cards.at(1)->id(), readyId);
        QVERIFY(host.isVisible());
        const QRect last = cards.last()->geometry().translated(host.pos());
        // QRect's right() is inclusive, so the right margin is width - 1 - right. Equal margins
        // mean the card is centred: for a card of width W in 400 pixels, left is (400 - W) / 2.
        QCOMPARE(last.left(), window.width() - 1 - last.right());
        // bottom() is inclusive too, so the gap below the card is height - bottom - 1.
        QCOMPARE(window.height() - last.bottom() - 1, ToastHost::edgeGap);
        QCOMPARE(last.width(), ToastHost::maxWidth);
        // 600 / 3 = 200, so the host's top must lie below y = 200.
        QVERIFY(host.geometry().top() > window.height() / 3);

        // Texts, the action button, and a close button only where the toast stays until dismissed.
        ToastCard* readyCard = cards.at(1);
        QCOMPARE(readyCard->findChild<QLabel*>(QStringLiteral("toastTitle"))->text(),
            QStringLiteral("Dorvik 0.1.6 is ready"));
        QCOMPARE(readyCard->findChild<QLabel*>(QStringLiteral("toastDescription"))->text(),
            QStringLiteral("The update installs when the app restarts."));
        QVERIFY(readyCard->findChild<QWidget*>(QStringLiteral("toastClose")));
        // Card 0 is the error toast, which is neither sticky nor given an action, so it has
        // neither button.
        QVERIFY(!cards.at(0)->findChild<QWidget*>(QStringLiteral("toastClose")));
        QVERIFY(!cards.at(0)->findChild<QWidget*>(QStringLiteral("toastAction")));

        auto* action = readyCard->findChild<QPushButton*>(QStringLiteral("toastAction"));
        QCOMPARE(action->text(), QStringLiteral("Restart now"));
        // The action runs its callback once and removes the toast from the model, as find
        // returning null confirms.
        QTest::mouseClick(action, Qt::LeftButton);
        QCOMPARE(restarts, 1);
        QCOMPARE(toasts.find(readyId), nullptr);
        // Removing one card frees a place, so the waiting success toast is shown again as the
        // first card.
        QTRY_COMPARE(host.cards().size(), 3); // the oldest comes back into view
        QCOMPARE(host.cards().first()->findChild<QLabel*>(QStringLiteral("toastTitle"))->text(),
            QStringLiteral("Time entry added"));

        // The last card is the hint. Its close button runs onDismiss and removes it, leaving two
        // cards.
        QTest::mouseClick(host.cards().last()->findChild<GlyphButton*>(QStringLiteral("toastClose")), Qt::LeftButton);
        QCOMPARE(dismissed, 1);
        QTRY_COMPARE(host.cards().size(), 2);

        toasts.clear();
        // Once the model is empty the host hides itself again.
        QTRY_VERIFY(host.isHidden());
    }

    // A screen reader hears each toast once, as it comes into view, as a message box is heard; the
    // buttons of a toast that stays are reached with Tab and pressed with Space.
    void toastsAreAnnouncedAndReachedByKeyboard()
    {
        QWidget window;
        window.resize(400, 600);
        auto* field = new QLineEdit(&window);
        Toasts toasts(1h);
        ToastHost host(toasts, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        // The recorder starts after the window is shown, so only toast events are counted.
        test::AccessibilityEvents events;

        toasts.error(QStringLiteral("Failed to stop timer"), QStringLiteral("An unexpected server error occurred."));
        // One Alert for the single toast, sent from its card with the Notification role and the
        // toast's title and description.
        QList<test::AccessibilityEvents::Event> alerts = events.of(QAccessible::Alert);
        QCOMPARE(alerts.size(), 1);
        QCOMPARE(alerts[0].object.data(), host.cards().last());
        QCOMPARE(alerts[0].role, QAccessible::Notification);
        QCOMPARE(alerts[0].name, QStringLiteral("Failed to stop timer"));
        QCOMPARE(alerts[0].description, QStringLiteral("An unexpected server error occurred."));

        int acknowledged = 0;
        int closed = 0;
        Toast hint { ToastKind::Plain, QStringLiteral("Dorvik lives in your tray") };
        hint.sticky = true;
        hint.action = ToastAction { QStringLiteral("Got it"), [&] { ++acknowledged; } };
        hint.onDismiss = [&] { ++closed; };
        // The same hint shown twice gives two separate toasts. With the success toast that makes
        // four, so the error card leaves view and four alerts have been sent: error, hint, hint,
        // success.
        toasts.show(hint);
        toasts.show(hint);
        toasts.success(QStringLiteral("Entry deleted"));
        // Three in view: the first toast waits and is heard again when it comes back.
        alerts = events.of(QAccessible::Alert);
        QCOMPARE(alerts.size(), 4);
        QCOMPARE(alerts.last().name, QStringLiteral("Entry deleted"));

        // From the field, Tab reaches the first sticky toast's action, then its close button.
        QTest::keyClick(field, Qt::Key_Tab);
        // Tab from the field lands on the first sticky toast's action, ahead of its close button.
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("toastAction"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(acknowledged, 1);
        // Acknowledging removes that hint. The error toast returns to view and is announced again,
        // which is the fifth alert.
        QTRY_COMPARE(host.cards().size(), 3);
        QCOMPARE(events.of(QAccessible::Alert).size(), 5);
        QCOMPARE(events.of(QAccessible::Alert).last().name, QStringLiteral("Failed to stop timer"));

        field->setFocus();
        // Two Tabs from the field: first the remaining hint's action, then its close button.
        QTest::keyClick(field, Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("toastClose"));
        QCOMPARE(QApplication::focusWidget()->accessibleName(), QStringLiteral("Close"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(closed, 1);
        // Closing the hint leaves the error and success cards. Nothing returns to view, so the
        // alert count stays at 5.
        QTRY_COMPARE(host.cards().size(), 2);
        QCOMPARE(events.of(QAccessible::Alert).size(), 5);
    }

    // The focus rings Tab brings to the window buttons and a toast's close button, in both themes.
    void focusRingsInBothThemes()
    {
        for (const bool dark : { false, true }) {
            // Each pass applies one theme for the lifetime of its iteration.
            test::Theme theme(dark);
            const QString suffix = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
            QWidget window;
            window.setObjectName(QStringLiteral("appRoot"));
            // Lets a plain QWidget paint a background from the style sheet, so the screenshot
            // shows the themed window.
            window.setAttribute(Qt::WA_StyledBackground);
            window.resize(400, 240);
            auto* strip = new DragStrip(*m_host, &window);
            qobject_cast<QHBoxLayout*>(strip->layout())->addStretch(1);
            auto* buttons = new WindowButtons(*m_host, strip);
            strip->layout()->addWidget(buttons);
            strip->resize(400, DragStrip::stripHeight);
            Toasts toasts(1h);
            ToastHost host(toasts, &window);
            Toast hint { ToastKind::Plain, QStringLiteral("Dorvik lives in your tray") };
            hint.sticky = true;
            hint.action = ToastAction { QStringLiteral("Got it"), [] {} };
            // A sticky toast with an action adds two more stops to the Tab chain, hence four tries
            // below instead of three.
            toasts.show(hint);
            window.show();
            QVERIFY(QTest::qWaitForWindowActive(&window));
            for (int i = 0; i < 4 && !buttons->closeButton()->hasFocus(); ++i)
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Tab);
            QVERIFY(buttons->closeButton()->hasFocus());
            // shootAndCheck returns a description of what failed in the picture, or an empty
            // string. The name carries the theme suffix, so each theme has its own shot.
            QString problems = test::shootAndCheck(&window, QStringLiteral("focus-window-close") + suffix, dark);
            QVERIFY2(problems.isEmpty(), qPrintable(problems));
            QWidget* toastClose = host.cards().first()->findChild<QWidget*>(QStringLiteral("toastClose"));
            // Tabbing goes on from the window's close button until the toast's close button has
            // focus.
            for (int i = 0; i < 4 && !toastClose->hasFocus(); ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QVERIFY(toastClose->hasFocus());
            problems = test::shootAndCheck(&window, QStringLiteral("focus-toast-close") + suffix, dark);
            QVERIFY2(problems.isEmpty(), qPrintable(problems));
        }
    }

    // The Cancel/Save row the dialogs share: its names, and what Enter does where the dialogs differ.
    void cancelSaveRowKeys_data()
    {
        QTest::addColumn<bool>("saveIsDefault");
        QTest::addColumn<bool>("enterOnCancelCancels");
        QTest::addColumn<bool>("onCancel");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Enter in a field saves") << true << false << false << "saved";
        // With no default button and focus in the field, Enter neither saves nor rejects, so
        // outcome stays empty.
        QTest::newRow("no default button: Enter in a field does nothing") << false << false << false << "";
        // With enterOnCancelCancels set, Enter on a focused Cancel rejects the dialog even though
        // Save is the default.
        QTest::newRow("Enter on a focused Cancel cancels") << true << true << true << "rejected";
    }

    void cancelSaveRowKeys()
    {
        QFETCH(bool, saveIsDefault);
        QFETCH(bool, enterOnCancelCancels);
        QFETCH(bool, onCancel);
        QFETCH(QString, expected);
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* field = new QLineEdit(&dialog);
        layout->addWidget(field);
        auto* reset = new QPushButton(QStringLiteral("Reset to default"), &dialog);
        // cancelName becomes the Cancel button's object name, as the first comparison below
        // checks.
        const CancelSaveOptions options {
            .cancelName = "rowCancel", .saveIsDefault = saveIsDefault, .enterOnCancelCancels = enterOnCancelCancels
        };
        // Adds the row to the layout behind the reset button and returns its cancel and save
        // buttons.
        const CancelSaveRow row = cancelSaveRow(&dialog, layout, reset, options);
        QString outcome;
        connect(row.save, &QPushButton::clicked, &dialog, [&outcome] { outcome = QStringLiteral("saved"); });
        // outcome records whichever of the two fires. It stays empty when neither does.
        connect(&dialog, &QDialog::rejected, &dialog, [&outcome] { outcome = QStringLiteral("rejected"); });

        QCOMPARE(row.cancel->objectName(), QStringLiteral("rowCancel"));
        QCOMPARE(row.save->objectName(), QStringLiteral("save"));
        QCOMPARE(row.cancel->accessibleName(), QStringLiteral("Cancel"));
        QCOMPARE(row.save->accessibleName(), QStringLiteral("Save"));
        // Tab walks the row left to right after the field.
        QCOMPARE(field->nextInFocusChain(), reset);
        QCOMPARE(reset->nextInFocusChain(), row.cancel);
        QCOMPARE(row.cancel->nextInFocusChain(), row.save);

        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // The cast gives both branches of the conditional one pointer type, since they point to
        // different button and field classes.
        QWidget* target = onCancel ? static_cast<QWidget*>(row.cancel) : field;
        target->setFocus();
        // Focus arrives through the event loop, so this polls rather than checking once.
        QTRY_VERIFY(target->hasFocus());
        QTest::keyClick(target, Qt::Key_Return);
        QCOMPARE(outcome, expected);
    }

private:
    // Lives for the whole run, created in initTestCase.
    std::unique_ptr<test::AtSpiReader> m_reader;
    std::unique_ptr<HostBridge> m_bridge;
    std::unique_ptr<HostApi> m_host;
    // Filled by the handlers registered in init and cleared before each test.
    QStringList m_commands;
};

QTEST_MAIN(TestCommonWidgets)
#include "TestCommonWidgets.moc"
