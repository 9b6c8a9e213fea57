// When the program looks for updates and what the user is told, against a host whose updater
// answers as the test says: no update, an offer, a failure, and the restart it offers afterwards.

#include "host/HostBridge.h"
#include "ui/common/HostApi.h"
#include "ui/common/Log.h"
#include "ui/common/Toasts.h"
#include "ui/desktop/UpdateChecks.h"

#include <QTest>

#include <memory>
#include <optional>

using namespace dorvik;
using namespace std::chrono_literals;

namespace {

// The updater and process facilities of the host, scripted.
struct ScriptedUpdater {
    std::optional<QString> offered;  // the version the feed offers; none: up to date
    bool checkFails = false;
    bool installFails = false;
    int checks = 0;
    QList<qint64> installs;          // handles passed to download_and_install
    int restarts = 0;

    explicit ScriptedUpdater(HostBridge& bridge)
    {
        bridge.registerCommand(QStringLiteral("plugin:updater|check"), [this](const CommandArgs&) -> QJsonValue {
            ++checks;
            if (checkFails)
                throw CommandError{QStringLiteral("Could not fetch a valid release JSON from the remote")};
            if (!offered)
                return QJsonValue(QJsonValue::Null);
            return QJsonObject{{"rid", 40 + checks}, {"version", *offered}, {"currentVersion", "0.1.5"},
                {"date", QJsonValue::Null}, {"body", QJsonValue::Null}};
        });
        bridge.registerCommand(QStringLiteral("plugin:updater|download_and_install"), [this](const CommandArgs& args) {
            (void)args.requireU64(QStringLiteral("onEvent"));
            installs.append(static_cast<qint64>(args.requireU64(QStringLiteral("rid"))));
            if (installFails)
                throw CommandError{QStringLiteral("signature verification failed")};
            return QJsonValue(QJsonValue::Null);
        });
        bridge.registerCommand(QStringLiteral("plugin:process|restart"), [this](const CommandArgs&) {
            ++restarts;
            return QJsonValue(QJsonValue::Null);
        });
    }
};

// Every toast shown, as "kind: title | description [action] (sticky)".
QStringList toastLines(const Toasts& toasts)
{
    static const char* kinds[] = {"plain", "info", "success", "error"};
    QStringList lines;
    for (Toasts::Id id = 1; id < 100; ++id) {
        const Toast* t = toasts.find(id);
        if (!t)
            continue;
        QString line = QStringLiteral("%1: %2").arg(QLatin1StringView(kinds[static_cast<int>(t->kind)]), t->title);
        if (!t->description.isEmpty())
            line += QStringLiteral(" | ") + t->description;
        if (t->action)
            line += QStringLiteral(" [%1]").arg(t->action->label);
        if (t->sticky)
            line += QStringLiteral(" (sticky)");
        lines.append(line);
    }
    return lines;
}

const QString readyLine = QStringLiteral(
    "info: Dorvik 0.1.6 is ready | The update installs when the app restarts. [Restart now] (sticky)");

} // namespace

