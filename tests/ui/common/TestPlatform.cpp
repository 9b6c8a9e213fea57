/*
 * Table-driven checks of the platform helpers: each row passes an accelerator string to
 * shortcutDisplayText and compares the text shown, and a separate test checks isDesktop and that
 * isWindows agrees with Qt's reported product type.
 */
#include "ui/common/Platform.h"

#include <QTest>

using namespace dorvik;

class TestPlatform : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void shortcutDisplayText_data()
    {
        QTest::addColumn<QString>("accelerator");
        QTest::addColumn<QString>("shown");
        // Every row expects CmdOrCtrl to be shown as Ctrl, and any other modifier, an explicit Cmd
        // included, to stay as written.
        QTest::newRow("default") << "CmdOrCtrl+Shift+Space"
                                 << "Ctrl+Shift+Space";
        QTest::newRow("recorded") << "Ctrl+Shift+Delete"
                                  << "Ctrl+Shift+Delete";
        QTest::newRow("command key stays") << "Cmd+Alt+K"
                                           << "Cmd+Alt+K";
        QTest::newRow("function key") << "CmdOrCtrl+F13"
                                      << "Ctrl+F13";
    }

    void shortcutDisplayText()
    {
        QFETCH(QString, accelerator);
        QFETCH(QString, shown);
        QCOMPARE(dorvik::shortcutDisplayText(accelerator), shown);
    }

    void checks()
    {
        QVERIFY(isDesktop());
        QCOMPARE(isWindows(), QSysInfo::productType() == QLatin1StringView("windows"));
    }
};

QTEST_GUILESS_MAIN(TestPlatform)
#include "TestPlatform.moc"
