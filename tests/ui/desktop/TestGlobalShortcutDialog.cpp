// The Global shortcut dialog driven by real key events on its capture area: what gets recorded and
// what is ignored, Escape in every form, what Save, Reset to default and Cancel store and announce,
// the keyboard's way to the buttons, and screenshots in both themes. Also the registered hotkey
// stepping aside while the dialog records, with keys pressed through the test session's X server.

#include "host/GlobalShortcutCommands.h"
#include "host/HostBridge.h"
#include "host/platform/fake/FakeGlobalShortcuts.h"
#include "host/platform/linux/X11GlobalShortcuts.h"
#include "tests/support/AppliedTheme.h"
#include "tests/support/PictureChecks.h"
#include "tests/support/TestSupport.h"
#include "ui/common/HostApi.h"
#include "ui/common/Log.h"
#include "ui/common/PreferenceKeys.h"
#include "ui/common/PreferenceStore.h"
#include "ui/common/Toasts.h"
#include "ui/desktop/HotkeyPreference.h"
#include "ui/desktop/HotkeyRegistration.h"
#include "ui/desktop/widgets/GlobalShortcutDialog.h"

#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace dorvik;

namespace {

// The names the preference store announces while the dialog works, kept as QStrings so they
// compare directly with the first argument of each call that the announced spy records.
const QString recordingStarted = QString(hotkey::recordingStarted);
const QString recordingEnded = QString(hotkey::recordingEnded);
const QString hotkeyChanged = QString(prefs::events::hotkeyChanged);

// Presses keys through the test session's X server (xdotool), as a user would.
void xdotool(const QStringList& args)
{
    // Blocks for up to ten seconds. The check fails if the process does not finish in time, is
    // killed, or exits with a nonzero code, and the failure message is xdotool's standard error.
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    QVERIFY2(process.waitForFinished(10000), "xdotool did not finish");
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
        qPrintable(QString::fromLocal8Bit(process.readAllStandardError())));
}

// The hotkey's whole way inside one process: the registration worker, the host commands and a
// global-shortcut backend.
template <typename Backend> struct HotkeyHost {
    // The prepare callback runs before the commands are registered and before the registration
    // exists. That way availability, desktop triggers and injected failures are already in place
    // for the very first registration attempt.
    explicit HotkeyHost(PreferenceStore& preferences, const std::function<void(Backend&)>& prepare = {})
    {
        if (prepare)
            prepare(backend);
        registerGlobalShortcutCommands(bridge, backend);
        registration = std::make_unique<HotkeyRegistration>(api, preferences, toasts, [this] { ++presses; });
        // The spy is created right after the registration, and tests then wait on it for the first
        // settle. It is never cleared before that first wait, so its count includes that first
        // settle.
        settled = std::make_unique<QSignalSpy>(registration.get(), &HotkeyRegistration::settled);
    }
    // Tears the registration down first, while the spy, toasts, API, bridge and backend are all
    // still alive. The lambda captures this and api refers to bridge, so copies are deleted rather
    // than left to point into the original.
    ~HotkeyHost() { registration.reset(); }
    HotkeyHost(const HotkeyHost&) = delete;
    HotkeyHost& operator=(const HotkeyHost&) = delete;

    // Waits until every command sent so far has been answered.
    [[nodiscard]] bool isRegistered(const QString& accelerator)
    {
        // Asks through the bridge's global-shortcut command rather than the backend itself, so the
        // answer is what the host command layer reports. A reply that is not a boolean reads as
        // false.
        return test::callSync(bridge, QStringLiteral("plugin:global-shortcut|is_registered"),
            { { QStringLiteral("shortcut"), accelerator } })
            .value.toBool();
    }
    [[nodiscard]] QStringList toastTitles() const
    {
        // Titles of the toasts visible right now, in the order visibleIds gives them. An empty
        // list means no toast was shown.
        QStringList titles;
        for (Toasts::Id id : toasts.visibleIds())
            titles.append(toasts.find(id)->title);
        return titles;
    }

    // Declaration order matters here. The backend, bridge and api exist before the constructor
    // body uses them, and api is built from the already constructed bridge. They are destroyed
    // only after the registration and spy.
    Backend backend;
    HostBridge bridge;
    HostApi api { bridge };
    Toasts toasts;
    // Counts how often the registration invoked its callback, that is, how often the hotkey fired.
    int presses = 0;
    std::unique_ptr<HotkeyRegistration> registration;
    std::unique_ptr<QSignalSpy> settled;
};

