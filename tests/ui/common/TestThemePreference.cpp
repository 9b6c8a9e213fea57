/*
 * Checks how the theme preference maps the stored theme text to a choice and resolves that choice
 * against a manually set system scheme. Only the exact lowercase words light and dark select those
 * themes; anything else, or no key at all, reads as System. Setting System removes the key, and
 * each change of the choice or of the system scheme emits changed.
 */
#include "ui/common/ManualColorScheme.h"
#include "ui/common/PreferenceKeys.h"
#include "ui/common/PreferenceStore.h"
#include "ui/common/ThemePreference.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace dorvik;

class TestThemePreference : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_store = std::make_unique<PreferenceStore>(m_dir->filePath(QStringLiteral("preferences.json")));
    }

    void readsStoredValue_data()
    {
        // A null string means the row writes no key; the empty row stores an empty string.
        QTest::addColumn<QString>("stored"); // null: no key
        QTest::addColumn<ThemeChoice>("expected");
        QTest::newRow("absent") << QString() << ThemeChoice::System;
        QTest::newRow("light") << QStringLiteral("light") << ThemeChoice::Light;
        QTest::newRow("dark") << QStringLiteral("dark") << ThemeChoice::Dark;
        QTest::newRow("system word") << QStringLiteral("system") << ThemeChoice::System;
        QTest::newRow("other case") << QStringLiteral("Dark") << ThemeChoice::System;
        QTest::newRow("padded") << QStringLiteral(" dark") << ThemeChoice::System;
        QTest::newRow("empty") << QStringLiteral("") << ThemeChoice::System;
        QTest::newRow("anything else") << QStringLiteral("solarized") << ThemeChoice::System;
    }

    void readsStoredValue()
    {
        QFETCH(QString, stored);
        QFETCH(ThemeChoice, expected);
        if (!stored.isNull())
            m_store->set(prefs::theme, stored);
        // The system prefers dark here, so every choice except Light resolves to dark.
        ManualColorScheme system(true);
        ThemePreference theme(*m_store, system);
        QCOMPARE(theme.read(), expected);
        QCOMPARE(theme.isDark(), expected != ThemeChoice::Light);
    }

    void settingSystemRemovesTheKey()
    {
        ManualColorScheme system;
        ThemePreference theme(*m_store, system);
        QSignalSpy changed(&theme, &ThemePreference::changed);

        theme.set(ThemeChoice::Dark);
        QCOMPARE(m_store->value(prefs::theme), QStringLiteral("dark"));
        QVERIFY(theme.isDark());
        theme.set(ThemeChoice::Light);
        QCOMPARE(m_store->value(prefs::theme), QStringLiteral("light"));
        QVERIFY(!theme.isDark());
        theme.set(ThemeChoice::System);
        QVERIFY(!m_store->contains(prefs::theme));
        QCOMPARE(changed.count(), 3);

        // Even an unrecognised stored value, which already reads as System, is removed when System
        // is set.
        m_store->set(prefs::theme, QStringLiteral("solarized"));
        theme.set(ThemeChoice::System);
        QVERIFY(!m_store->contains(prefs::theme));
    }

    void systemSchemeChangesTheResult_data()
    {
        QTest::addColumn<ThemeChoice>("choice");
        QTest::addColumn<bool>("darkBefore");
        QTest::addColumn<bool>("darkAfter");
        QTest::newRow("system follows") << ThemeChoice::System << false << true;
        QTest::newRow("light stays light") << ThemeChoice::Light << false << false;
        // Dark starts dark because the choice, not the light system, decides.
        QTest::newRow("dark stays dark") << ThemeChoice::Dark << true << true;
    }

    void systemSchemeChangesTheResult()
    {
        QFETCH(ThemeChoice, choice);
        QFETCH(bool, darkBefore);
        QFETCH(bool, darkAfter);
        ManualColorScheme system(false);
        ThemePreference theme(*m_store, system);
        theme.set(choice);
        QCOMPARE(theme.isDark(), darkBefore);

        QSignalSpy changed(&theme, &ThemePreference::changed);
        system.setPrefersDark(true);
        // The scheme flip emits changed for every choice, even when the resolved result stays the
        // same.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(theme.isDark(), darkAfter);
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PreferenceStore> m_store;
};

QTEST_GUILESS_MAIN(TestThemePreference)
#include "TestThemePreference.moc"