class TestUpdateChecks final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_bridge = std::make_unique<HostBridge>();
        m_updater = std::make_unique<ScriptedUpdater>(*m_bridge);
        m_host = std::make_unique<HostApi>(*m_bridge);
        m_toasts = std::make_unique<Toasts>(10min);
        m_checks = std::make_unique<UpdateChecks>(*m_host, *m_toasts);
        m_logged.clear();
        Log::setSink([this](Log::Level, const QString& line) { m_logged.append(line); });
    }

    void cleanup()
    {
        Log::setSink({});
        m_checks.reset();
        m_toasts.reset();
        m_host.reset();
        m_bridge.reset();
        m_updater.reset();
    }

    void checks_data()
    {
        QTest::addColumn<bool>("manual");
        QTest::addColumn<std::optional<QString>>("offered");
        QTest::addColumn<bool>("checkFails");
        QTest::addColumn<bool>("installFails");
        QTest::addColumn<QStringList>("toasts");
        QTest::addColumn<int>("installs");
        QTest::addColumn<bool>("warned");

        const std::optional<QString> none;
        const std::optional<QString> newer = QStringLiteral("0.1.6");
        const QString downloading = QStringLiteral("info: Downloading Dorvik 0.1.6\u2026");
        const QString failed = QStringLiteral("error: Couldn't check for updates \u2014 try again in a bit.");

        QTest::newRow("automatic, up to date") << false << none << false << false << QStringList{} << 0 << false;
        QTest::newRow("manual, up to date")
            << true << none << false << false << QStringList{"success: You're up to date"} << 0 << false;
        QTest::newRow("automatic, newer: silent download, then ready")
            << false << newer << false << false << QStringList{readyLine} << 1 << false;
        QTest::newRow("manual, newer: downloading, then ready")
            << true << newer << false << false << QStringList{downloading, readyLine} << 1 << false;
        QTest::newRow("automatic, feed unreachable: only logged")
            << false << none << true << false << QStringList{} << 0 << true;
        QTest::newRow("manual, feed unreachable")
            << true << none << true << false << QStringList{failed} << 0 << true;
        QTest::newRow("automatic, install refused: only logged")
            << false << newer << false << true << QStringList{} << 1 << true;
        QTest::newRow("manual, install refused")
            << true << newer << false << true << QStringList{downloading, failed} << 1 << true;
    }

    void checks()
    {
        QFETCH(bool, manual);
        QFETCH(std::optional<QString>, offered);
        QFETCH(bool, checkFails);
        QFETCH(bool, installFails);
        QFETCH(QStringList, toasts);
        QFETCH(int, installs);
        QFETCH(bool, warned);
        m_updater->offered = offered;
        m_updater->checkFails = checkFails;
        m_updater->installFails = installFails;

        runCheck(manual);
        QCOMPARE(m_updater->checks, 1);
        QCOMPARE(toastLines(*m_toasts), toasts);
        QCOMPARE(m_updater->installs.size(), installs);
        if (installs)
            QCOMPARE(m_updater->installs.first(), 41); // the handle of that check's offer
        QCOMPARE(m_checks->installedVersion().has_value(), installs && !installFails);
        QCOMPARE(m_logged.filter(QStringLiteral("[ui:warning] Update check failed")).size(), warned ? 1 : 0);
    }

    // Once installed, the same offer is not downloaded again: a manual check shows the ready toast
    // again, an automatic one nothing; a newer offer is installed and gets its own ready toast.
    void installedVersionIsRememberedForTheRun()
    {
        m_updater->offered = QStringLiteral("0.1.6");
        runCheck(false);
        QCOMPARE(m_updater->installs.size(), 1);
        const Toasts::Id ready = m_toasts->visibleIds().constLast();
        m_toasts->dismiss(ready);
        QVERIFY(m_toasts->visibleIds().isEmpty());

        runCheck(false);
        QVERIFY(m_toasts->visibleIds().isEmpty());
        runCheck(true);
        QCOMPARE(toastLines(*m_toasts), QStringList{readyLine});
        QCOMPARE(m_updater->installs.size(), 1);

        m_updater->offered = QStringLiteral("0.1.7");
        runCheck(false);
        QCOMPARE(m_updater->installs.size(), 2);
        QCOMPARE(*m_checks->installedVersion(), QStringLiteral("0.1.7"));
        QCOMPARE(m_toasts->find(m_toasts->visibleIds().constLast())->title, QStringLiteral("Dorvik 0.1.7 is ready"));
    }

    void restartNowAsksTheHost()
    {
        m_updater->offered = QStringLiteral("0.1.6");
        runCheck(false);
        m_toasts->trigger(m_toasts->visibleIds().constLast());
        QTRY_COMPARE(m_updater->restarts, 1);
    }

    // One check at once, then one per period counted from the start, until the checker goes.
    void automaticChecksRunWhileTheCheckerLives()
    {
        Timing timing;
        timing.updateCheck = 100ms;
        auto automatic = std::make_unique<AutomaticUpdateChecks>(*m_checks, timing);
        QVERIFY(automatic->isScheduled());
        QTRY_COMPARE_WITH_TIMEOUT(m_updater->checks, 1, 50);
        QTRY_VERIFY_WITH_TIMEOUT(m_updater->checks >= 3, 2000);
        automatic.reset();
        QTest::qWait(50);
        const int checks = m_updater->checks;
        QTest::qWait(350);
        QCOMPARE(m_updater->checks, checks);
        QVERIFY(m_toasts->visibleIds().isEmpty());

        // Signing in again checks at once.
        automatic = std::make_unique<AutomaticUpdateChecks>(*m_checks, timing);
        QTRY_COMPARE_WITH_TIMEOUT(m_updater->checks, checks + 1, 50);
    }

private:
    void runCheck(bool manual)
    {
        auto task = m_checks->check(manual);
        QTRY_VERIFY(task.isReady());
    }

    std::unique_ptr<HostBridge> m_bridge;
    std::unique_ptr<ScriptedUpdater> m_updater;
    std::unique_ptr<HostApi> m_host;
    std::unique_ptr<Toasts> m_toasts;
    std::unique_ptr<UpdateChecks> m_checks;
    QStringList m_logged;
};

QTEST_MAIN(TestUpdateChecks)
#include "TestUpdateChecks.moc"