// One key click with the modifiers held, used as a data-row value in the recording tests.
struct Press {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};
using Presses = QList<Press>;

// The candidate the dialog reports when nothing is stored. Its accessible description shows it
// with CmdOrCtrl spelled as Ctrl, i.e. Ctrl+Shift+Space.
const QString defaultAccelerator = QStringLiteral("CmdOrCtrl+Shift+Space");

// A dialog over its own preference store, open and active with the capture area focused (unless
// opened later).
struct Fixture {
    // The store is backed by prefs.json inside a fresh temporary directory, so each fixture starts
    // with no stored keys. An empty stored leaves the key absent instead of setting an empty
    // string. The announced spy is created after seeding, so the seed's own announcement is not
    // counted.
    explicit Fixture(const QString& stored = {}, bool openNow = true)
        : preferences(dir.filePath(QStringLiteral("prefs.json")))
    {
        if (!stored.isEmpty())
            preferences.set(prefs::globalHotkey, stored);
        announced = std::make_unique<QSignalSpy>(&preferences, &PreferenceStore::announced);
        if (openNow)
            open();
    }

    // Each call replaces the previous dialog and its changed spy. Only the desktop-note test
    // passes a HostApi; the others pass null. open() returns at once, which is why tests call
    // ready() before pressing keys.
    void open(HostApi* host = nullptr)
    {
        dialog = std::make_unique<GlobalShortcutDialog>(preferences, host, nullptr);
        changed = std::make_unique<QSignalSpy>(dialog.get(), &GlobalShortcutDialog::changed);
        dialog->open();
    }

    // Both conditions are needed before key clicks. An inactive window or an unfocused capture
    // area would let presses land elsewhere.
    [[nodiscard]] bool ready() const { return QTest::qWaitForWindowActive(dialog.get()) && capture()->hasFocus(); }
    [[nodiscard]] QWidget* capture() const { return dialog->captureArea(); }
    [[nodiscard]] QPushButton* button(const char* name) const
    {
        // Finds a button by object name. The names used are save, cancel and resetToDefault.
        return dialog->findChild<QPushButton*>(QLatin1StringView(name));
    }
    [[nodiscard]] QStringList announcements() const
    {
        // The first argument of every announcement, as text, in the order the store emitted them.
        QStringList events;
        for (const QList<QVariant>& call : *announced)
            events.append(call.at(0).toString());
        return events;
    }

    // The directory is declared before the store so its path exists when the store is initialised.
    // In reverse order the spies and dialog are destroyed before the store they watch, and the
    // store before its directory.
    QTemporaryDir dir;
    PreferenceStore preferences;
    std::unique_ptr<GlobalShortcutDialog> dialog;
    std::unique_ptr<QSignalSpy> announced;
    std::unique_ptr<QSignalSpy> changed;
};

} // namespace

// Registers the Presses list with the meta-type system, which QTest::addColumn and QFETCH need to
// carry it as a column value.
Q_DECLARE_METATYPE(Presses)

class TestGlobalShortcutDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void opensOnTheStoredCombination_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        // With nothing stored, the candidate is the CmdOrCtrl form while the description shows
        // Ctrl+Shift+Space. A stored combination appears the same in both.
        QTest::newRow("nothing stored: the default") << QString() << QStringLiteral("Ctrl+Shift+Space");
        QTest::newRow("a recorded one") << QStringLiteral("Ctrl+Alt+K") << QStringLiteral("Ctrl+Alt+K");
    }
    void opensOnTheStoredCombination()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        Fixture f(stored);
        QVERIFY(f.ready());
        // candidate() keeps the stored spelling, including CmdOrCtrl, while the accessible
        // description is the text shown to the user.
        QCOMPARE(f.dialog->candidate(), stored.isEmpty() ? defaultAccelerator : stored);
        QCOMPARE(f.capture()->accessibleName(), QStringLiteral("Shortcut"));
        QCOMPARE(f.capture()->accessibleDescription(), shown);
    }

    void recordsFromKeyPresses_data()
    {
        QTest::addColumn<Presses>("presses");
        QTest::addColumn<QString>("candidate");
        // A press records only with a modifier held and a key the dialog accepts. A modifier
        // alone, an unmodified key, a shifted symbol, a comma and an accented letter all leave the
        // earlier candidate in place.
        const auto none = Qt::NoModifier;
        const auto shift = Qt::ShiftModifier;
        const auto ctrl = Qt::ControlModifier;
        const auto ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
        // The Key_Shift press carries only Shift as its modifier and records nothing; the
        // following Shift+K is recorded.
        QTest::newRow("Shift alone, then Shift+K")
            << Presses { { Qt::Key_Shift, shift }, { Qt::Key_K, shift } } << QStringLiteral("Shift+K");
        QTest::newRow("a plain letter records nothing") << Presses { { Qt::Key_K, none } } << defaultAccelerator;
        // The plain J is ignored, so the Ctrl+K recorded before it survives.
        QTest::newRow("a plain letter after a combination keeps it")
            << Presses { { Qt::Key_K, ctrl }, { Qt::Key_J, none } } << QStringLiteral("Ctrl+K");
        QTest::newRow("Ctrl+Shift+Delete")
            << Presses { { Qt::Key_Delete, ctrlShift } } << QStringLiteral("Ctrl+Shift+Delete");
        QTest::newRow("Ctrl+Shift+F13") << Presses { { Qt::Key_F13, ctrlShift } } << QStringLiteral("Ctrl+Shift+F13");
        // Modifiers are written in the fixed order Cmd, Ctrl, Alt, Shift, whatever order the flags
        // have. Meta is spelled Cmd.
        QTest::newRow("every modifier in order")
            << Presses { { Qt::Key_7, Qt::MetaModifier | Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier } }
            << QStringLiteral("Cmd+Ctrl+Alt+Shift+7");
        QTest::newRow("Shift+1 producing an exclamation mark")
            << Presses { { Qt::Key_Exclam, shift } } << defaultAccelerator;
        QTest::newRow("Ctrl+comma") << Presses { { Qt::Key_Comma, ctrl } } << defaultAccelerator;
        QTest::newRow("an accented letter") << Presses { { Qt::Key_Eacute, ctrl } } << defaultAccelerator;
        QTest::newRow("Ctrl+Tab") << Presses { { Qt::Key_Tab, ctrl } } << QStringLiteral("Ctrl+Tab");
        // Shift+Tab arrives as Key_Backtab and is recorded as Shift+Tab, not Shift+Backtab.
        QTest::newRow("Shift+Tab") << Presses { { Qt::Key_Backtab, shift } } << QStringLiteral("Shift+Tab");
        // An unmodified Tab is not recorded. The next check also shows it does not move the focus
        // while the capture area records.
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
        // replace changes the fetched copy, turning the default's CmdOrCtrl into Ctrl to match the
        // shown text. Recorded combinations contain no CmdOrCtrl and pass through unchanged.
        QCOMPARE(f.capture()->accessibleDescription(),
            candidate.replace(QStringLiteral("CmdOrCtrl"), QStringLiteral("Ctrl")));
        // Every press was swallowed: the focus stayed, the dialog is open, nothing is stored yet.
        QVERIFY(f.dialog->isVisible());
        QVERIFY(f.capture()->hasFocus());
        // The fixture started empty, so any key present would mean a press had been saved.
        QVERIFY(!f.preferences.contains(prefs::globalHotkey));
        // Opening announces the start of recording; the recording presses themselves announce
        // nothing.
        QCOMPARE(f.announcements(), QStringList { recordingStarted });
    }

    void escapeClosesWithoutChange_data()
    {
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("fromSaveButton");
        // Escape closes the dialog with any modifiers held, even when Save has the focus, and is
        // never recorded as a combination.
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
        // This is the capture area, or the Save button in the last row.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape, modifiers);
        QVERIFY(!f.dialog->isVisible());
        QCOMPARE(f.dialog->result(), int(QDialog::Rejected));
        // The Ctrl+J candidate is discarded and the stored value is untouched.
        QCOMPARE(f.preferences.value(prefs::globalHotkey), QStringLiteral("Ctrl+Alt+K"));
        QCOMPARE(f.announcements(), (QStringList { recordingStarted, recordingEnded }));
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
        // Saving without a press still writes the candidate. The default row stores
        // CmdOrCtrl+Shift+Space as a value, unlike Reset to default, which removes the key.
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
        // get returns an optional, so comparing against a filled one also proves the key is
        // present.
        QCOMPARE(f.preferences.get(prefs::globalHotkey), std::optional<QString>(saved));
        // The change is announced while recording still goes on, so the hotkey given back is the new one.
        QCOMPARE(f.announcements(), (QStringList { recordingStarted, hotkeyChanged, recordingEnded }));
        QCOMPARE(f.changed->count(), 1);
        // The changed signal's first argument is the accelerator now in effect.
        QCOMPARE(f.changed->at(0).at(0).toString(), saved);
    }

    // Reset discards the recorded Ctrl+J and removes the stored key instead of writing the
    // default. changed still reports the default accelerator, and the change is announced like a
    // save.
    void resetRemovesTheStoredCombination()
    {
        Fixture f(QStringLiteral("Ctrl+Alt+K"));
        QVERIFY(f.ready());
        QTest::keyClick(f.capture(), Qt::Key_J, Qt::ControlModifier);
        QTest::mouseClick(f.button("resetToDefault"), Qt::LeftButton);
        QVERIFY(!f.dialog->isVisible());
        QVERIFY(!f.preferences.contains(prefs::globalHotkey));
        QCOMPARE(f.announcements(), (QStringList { recordingStarted, hotkeyChanged, recordingEnded }));
        QCOMPARE(f.changed->count(), 1);
        QCOMPARE(f.changed->at(0).at(0).toString(), defaultAccelerator);
    }

    // Cancel behaves like Escape: rejected, stored value kept, no change announced.
    void cancelStoresNothing()
    {
        Fixture f(QStringLiteral("Ctrl+Alt+K"));
        QVERIFY(f.ready());
        QTest::keyClick(f.capture(), Qt::Key_J, Qt::ControlModifier);
        QTest::mouseClick(f.button("cancel"), Qt::LeftButton);
        QVERIFY(!f.dialog->isVisible());
        QCOMPARE(f.dialog->result(), int(QDialog::Rejected));
        QCOMPARE(f.preferences.value(prefs::globalHotkey), QStringLiteral("Ctrl+Alt+K"));
        QCOMPARE(f.announcements(), (QStringList { recordingStarted, recordingEnded }));
        QCOMPARE(f.changed->count(), 0);
    }

    // A click beside the capture area lets the keys go: Tab walks to the buttons and Enter or Space
    // presses them; a click on the capture area takes the keys back.
    void keyboardReachesTheButtons()
    {
        Fixture f;
        QVERIFY(f.ready());
        // Clicking the dialog's text label takes the focus off the capture area, which is what
        // lets Tab move between widgets again.
        auto* text = f.dialog->findChild<QLabel*>(QStringLiteral("dialogText"));
        QTest::mouseClick(text, Qt::LeftButton);
        QVERIFY(!f.capture()->hasFocus());
        QStringList visited;
        // Three Tabs visit Reset to default, Cancel and Save in that order. A fourth wraps back to
        // the capture area.
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited.append(QApplication::focusWidget()->objectName());
        }
        QCOMPARE(visited,
            (QStringList { QStringLiteral("resetToDefault"), QStringLiteral("cancel"), QStringLiteral("save") }));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), f.capture());
        // Reached by Tab, the capture area records again, so Alt+K becomes the candidate.
        QTest::keyClick(f.capture(), Qt::Key_K, Qt::AltModifier);

        QTest::mouseClick(text, Qt::LeftButton);
        // With the capture area unfocused again, Return on the focused widget closes the dialog
        // and stores Alt+K as Save would.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(!f.dialog->isVisible());
        QCOMPARE(f.preferences.value(prefs::globalHotkey), QStringLiteral("Alt+K"));
        // Each button's accessible name equals its visible text.
        for (QPushButton* button : f.dialog->findChildren<QPushButton*>())
            QCOMPARE(button->accessibleName(), button->text());
    }

    // The registered hotkey pressed inside the open dialog is recorded there instead of toggling the
    // timer: it is set aside while the dialog records, and afterwards the combination that applies is
    // registered (the old one again after Cancel or Escape, the saved or default one otherwise).
    void registeredHotkeyStepsAsideWhileRecording_data()
    {
        // close is a button's object name, or escape for the key. registered is the accelerator
        // expected to be registered afterwards, and keys is its xdotool spelling, pressed to prove
        // it fires. Save stores Ctrl+J because that is the last candidate recorded.
        QTest::addColumn<QString>("close");
        QTest::addColumn<QString>("registered");
        QTest::addColumn<QString>("keys");
        QTest::newRow("Cancel") << "cancel"
                                << "Ctrl+Alt+K"
                                << "ctrl+alt+k";
        QTest::newRow("Escape") << "escape"
                                << "Ctrl+Alt+K"
                                << "ctrl+alt+k";
        QTest::newRow("Save") << "save"
                              << "Ctrl+J"
                              << "ctrl+j";
        QTest::newRow("Reset to default") << "resetToDefault" << defaultAccelerator << "ctrl+shift+space";
    }
    void registeredHotkeyStepsAsideWhileRecording()
    {
        QFETCH(QString, close);
        QFETCH(QString, registered);
        QFETCH(QString, keys);
        // The dialog is not opened yet, so the host first registers the stored Ctrl+Alt+K with the
        // real X11 backend.
        Fixture f(QStringLiteral("Ctrl+Alt+K"), false);
        HotkeyHost<X11GlobalShortcuts> host(f.preferences);
        QVERIFY(host.settled->wait());
        QVERIFY(host.backend.isRegistered(QStringLiteral("Ctrl+Alt+K")));
        // A real press of the registered hotkey reaches the callback once, before the dialog takes
        // over.
        xdotool({ "key", "ctrl+alt+k" });
        QTRY_COMPARE(host.presses, 1);

        f.open();
        QVERIFY(f.ready());
        // Opening the dialog releases the hotkey, and that happens asynchronously, so the check
        // polls.
        QTRY_VERIFY(!host.backend.isRegistered(QStringLiteral("Ctrl+Alt+K")));
        xdotool({ "key", "ctrl+j" });
        QTRY_COMPARE(f.dialog->candidate(), QStringLiteral("Ctrl+J"));
        // Ctrl+Alt+K now arrives as an ordinary key event and is recorded. The presses count
        // staying at 1 shows the hotkey did not fire.
        xdotool({ "key", "ctrl+alt+k" });
        QTRY_COMPARE(f.dialog->candidate(), QStringLiteral("Ctrl+Alt+K"));
        xdotool({ "key", "ctrl+j" });
        QTRY_COMPARE(f.dialog->candidate(), QStringLiteral("Ctrl+J"));
        QCOMPARE(host.presses, 1);

        // Cleared so that only the settle caused by closing is counted.
        host.settled->clear();
        if (close == QLatin1StringView("escape"))
            xdotool({ "key", "Escape" });
        else
            QTest::mouseClick(f.button(close.toLatin1().constData()), Qt::LeftButton);
        QTRY_VERIFY(!f.dialog->isVisible());
        QTRY_COMPARE(host.settled->size(), 1);
        // Exactly one settle follows the close, and its argument true means the registration
        // succeeded.
        QCOMPARE(host.settled->at(0).at(0).toBool(), true);
        QVERIFY(host.registration->isActive());
        QVERIFY(host.backend.isRegistered(registered));
        QCOMPARE(
            host.backend.isRegistered(QStringLiteral("Ctrl+Alt+K")), registered == QLatin1StringView("Ctrl+Alt+K"));
        xdotool({ "key", keys });
        // Pressing the combination that now applies fires the callback a second time.
        QTRY_COMPARE(host.presses, 2);
    }

    // Giving the hotkey back can fail like any registration: logged, and told to the user for any
    // combination but the default. One that had already failed before the dialog opened is not tried
    // again on Cancel.
    void givingTheHotkeyBackCanFail_data()
    {
        // A warning is logged in both rows. A toast appears only for the recorded combination; the
        // default fails silently for the user.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("toasts");
        QTest::newRow("a recorded one") << QStringLiteral("Ctrl+Alt+K")
                                        << QStringList { "Couldn't set Ctrl+Alt+K — another app may be using it. "
                                                         "Pick a different shortcut." };
        QTest::newRow("the default") << QString() << QStringList {};
    }
    void givingTheHotkeyBackCanFail()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, toasts);
        Fixture f(stored, false);
        // The accelerator in effect, which is the default when nothing is stored, so both rows use
        // the same steps.
        const QString accelerator = hotkey::read(f.preferences);
        // The fake backend is made available before the first registration so that registration
        // succeeds.
        HotkeyHost<FakeGlobalShortcuts> host(f.preferences, [](FakeGlobalShortcuts& b) { b.setAvailable(true); });
        QVERIFY(host.settled->wait());
        QVERIFY(host.registration->isActive());
        QStringList warnings;
        // Only warning lines are collected. The scope guard puts the previous sink back even when
        // a check returns early.
        const Log::Sink previous = Log::setSink([&](Log::Level level, const QString& line) {
            if (level == Log::Level::Warning)
                warnings.append(line);
        });
        const auto restore = qScopeGuard([&] { Log::setSink(previous); });

        f.open();
        QVERIFY(f.ready());
        // No polling needed: the bridge query waits for earlier commands to be answered, including
        // the release caused by opening.
        QVERIFY(!host.isRegistered(accelerator));
        // The failure is injected only now, so only the attempt to give the hotkey back fails.
        host.backend.failWith(accelerator, QStringLiteral("taken by another application"));
        host.settled->clear();
        QTest::mouseClick(f.button("cancel"), Qt::LeftButton);
        QTRY_COMPARE(host.settled->size(), 1);
        // The settle carries false and the registration counts as inactive after the failure.
        QCOMPARE(host.settled->at(0).at(0).toBool(), false);
        QVERIFY(!host.registration->isActive());
        QVERIFY(!host.isRegistered(accelerator));
        QCOMPARE(warnings,
            QStringList { Log::levelTag(Log::Level::Warning) + QStringLiteral(" Could not register global hotkey ")
                + accelerator + QStringLiteral(": taken by another application") });
        QCOMPARE(host.toastTitles(), toasts);

        // Failed now, it is not tried again when the dialog is cancelled once more.
        host.settled->clear();
        f.open();
        QVERIFY(f.ready());
        QTest::mouseClick(f.button("cancel"), Qt::LeftButton);
        // Nothing settles within 300 ms of the second Cancel, and the warning count stays 1.
        // Together these show no new attempt was made.
        QVERIFY(!host.settled->wait(300));
        QVERIFY(!host.isRegistered(accelerator));
        QCOMPARE(warnings.size(), 1);
    }

    // Where a desktop decides (the portal of a Wayland session), the toast says what it did rather than
    // blaming another app; the host's texts of the failures tell them apart.
    void desktopFailuresAreToldAsSuch_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("toast");
        // Each failure text is the host's own wording, and the toast is chosen from it. The X11
        // text about another application keeps the message that blames another app.
        QTest::newRow("refused") << R"(The desktop refused the global shortcut "Ctrl+Alt+K")"
                                 << "Couldn't set Ctrl+Alt+K — your desktop refused it. Pick a different shortcut, or "
                                    "allow it when the desktop asks.";
        QTest::newRow("no answer") << R"(The desktop did not answer the request for the global shortcut "Ctrl+Alt+K")"
                                   << "Couldn't set Ctrl+Alt+K — your desktop did not answer. Try again, or set it in "
                                      "your desktop's keyboard settings.";
        QTest::newRow("no portal") << "Global shortcuts are unavailable in this Wayland session"
                                   << "Couldn't set Ctrl+Alt+K — this desktop doesn't let apps set global shortcuts.";
        QTest::newRow("taken on X11")
            << R"(Couldn't register global shortcut "Ctrl+Alt+K": another application has already taken this key combination)"
            << "Couldn't set Ctrl+Alt+K — another app may be using it. Pick a different shortcut.";
    }
    void desktopFailuresAreToldAsSuch()
    {
        QFETCH(QString, failure);
        QFETCH(QString, toast);
        // Never opened: the failure is injected in prepare, so the very first registration fails,
        // and its toast appears as soon as it settles.
        Fixture f(QStringLiteral("Ctrl+Alt+K"), false);
        HotkeyHost<FakeGlobalShortcuts> host(f.preferences, [&](FakeGlobalShortcuts& b) {
            b.setAvailable(true);
            b.failWith(QStringLiteral("Ctrl+Alt+K"), failure);
        });
        QVERIFY(host.settled->wait());
        QCOMPARE(host.toastTitles(), QStringList { toast });
    }

    // The line under the capture area: the keys a desktop reports and where they change, or why no
    // shortcut can be had; nothing where the combination itself is the shortcut.
    void saysWhatTheDesktopMakesOfIt_data()
    {
        // available and desktopKeeps configure the fake backend, and trigger is the desktop's
        // reported keys. An empty note means the line must stay hidden.
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("desktopKeeps");
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<QString>("note");
        QTest::newRow("X11 or Windows") << true << false << QString() << QString();
        QTest::newRow("desktop's keys") << true << true << "Meta+T"
                                        << "Your desktop runs the shortcut with Meta+T. Change the keys in your "
                                           "desktop's keyboard shortcut settings.";
        QTest::newRow("desktop gave no keys")
            << true << true << QString()
            << "Your desktop hasn't assigned keys to the shortcut yet. Assign them in your desktop's keyboard shortcut "
               "settings.";
        QTest::newRow("no shortcuts here") << false << false << QString()
                                           << "This desktop doesn't let apps set a global shortcut, so this one "
                                              "won't work here.";
    }
    void saysWhatTheDesktopMakesOfIt()
    {
        QFETCH(bool, available);
        QFETCH(bool, desktopKeeps);
        QFETCH(QString, trigger);
        QFETCH(QString, note);
        Fixture f(QStringLiteral("Ctrl+Alt+K"), false);
        HotkeyHost<FakeGlobalShortcuts> host(f.preferences, [&](FakeGlobalShortcuts& b) {
            b.setAvailable(available);
            // A trigger, even an empty one, is set only when the desktop keeps the shortcut. The
            // no-keys row sets it to an empty string.
            if (desktopKeeps)
                b.setDesktopTrigger(trigger);
        });
        QVERIFY(host.settled->wait());
        // Only this test hands the dialog the host API, which is where the note's information
        // comes from.
        f.open(&host.api);
        QVERIFY(f.ready());
        QLabel* line = f.dialog->desktopNote();
        QCOMPARE(line->objectName(), QStringLiteral("shortcutDesktopNote"));
        if (note.isEmpty()) {
            // Gives any asynchronous answer time to arrive before asserting that the line stayed
            // hidden.
            QTest::qWait(200);
            QVERIFY(line->isHidden());
            return;
        }
        // The note appears only after the host answers, hence the poll.
        QTRY_VERIFY(line->isVisible());
        QCOMPARE(line->text(), note);
        QCOMPARE(line->accessibleName(), note);
        // The capture area keeps the focus.
        QVERIFY(f.capture()->hasFocus());
    }

    // Signing out while the dialog records leaves nothing registered, whichever of the dialog and
    // the registration goes first.
    void signOutWhileRecordingLeavesNothingRegistered_data()
    {
        QTest::addColumn<bool>("dialogFirst");
        QTest::newRow("the dialog goes first") << true;
        QTest::newRow("the registration goes first") << false;
    }
    void signOutWhileRecordingLeavesNothingRegistered()
    {
        QFETCH(bool, dialogFirst);
        // Opening the dialog releases Ctrl+Alt+K, so sign-out happens while nothing is registered
        // and recording holds the hotkey.
        Fixture f(QStringLiteral("Ctrl+Alt+K"), false);
        HotkeyHost<FakeGlobalShortcuts> host(f.preferences, [](FakeGlobalShortcuts& b) { b.setAvailable(true); });
        QVERIFY(host.settled->wait());
        f.open();
        QVERIFY(f.ready());
        QVERIFY(!host.isRegistered(QStringLiteral("Ctrl+Alt+K")));
        if (dialogFirst) {
            // The dialog is destroyed mid-recording, and then the registration.
            f.dialog.reset();
            host.registration.reset();
        } else {
            // The registration goes first. Then Save is clicked on the still-open dialog, and that
            // save must not register anything anew.
            host.registration.reset();
            QTest::mouseClick(f.button("save"), Qt::LeftButton);
            f.dialog.reset();
        }
        QVERIFY(!host.isRegistered(QStringLiteral("Ctrl+Alt+K")));
        QVERIFY(!host.backend.isRegistered(QStringLiteral("Ctrl+Alt+K")));
        // The spy outlives the registration and still counts the initial settle. Neither teardown
        // order nor the late Save adds another.
        QCOMPARE(host.settled->size(), 1); // the first registration only
    }

    void screenshots()
    {
        // Runs once per theme. Each iteration applies its theme for as long as the Theme object
        // lives and builds a fresh fixture.
        for (const bool dark : { false, true }) {
            const test::Theme theme(dark);
            Fixture f;
            QVERIFY(f.ready());
            // Records a combination so the screenshot shows one, then waits briefly before
            // checking and shooting.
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
            // Sorting by x position checks the visual left-to-right order rather than child order.
            std::sort(found.begin(), found.end(), [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
            for (QPushButton* button : found)
                buttons.append(button->text());
            QCOMPARE(buttons,
                (QStringList { QStringLiteral("Reset to default"), QStringLiteral("Cancel"), QStringLiteral("Save") }));
            // The capture area is at least twice as tall as a button.
            QVERIFY(f.capture()->height() >= 2 * found.first()->height());
            // The check returns a description of any problems, and an empty string means the
            // picture passed. The name gets a light or dark suffix.
            const QString problems = test::shootAndCheck(f.dialog.get(),
                QStringLiteral("global-shortcut-") + (dark ? QStringLiteral("dark") : QStringLiteral("light")), dark);
            QVERIFY2(problems.isEmpty(), qPrintable(problems));
        }
    }
};

// Creates the application object and runs every private slot as a test. The .moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestGlobalShortcutDialog)
#include "TestGlobalShortcutDialog.moc"
