/*
 * Checks that the theme controller applies the resolved theme's palette and style sheet at
 * construction, and again on each change of choice or system scheme. It also checks that the
 * controller's style gives tooltips a 300 ms delay. The system scheme source must read the desktop
 * portal's color-scheme setting over D-Bus and then follow its SettingChanged signals. A fake
 * Settings object, exported on a separate session bus connection, answers Read calls and counts
 * them. With no portal present the source still settles, as light.
 */
#include "ui/common/ManualColorScheme.h"
#include "ui/common/PreferenceKeys.h"
#include "ui/common/PreferenceStore.h"
#include "ui/common/ThemePreference.h"
#include "ui/common/widgets/SystemColorScheme.h"
#include "ui/common/widgets/ThemeController.h"
#include "ui/common/widgets/ThemePalette.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QLabel>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

using namespace dorvik;

namespace {

// Stands in for the desktop portal's Settings interface on the test's private session bus.
class FakePortalSettings final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Value returned for the appearance color-scheme key; the tests expect 1 to be read as dark
    // and 2 as light.
    uint scheme = 0;
    // Counts every Read call, whatever the key, so a test can check the source asks only once.
    int reads = 0;

public Q_SLOTS:
    // The portal wraps the value in a second variant here, unlike in SettingChanged.
    QDBusVariant Read(const QString& nameSpace, const QString& key)
    {
        ++reads;
        // Any other namespace or key gets an empty string, wrapped twice in the same way.
        if (nameSpace != QLatin1StringView("org.freedesktop.appearance") || key != QLatin1StringView("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
    }
};

// Object path at which the fake is exported and from which the test sends its signals.
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

} // namespace

class TestThemeController : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_store = std::make_unique<PreferenceStore>(m_dir->filePath(QStringLiteral("preferences.json")));
    }

    void appliesAtOnceAndOnEveryChange()
    {
        m_store->set(prefs::theme, QStringLiteral("dark"));
        ManualColorScheme system(false);
        ThemePreference preference(*m_store, system);
        ThemeController controller(preference);
        // The stored dark choice takes effect in the constructor, before any change signal.
        QVERIFY(controller.isDark());
        QCOMPARE(QApplication::palette().color(QPalette::Window), ThemePalette::dark().window);
        QVERIFY(qApp->styleSheet().contains(ThemePalette::dark().surface.name()));

        QLabel label(QStringLiteral("Today"));
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label));
        QSignalSpy applied(&controller, &ThemeController::applied);

        // "system" with a light system: light at once, and the open window with it.
        preference.set(ThemeChoice::System);
        // Changing the choice to System gives one applied emission.
        QCOMPARE(applied.count(), 1);
        QVERIFY(!controller.isDark());
        // Polled, because the label that is already shown may take up the new palette later than
        // the controller applies it.
        QTRY_COMPARE(label.palette().color(QPalette::Window), ThemePalette::light().window);

        // The system turns dark: so does the window.
        system.setPrefersDark(true);
        QCOMPARE(applied.count(), 2);
        QVERIFY(controller.isDark());
        QTRY_COMPARE(label.palette().color(QPalette::Window), ThemePalette::dark().window);

        // With "light" the system has no say.
        preference.set(ThemeChoice::Light);
        system.setPrefersDark(false);
        // After choosing Light, two scheme flips leave the count at three: no applied emission
        // while the resolved theme stays light.
        system.setPrefersDark(true);
        QVERIFY(!controller.isDark());
        QCOMPARE(applied.count(), 3);
    }

    void tooltipsOpenAfter300ms()
    {
        ManualColorScheme system;
        ThemePreference preference(*m_store, system);
        ThemeController controller(preference);
        QLabel label;
        label.setToolTip(QStringLiteral("Settings"));
        // Asked of the widget's own style, as the tooltip machinery does (through the style sheet).
        QCOMPARE(label.style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, &label), 300);
    }

    void readsTheDesktopPortal()
    {
        // The portal lives on a connection of its own, as another process would.
        QDBusConnection portalBus
            = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal"));
        // A separate named connection, so the fake service is owned by a different bus client from
        // the one the source uses.
        QVERIFY(portalBus.isConnected());
        FakePortalSettings portal;
        portal.scheme = 1;
        QVERIFY(portalBus.registerObject(portalPath, &portal, QDBusConnection::ExportAllSlots));
        QVERIFY(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        // Unregisters the service and object on every exit from the test, a failed check included.
        const auto release = qScopeGuard([&] {
            portalBus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
            portalBus.unregisterObject(portalPath);
        });

        SystemColorScheme scheme;
        QVERIFY(!scheme.isSettled()); // the constructor does not wait for the bus
        QTRY_VERIFY(scheme.isSettled());
        // Exactly one Read, answered with 1, which the source takes as dark.
        QCOMPARE(portal.reads, 1);
        QVERIFY(scheme.prefersDark());

        QSignalSpy changed(&scheme, &ColorSchemeSource::changed);
        auto emitSetting = [&](const QString& nameSpace, const QString& key, uint value) {
            QDBusMessage signal = QDBusMessage::createSignal(
                portalPath, QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
            signal << nameSpace << key << QVariant::fromValue(QDBusVariant(value));
            QVERIFY(portalBus.send(signal));
        };
        // A different key in the same namespace must not count as a change.
        emitSetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), 0);
        emitSetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2);
        // Only the color-scheme signal counts: one change, and the value 2 now reads as light.
        QTRY_COMPARE(changed.count(), 1);
        QVERIFY(!scheme.prefersDark());
        emitSetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1);
        QTRY_COMPARE(changed.count(), 2);
        QVERIFY(scheme.prefersDark());
    }

    void withoutPortalStaysLight()
    {
        SystemColorScheme scheme;
        QSignalSpy settled(&scheme, &SystemColorScheme::settled);
        // settled must arrive within five seconds even when no portal answers, and the scheme then
        // stays light.
        QVERIFY(settled.wait(5'000));
        QVERIFY(!scheme.prefersDark());
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PreferenceStore> m_store;
};

QTEST_MAIN(TestThemeController)
#include "TestThemeController.moc"
