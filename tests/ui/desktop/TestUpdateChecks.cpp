// When the program looks for updates and what the user is told, against a host whose updater
// answers as the test says: no update, an offer, a failure, and the restart it offers afterwards.
// On Linux an automatic check downloads only and the user starts the install; the Windows way
// installs after every download.

#include "dorvik/Version.h"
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

// The updater and process facilities of the host, scripted. Like the host, the same offer keeps
// its handle.
struct ScriptedUpdater {
    // Only handleOf turns this into a handle: "0.1.6" gets 41 and any other version 42, so the
    // same version keeps its handle across checks.
    std::optional<QString> offered; // the version the feed offers; none: up to date
    // Set, the check command throws before it answers, but the call is still counted in checks
    // because the count comes first.
    bool checkFails = false;
    // Makes a plain download reject its reply and makes download_and_install throw.
    bool downloadFails = false;
    // Makes install throw and, on the Windows path, download_and_install too; the handle is
    // recorded before the throw, so a refused install still counts.
    bool installFails = false;
    // Held replies stay unanswered in held, so a test can act while a download is still in flight.
    bool holdDownloads = false; // downloads wait for release()
    int checks = 0;
    // Grows by one per download or download_and_install call, in call order, so its size counts
    // started downloads even while they are held.
    QList<qint64> downloads; // handles passed to download
    QList<qint64> installs; // handles passed to install or download_and_install
    int restarts = 0;
    // Replies of downloads waiting for release(); each is answered exactly once there.
    QList<CommandReply> held;

    explicit ScriptedUpdater(HostBridge& bridge)
    {
        // Answers JSON null when nothing is offered, else an offer object whose rid the checker
        // passes back to download and install.
        bridge.registerCommand(QStringLiteral("plugin:updater|check"), [this](const CommandArgs&) -> QJsonValue {
            ++checks;
            if (checkFails)
                throw CommandError { QStringLiteral("Could not fetch a valid release JSON from the remote") };
            if (!offered)
                return QJsonValue(QJsonValue::Null);
            return QJsonObject { { "rid", handleOf(*offered) }, { "version", *offered },
                { "currentVersion", build::version }, { "date", QJsonValue::Null }, { "body", QJsonValue::Null } };
        });
        // Asynchronous: the reply is answered now or parked in held, depending on holdDownloads at
        // the time of the call.
        bridge.registerAsyncCommand(
            QStringLiteral("plugin:updater|download"), [this](const CommandArgs& args, CommandReply reply) {
                (void)args.requireU64(QStringLiteral("onEvent"));
                // The handle is recorded before the hold, so tests see the download as started
                // while it waits.
                downloads.append(static_cast<qint64>(args.requireU64(QStringLiteral("rid"))));
                if (holdDownloads)
                    held.append(reply);
                else
                    answerDownload(reply);
            });
        bridge.registerCommand(QStringLiteral("plugin:updater|install"), [this](const CommandArgs& args) {
            installs.append(static_cast<qint64>(args.requireU64(QStringLiteral("rid"))));
            if (installFails)
                throw CommandError { QStringLiteral("The update was not installed: authorisation was refused.") };
            return QJsonValue(QJsonValue::Null);
        });
        // The AfterDownload path in one call: one handle goes into both lists, and a download or
        // install failure throws the same error.
        bridge.registerCommand(QStringLiteral("plugin:updater|download_and_install"), [this](const CommandArgs& args) {
            (void)args.requireU64(QStringLiteral("onEvent"));
            downloads.append(static_cast<qint64>(args.requireU64(QStringLiteral("rid"))));
            installs.append(downloads.last());
            if (downloadFails || installFails)
                throw CommandError { QStringLiteral("signature verification failed") };
            return QJsonValue(QJsonValue::Null);
        });
        // Only counted; checks() requires it to stay 0, so no update path restarts on its own.
        bridge.registerCommand(QStringLiteral("plugin:process|restart"), [this](const CommandArgs&) {
            ++restarts;
            return QJsonValue(QJsonValue::Null);
        });
    }

