// The Global shortcut dialog driven by real key events on its capture area: what gets recorded and
// what is ignored, Escape in every form, what Save, Reset to default and Cancel store and announce,
// the keyboard's way to the buttons, and screenshots in both themes.

#include "tests/support/AppliedTheme.h"
#include "tests/support/PictureChecks.h"
#include "tests/support/TestSupport.h"
#include "ui/common/PreferenceKeys.h"
#include "ui/common/PreferenceStore.h"
#include "ui/desktop/widgets/GlobalShortcutDialog.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace dorvik;

namespace {

struct Press {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};
using Presses = QList<Press>;

const QString defaultAccelerator = QStringLiteral("CmdOrCtrl+Shift+Space");

// A dialog over its own preference store, open and active with the capture area focused.
struct Fixture {
    explicit Fixture(const QString& stored = {})
        : preferences(dir.filePath(QStringLiteral("prefs.json")))
    {
        if (!stored.isEmpty())
            preferences.set(prefs::globalHotkey, stored);
        dialog = std::make_unique<GlobalShortcutDialog>(preferences);
        announced = std::make_unique<QSignalSpy>(&preferences, &PreferenceStore::announced);
        changed = std::make_unique<QSignalSpy>(dialog.get(), &GlobalShortcutDialog::changed);
        dialog->open();
    }

    [[nodiscard]] bool ready() const { return QTest::qWaitForWindowActive(dialog.get()) && capture()->hasFocus(); }
    [[nodiscard]] QWidget* capture() const { return dialog->captureArea(); }
    [[nodiscard]] QPushButton* button(const char* name) const
    {
        return dialog->findChild<QPushButton*>(QLatin1StringView(name));
    }
    [[nodiscard]] QStringList announcements() const
    {
        QStringList events;
        for (const QList<QVariant>& call : *announced)
            events.append(call.at(0).toString());
        return events;
    }

    QTemporaryDir dir;
    PreferenceStore preferences;
    std::unique_ptr<GlobalShortcutDialog> dialog;
    std::unique_ptr<QSignalSpy> announced;
    std::unique_ptr<QSignalSpy> changed;
};

} // namespace

Q_DECLARE_METATYPE(Presses)

class TestGlobalShortcutDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void opensOnTheStoredCombination_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("nothing stored: the default") << QString() << QStringLiteral("Ctrl+Shift+Space");
        QTest::newRow("a recorded one") << QStringLiteral("Ctrl+Alt+K") << QStringLiteral("Ctrl+Alt+K");
    }
    void opensOnTheStoredCombination()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        Fixture f(stored);
        QVERIFY(f.ready());
        QCOMPARE(f.dialog->candidate(), stored.isEmpty() ? defaultAccelerator : stored);
        QCOMPARE(f.capture()->accessibleName(), QStringLiteral("Shortcut"));
        QCOMPARE(f.capture()->accessibleDescription(), shown);
    }

    void recordsFromKeyPresses_data()
    {
        QTest::addColumn<Presses>("presses");
        QTest::addColumn<QString>("candidate");
        const auto none = Qt::NoModifier;
        const auto shift = Qt::ShiftModifier;
        const auto ctrl = Qt::ControlModifier;
        const auto ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
        QTest::newRow("Shift alone, then Shift+K")
            << Presses { { Qt::Key_Shift, shift }, { Qt::Key_K, shift } } << QStringLiteral("Shift+K");
        QTest::newRow("a plain letter records nothing") << Presses { { Qt::Key_K, none } } << defaultAccelerator;
        QTest::newRow("a plain letter after a combination keeps it")
            << Presses { { Qt::Key_K, ctrl }, { Qt::Key_J, none } } << QStringLiteral("Ctrl+K");
        QTest::newRow("Ctrl+Shift+Delete")
            << Presses { { Qt::Key_Delete, ctrlShift } } << QStringLiteral("Ctrl+Shift+Delete");
        QTest::newRow("Ctrl+Shift+F13") << Presses { { Qt::Key_F13, ctrlShift } } << QStringLiteral("Ctrl+Shift+F13");
        QTest::newRow("every modifier in order")
            << Presses { { Qt::Key_7, Qt::MetaModifier | Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier } }
            << QStringLiteral("Cmd+Ctrl+Alt+Shift+7");
        QTest::newRow("Shift+1 producing an exclamation mark")
            << Presses { { Qt::Key_Exclam, shift } } << defaultAccelerator;
        QTest::newRow("Ctrl+comma") << Presses { { Qt::Key_Comma, ctrl } } << defaultAccelerator;
        QTest::newRow("an accented letter") << Presses { { Qt::Key_Eacute, ctrl } } << defaultAccelerator;
        QTest::newRow("Ctrl+Tab") << Presses { { Qt::Key_Tab, ctrl } } << QStringLiteral("Ctrl+Tab");
        QTest::newRow("Shift+Tab") << Presses { { Qt::Key_Backtab, shift } } << QStringLiteral("Shift+Tab");
        QTest::newRow("a plain Tab records nothing") << Presses { { Qt::Key_Tab, none } } << defaultAccelerator;
    }
    void recordsFromKeyPresses()
    {
        QFETCH(Presses, presses);
        QFETCH(QString, candidate);
        Fixture f;
        QVERIFY(f.ready());
        for (const Press& press : presses)
            QTest::keyClick(f.capture(), press.key, press.modifiers);
        QCOMPARE(f.dialog->candidate(), candidate);
        QCOMPARE(f.capture()->accessibleDescription(),
            candidate.replace(QStringLiteral("CmdOrCtrl"), QStringLiteral("Ctrl")));
        // Every press was swallowed: the focus stayed, the dialog is open, nothing is stored yet.
        QVERIFY(f.dialog->isVisible());
        QVERIFY(f.capture()->hasFocus());
        QVERIFY(!f.preferences.contains(prefs::globalHotkey));
        QCOMPARE(f.announced->count(), 0);
    }

    void escapeClosesWithoutChange_data()
    {
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("fromSaveButton");
        QTest::newRow("Escape") << Qt::KeyboardModifiers(Qt::NoModifier) << false;
        QTest::newRow("Ctrl+Escape") << Qt::KeyboardModifiers(Qt::ControlModifier) << false;
        QTest::newRow("Ctrl+Shift+Escape") << (Qt::ControlModifier | Qt::ShiftModifier) << false;
        QTest::newRow("Ctrl+Escape on the Save button") << Qt::KeyboardModifiers(Qt::ControlModifier) << true;
    }
    void escapeClosesWithoutChange()
    {
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, fromSaveButton);
        Fixture f(QStringLiteral("Ctrl+Alt+K"));
        QVERIFY(f.ready());
        QTest::keyClick(f.capture(), Qt::Key_J, Qt::ControlModifier);
        QCOMPARE(f.dialog->candidate(), QStringLiteral("Ctrl+J"));
        if (fromSaveButton)
            f.button("save")->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape, modifiers);
        QVERIFY(!f.dialog->isVisible());
        QCOMPARE(f.dialog->result(), int(QDialog::Rejected));
        QCOMPARE(f.preferences.value(prefs::globalHotkey), QStringLiteral("Ctrl+Alt+K"));
        QCOMPARE(f.announced->count(), 0);
        QCOMPARE(f.changed->count(), 0);
    }

    void saveStoresTheCandidate_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<Presses>("presses");
        QTest::addColumn<QString>("saved");
        QTest::newRow("a recorded combination")
            << QString() << Presses { { Qt::Key_K, Qt::ControlModifier | Qt::AltModifier } }
            << QStringLiteral("Ctrl+Alt+K");
        QTest::newRow("the default, unchanged") << QString() << Presses {} << defaultAccelerator;
        QTest::newRow("a stored one, unchanged") << QStringLiteral("Alt+F9") << Presses {} << QStringLiteral("Alt+F9");
    }
    void saveStoresTheCandidate()
    {
        QFETCH(QString, stored);
        QFETCH(Presses, presses);
        QFETCH(QString, saved);
        Fixture f(stored);
        QVERIFY(f.ready());
        for (const Press& press : presses)
            QTest::keyClick(f.capture(), press.key, press.modifiers);
        QTest::mouseClick(f.button("save"), Qt::LeftButton);
        QVERIFY(!f.dialog->isVisible());
        QCOMPARE(f.dialog->result(), int(QDialog::Accepted));
        QCOMPARE(f.preferences.get(prefs::globalHotkey), std::optional<QString>(saved));
        QCOMPARE(f.announcements(), QStringList { QString(prefs::events::hotkeyChanged) });
        QCOMPARE(f.changed->count(), 1);
        QCOMPARE(f.changed->at(0).at(0).toString(), saved);
    }

    void resetRemovesTheStoredCombination()
    {
        Fixture f(QStringLiteral("Ctrl+Alt+K"));
        QVERIFY(f.ready());
        QTest::keyClick(f.capture(), Qt::Key_J, Qt::ControlModifier);
        QTest::mouseClick(f.button("resetToDefault"), Qt::LeftButton);
        QVERIFY(!f.dialog->isVisible());
        QVERIFY(!f.preferences.contains(prefs::globalHotkey));
        QCOMPARE(f.announcements(), QStringList { QString(prefs::events::hotkeyChanged) });
        QCOMPARE(f.changed->count(), 1);
        QCOMPARE(f.changed->at(0).at(0).toString(), defaultAccelerator);
    }

    void cancelStoresNothing()
    {
        Fixture f(QStringLiteral("Ctrl+Alt+K"));
        QVERIFY(f.ready());
        QTest::keyClick(f.capture(), Qt::Key_J, Qt::ControlModifier);
        QTest::mouseClick(f.button("cancel"), Qt::LeftButton);
        QVERIFY(!f.dialog->isVisible());
        QCOMPARE(f.dialog->result(), int(QDialog::Rejected));
        QCOMPARE(f.preferences.value(prefs::globalHotkey), QStringLiteral("Ctrl+Alt+K"));
        QCOMPARE(f.announced->count(), 0);
        QCOMPARE(f.changed->count(), 0);
    }

    // A click beside the capture area lets the keys go: Tab walks to the buttons and Enter or Space
    // presses them; a click on the capture area takes the keys back.
    void keyboardReachesTheButtons()
    {
        Fixture f;
        QVERIFY(f.ready());
        auto* text = f.dialog->findChild<QLabel*>(QStringLiteral("dialogText"));
        QTest::mouseClick(text, Qt::LeftButton);
        QVERIFY(!f.capture()->hasFocus());
        QStringList visited;
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited.append(QApplication::focusWidget()->objectName());
        }
        QCOMPARE(visited,
            (QStringList { QStringLiteral("resetToDefault"), QStringLiteral("cancel"), QStringLiteral("save") }));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), f.capture());
        QTest::keyClick(f.capture(), Qt::Key_K, Qt::AltModifier);

        QTest::mouseClick(text, Qt::LeftButton);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(!f.dialog->isVisible());
        QCOMPARE(f.preferences.value(prefs::globalHotkey), QStringLiteral("Alt+K"));
        for (QPushButton* button : f.dialog->findChildren<QPushButton*>())
            QCOMPARE(button->accessibleName(), button->text());
    }

    void screenshots()
    {
        for (const bool dark : { false, true }) {
            const test::Theme theme(dark);
            Fixture f;
            QVERIFY(f.ready());
            QTest::keyClick(f.capture(), Qt::Key_F13, Qt::ControlModifier | Qt::ShiftModifier);
            QTest::qWait(100);
            QCOMPARE(f.dialog->windowTitle(), QStringLiteral("Global shortcut"));
            QCOMPARE(
                f.dialog->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text(), QStringLiteral("Global shortcut"));
            QCOMPARE(f.dialog->findChild<QLabel*>(QStringLiteral("dialogText"))->text(),
                QStringLiteral("Press the key combination to summon Dorvik and toggle the timer from any app. Include "
                               "at least one modifier."));
            QCOMPARE(f.capture()->accessibleDescription(), QStringLiteral("Ctrl+Shift+F13"));
            // Reset at the left, then Cancel and Save.
            QStringList buttons;
            QList<QPushButton*> found = f.dialog->findChildren<QPushButton*>();
            std::sort(found.begin(), found.end(), [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
            for (QPushButton* button : found)
                buttons.append(button->text());
            QCOMPARE(buttons,
                (QStringList { QStringLiteral("Reset to default"), QStringLiteral("Cancel"), QStringLiteral("Save") }));
            QVERIFY(f.capture()->height() >= 2 * found.first()->height());
            const QString problems = test::shootAndCheck(
                f.dialog.get(), QStringLiteral("global-shortcut-") + (dark ? QStringLiteral("dark") : QStringLiteral("light")), dark);
            QVERIFY2(problems.isEmpty(), qPrintable(problems));
        }
    }
};

QTEST_MAIN(TestGlobalShortcutDialog)
#include "TestGlobalShortcutDialog.moc"