    // For example, handleOf("0.1.6") is 41 and handleOf("0.1.7") is 42, which
    // newerOfferAfterAnInstall expects as the handles in order.
    static qint64 handleOf(const QString& version) { return version == QLatin1StringView("0.1.6") ? 41 : 42; }

    // downloadFails is read when the reply is answered, so for a held download the flag at
    // release() time decides the outcome.
    void answerDownload(const CommandReply& reply) const
    {
        if (downloadFails)
            reply.reject(QStringLiteral("The signature does not match the file"));
        else
            reply.resolve(QJsonValue::Null);
    }

    void release()
    {
        // std::exchange empties held before any reply is answered, so nothing answered here can
        // change the list being walked or be answered twice.
        for (const CommandReply& reply : std::exchange(held, {}))
            answerDownload(reply);
    }
};

// Every toast shown, as "kind: title | description [action] (sticky)".
QStringList toastLines(const Toasts& toasts)
{
    // Indexed by the integer value of the toast's kind, so this table has to follow the order of
    // those values.
    static const char* kinds[] = { "plain", "info", "success", "error" };
    QStringList lines;
    // Ids 1 to 99 are probed in order, so lines come out in id order and a toast with a higher id
    // is not listed.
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

// Expected once the update is installed: the only step left is the restart.
const QString readyLine
    = QStringLiteral("info: Dorvik 0.1.6 is ready | The update installs when the app restarts. [Restart now] (sticky)");
// Expected when an automatic check on the OnRequest path has only downloaded; the action starts
// the install.
const QString readyToInstallLine = QStringLiteral(
    "info: Dorvik 0.1.6 is ready | Installing it needs an administrator's approval. [Install and restart] (sticky)");
const QString downloadingLine = QStringLiteral("info: Downloading Dorvik 0.1.6\u2026");
const QString failedLine = QStringLiteral("error: Couldn't check for updates \u2014 try again in a bit.");

} // namespace

// Each test slot gets a fresh bridge, scripted updater, host, toasts and checker from init(), so
// counts never carry over between tests or data rows.
class TestUpdateChecks final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // The bridge comes first: the updater registers its commands on it and HostApi talks
        // through it.
        m_bridge = std::make_unique<HostBridge>();
        m_updater = std::make_unique<ScriptedUpdater>(*m_bridge);
        m_host = std::make_unique<HostApi>(*m_bridge);
        m_toasts = std::make_unique<Toasts>(10min);
        // OnRequest is the Linux way; checks() swaps in AfterDownload for the Windows rows.
        m_checks = std::make_unique<UpdateChecks>(*m_host, *m_toasts, UpdateChecks::Install::OnRequest);
        m_logged.clear();
        // Log lines are collected so tests can count warnings by their text.
        Log::setSink([this](Log::Level, const QString& line) { m_logged.append(line); });
    }

    void cleanup()
    {
        // The sink captures this, so it is dropped before anything else goes.
        Log::setSink({});
        m_checks.reset();
        m_toasts.reset();
        m_host.reset();
        // The bridge goes before the updater because its registered commands capture the updater;
        // in this order no command can run against a destroyed updater.
        m_bridge.reset();
        m_updater.reset();
    }

    void checks_data()
    {
        QTest::addColumn<bool>("windows");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<std::optional<QString>>("offered");
        // Exactly one failure flag is set from this, and the empty string sets none.
        QTest::addColumn<QString>("fails"); // "", "check", "download" or "install"
        QTest::addColumn<QStringList>("toasts");
        QTest::addColumn<int>("downloads");
        QTest::addColumn<int>("installs");
        QTest::addColumn<bool>("warned");

        const std::optional<QString> none;
        const std::optional<QString> newer = QStringLiteral("0.1.6");
        const QString ok;

        QTest::newRow("automatic, up to date") << false << false << none << ok << QStringList {} << 0 << 0 << false;
        QTest::newRow("manual, up to date")
            << false << true << none << ok << QStringList { "success: You're up to date" } << 0 << 0 << false;
        // On Linux an automatic check downloads but never installs and ends with the offer to
        // install.
        QTest::newRow("automatic, newer: download only, then the offer to install")
            << false << false << newer << ok << QStringList { readyToInstallLine } << 1 << 0 << false;
        QTest::newRow("manual, newer: downloading, installed, then ready")
            << false << true << newer << ok << QStringList { downloadingLine, readyLine } << 1 << 1 << false;
        QTest::newRow("automatic, feed unreachable: only logged")
            << false << false << none << "check" << QStringList {} << 0 << 0 << true;
        QTest::newRow("manual, feed unreachable")
            << false << true << none << "check" << QStringList { failedLine } << 0 << 0 << true;
        // The download is counted though refused; the automatic check shows nothing and only logs
        // the warning.
        QTest::newRow("automatic, download refused: only logged")
            << false << false << newer << "download" << QStringList {} << 1 << 0 << true;
        QTest::newRow("manual, download refused")
            << false << true << newer << "download" << QStringList { downloadingLine, failedLine } << 1 << 0 << true;
        // Install refused after the download: one install is recorded, but installedVersion stays
        // empty because fails is not empty.
        QTest::newRow("manual, install refused")
            << false << true << newer << "install" << QStringList { downloadingLine, failedLine } << 1 << 1 << true;
        QTest::newRow("Windows, automatic, newer: silent install, then ready")
            << true << false << newer << ok << QStringList { readyLine } << 1 << 1 << false;
        QTest::newRow("Windows, manual, newer: downloading, then ready")
            << true << true << newer << ok << QStringList { downloadingLine, readyLine } << 1 << 1 << false;
        // On the AfterDownload path the single call counts as both a download and an install, and
        // an automatic failure still only logs.
        QTest::newRow("Windows, automatic, install refused: only logged")
            << true << false << newer << "install" << QStringList {} << 1 << 1 << true;
    }

    void checks()
    {
        QFETCH(bool, windows);
        QFETCH(bool, manual);
        QFETCH(std::optional<QString>, offered);
        QFETCH(QString, fails);
        QFETCH(QStringList, toasts);
        QFETCH(int, downloads);
        QFETCH(int, installs);
        QFETCH(bool, warned);
        // Replacing the checker destroys the OnRequest one built in init(); only the new one is
        // used below.
        if (windows)
            m_checks = std::make_unique<UpdateChecks>(*m_host, *m_toasts, UpdateChecks::Install::AfterDownload);
        m_updater->offered = offered;
        m_updater->checkFails = fails == QLatin1StringView("check");
        m_updater->downloadFails = fails == QLatin1StringView("download");
        m_updater->installFails = fails == QLatin1StringView("install");

        runCheck(manual);
        QCOMPARE(m_updater->checks, 1);
        QCOMPARE(toastLines(*m_toasts), toasts);
        QCOMPARE(m_updater->downloads.size(), downloads);
        QCOMPARE(m_updater->installs.size(), installs);
        // Every call must carry 41, the handle of "0.1.6", the only version these rows offer.
        for (const qint64 rid : m_updater->downloads + m_updater->installs)
            QCOMPARE(rid, 41); // the handle of that check's offer
        // An installed version exists only when an install was called and nothing failed; "manual,
        // install refused" has one install but a non-empty fails, so it must be absent.
        QCOMPARE(m_checks->installedVersion().has_value(), installs && fails.isEmpty());
        // Exactly one warning per failing row, and none otherwise.
        QCOMPARE(m_logged.filter(QStringLiteral("[ui:warning] Update check failed")).size(), warned ? 1 : 0);
        QCOMPARE(m_updater->restarts, 0);
    }

    // An automatic check never opens the authorisation prompt; "Install and restart" opens it once,
    // and the program restarts after it. Later checks neither download nor offer it again.
    void installRunsWhenTheUserAsks()
    {
        m_updater->offered = QStringLiteral("0.1.6");
        runCheck(false);
        runCheck(false);
        QCOMPARE(m_updater->downloads.size(), 1);
        QVERIFY(m_updater->installs.isEmpty());
        QCOMPARE(toastLines(*m_toasts), QStringList { readyToInstallLine });
        QCOMPARE(*m_checks->readyVersion(), QStringLiteral("0.1.6"));

        // The offer is the last visible toast; triggering it runs its action.
        const Toasts::Id offer = m_toasts->visibleIds().constLast();
        m_toasts->trigger(offer);
        // The first trigger removes the toast, so the second finds nothing to run and installs
        // stays at one handle.
        m_toasts->trigger(offer); // gone already: no second prompt
        // Polled, because the restart follows the install asynchronously.
        QTRY_COMPARE(m_updater->restarts, 1);
        QCOMPARE(m_updater->installs, QList<qint64> { 41 });
        QCOMPARE(*m_checks->installedVersion(), QStringLiteral("0.1.6"));
        QVERIFY(!m_checks->readyVersion());
        QVERIFY(m_toasts->visibleIds().isEmpty());

        // Installed in this run: an automatic check is silent, a manual one offers the restart.
        runCheck(false);
        // Already installed: an automatic check shows no toast and, as the counts below show,
        // downloads nothing.
        QVERIFY(m_toasts->visibleIds().isEmpty());
        runCheck(true);
        QCOMPARE(toastLines(*m_toasts), QStringList { readyLine });
        QCOMPARE(m_updater->downloads.size(), 1);
        QCOMPARE(m_updater->installs.size(), 1);
    }

    // A refused prompt is said once and the offer comes back for another try; it never comes back
    // by itself at the next automatic check.
    void refusedInstallCanBeTriedAgain()
    {
        m_updater->offered = QStringLiteral("0.1.6");
        runCheck(false);
        // Set after the download, so only the install is refused.
        m_updater->installFails = true;
        m_toasts->trigger(m_toasts->visibleIds().constLast());
        QTRY_COMPARE(m_updater->installs.size(), 1);
        // Polled until the error toast and the returned offer are both shown, in id order.
        QTRY_COMPARE(toastLines(*m_toasts),
            (QStringList { QStringLiteral("error: The update wasn't installed | The update was not installed: "
                                          "authorisation was refused."),
                readyToInstallLine }));
        QCOMPARE(m_logged.filter(QStringLiteral("[ui:warning] Update install failed")).size(), 1);
        QCOMPARE(m_updater->restarts, 0);

        // Clearing first shows that the next automatic check does not bring the offer back by
        // itself.
        m_toasts->clear();
        runCheck(false);
        QVERIFY(m_toasts->visibleIds().isEmpty());
        QCOMPARE(m_updater->installs.size(), 1);

        // A manual check installs what is downloaded already, without downloading it again.
        m_updater->installFails = false;
        runCheck(true);
        QCOMPARE(toastLines(*m_toasts), QStringList { readyLine });
        QCOMPARE(m_updater->downloads.size(), 1);
        // The second install reuses the earlier download: downloads stays at 1.
        QCOMPARE(m_updater->installs.size(), 2);
        QCOMPARE(m_updater->restarts, 0);
    }

    // A manual check while an automatic one downloads waits for that download: one download, one
    // prompt. The offer of the automatic check is taken back as the install starts.
    void manualCheckDuringAnAutomaticDownload()
    {
        m_updater->offered = QStringLiteral("0.1.6");
        m_updater->holdDownloads = true;
        auto automatic = m_checks->check(false);
        // Wait until the automatic check's download is parked in held.
        QTRY_COMPARE(m_updater->downloads.size(), 1);
        auto manual = m_checks->check(true);
        QTRY_COMPARE(m_updater->checks, 2);
        // Lets the manual check run as far as it can before the release; it must not start a
        // second download or an install.
        QCoreApplication::processEvents();
        QCOMPARE(m_updater->downloads.size(), 1);
        QVERIFY(m_updater->installs.isEmpty());

        m_updater->release();
        // Both tasks finish from the one released download.
        QTRY_VERIFY(automatic.isReady() && manual.isReady());
        QCOMPARE(m_updater->downloads.size(), 1);
        QCOMPARE(m_updater->installs, QList<qint64> { 41 });
        // Only the ready line is left: the automatic check's offer to install was removed when the
        // install started.
        QCOMPARE(toastLines(*m_toasts), QStringList { readyLine });
    }

    // Once installed, the same offer is not downloaded again; a newer offer is, with its own offer.
    void newerOfferAfterAnInstall()
    {
        m_updater->offered = QStringLiteral("0.1.6");
        runCheck(true);
        QCOMPARE(*m_checks->installedVersion(), QStringLiteral("0.1.6"));
        m_toasts->clear();

        m_updater->offered = QStringLiteral("0.1.7");
        runCheck(false);
        // The newer version has handle 42, so it is downloaded even though 0.1.6 is installed.
        QCOMPARE(m_updater->downloads, (QList<qint64> { 41, 42 }));
        QCOMPARE(m_updater->installs.size(), 1);
        // The newest toast names the newer version, so the newer download raised its own offer.
        QCOMPARE(m_toasts->find(m_toasts->visibleIds().constLast())->title, QStringLiteral("Dorvik 0.1.7 is ready"));
        QCOMPARE(*m_checks->readyVersion(), QStringLiteral("0.1.7"));
    }

    void restartNowAsksTheHost()
    {
        m_updater->offered = QStringLiteral("0.1.6");
        runCheck(true);
        m_toasts->trigger(m_toasts->visibleIds().constLast());
        // A manual check on a newer offer leaves the ready toast; its "Restart now" action calls
        // the host's restart.
        QTRY_COMPARE(m_updater->restarts, 1);
    }

    // One check at once, then one per period counted from the start, until the checker goes.
    void automaticChecksRunWhileTheCheckerLives()
    {
        Timing timing;
        timing.updateCheck = 100ms;
        // The constructor schedules the checks; the first one runs without waiting a period.
        auto automatic = std::make_unique<AutomaticUpdateChecks>(*m_checks, timing);
        QVERIFY(automatic->isScheduled());
        QTRY_VERIFY(m_updater->checks >= 1);
        // At a 100 ms period three checks come well within the 10 second limit.
        QTRY_VERIFY_WITH_TIMEOUT(m_updater->checks >= 3, 10'000);
        automatic.reset();
        // Lets events already posted run, so the count taken next no longer moves.
        QCoreApplication::processEvents();
        const int checks = m_updater->checks;
        // 350 ms is three and a half periods: any surviving timer would have added checks.
        QTest::qWait(350);
        QCOMPARE(m_updater->checks, checks);
        // Nothing is offered, so automatic checks that find no update stay silent.
        QVERIFY(m_toasts->visibleIds().isEmpty());

        // Signing in again checks at once, before any period has passed.
        timing.updateCheck = 1h;
        automatic = std::make_unique<AutomaticUpdateChecks>(*m_checks, timing);
        QTRY_COMPARE(m_updater->checks, checks + 1);
    }

private:
    void runCheck(bool manual)
    {
        auto task = m_checks->check(manual);
        // QTRY_VERIFY polls with the event loop running, so the task's asynchronous steps can
        // complete.
        QTRY_VERIFY(task.isReady());
    }

    std::unique_ptr<HostBridge> m_bridge;
    std::unique_ptr<ScriptedUpdater> m_updater;
    std::unique_ptr<HostApi> m_host;
    std::unique_ptr<Toasts> m_toasts;
    // The checker holds the host and toasts it was built with, so cleanup() resets it before them.
    std::unique_ptr<UpdateChecks> m_checks;
    QStringList m_logged;
};

QTEST_MAIN(TestUpdateChecks)
#include "TestUpdateChecks.moc"
