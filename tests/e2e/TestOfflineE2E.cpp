// The timer without the service, with the real dorvik binary: started while the stand-in service is
// stopped, kept over a restart of the program, stopped, and sent once the service is back: exactly
// one entry with the times of the offline start and stop.
#include "E2ESupport.h"

#include "tests/devserver/ServiceCaller.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace dorvik;
using test::mainWindow;
using test::run;
using test::xdotool;

namespace {

QString program()
{
    return QDir(test::buildDir()).filePath(QStringLiteral("app/dorvik"));
}

void keys(const QStringList& names)
{
    xdotool(QStringList { QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80") } + names);
    QTest::qWait(300);
}

void type(const QString& text)
{
    xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text });
    QTest::qWait(300);
}

// `dorvik ARGUMENTS` run to its end: the line it printed, or why not.
QString command(const QStringList& arguments)
{
    QProcess process;
    process.start(program(), arguments);
    if (!process.waitForFinished(60'000)) {
        process.kill();
        process.waitForFinished(5'000);
        return QStringLiteral("did not end within 60 s");
    }
    std::fputs(process.readAllStandardError().constData(), stderr);
    const QString out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return process.exitCode() == 0 ? out : QStringLiteral("exit %1: %2").arg(process.exitCode()).arg(out);
}

// The program, left running until destroyed.
class App {
public:
    App()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(program());
    }
    ~App()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10'000)) {
            m_process.kill();
            m_process.waitForFinished(5'000);
        }
    }

private:
    QProcess m_process;
};

} // namespace

class TestOfflineE2E : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        run(QStringLiteral("secret-tool"),
            { QStringLiteral("clear"), QStringLiteral("service"), QStringLiteral("com.karvelin.dorvik.desktop"),
                QStringLiteral("username"), QStringLiteral("session") });
    }

    void startRestartStopOfflineBecomesOneEntry()
    {
        QTemporaryDir dir;
        const QString database = dir.filePath(QStringLiteral("service.sqlite"));
        auto server = std::make_unique<test::DevServerProcess>(QStringList(), database);
        QVERIFY(server->isStarted());
        const QString baseUrl = server->baseUrl();
        const QString port = QString::number(server->port());
        QVERIFY(!test::writePreferences({ { QStringLiteral("dorvik.apiBaseUrl"), baseUrl },
                                            { QStringLiteral("dorvik.firstRunHintShown"), QStringLiteral("1") } })
                     .isEmpty());
        test::ServiceCaller api(baseUrl);
        const test::ServiceCaller::Session session = api.signIn(QStringLiteral("ada@dorvik.test"));

        qint64 startedAfter = 0;
        qint64 startedBefore = 0;
        {
            App app;
            QTRY_VERIFY_WITH_TIMEOUT(!mainWindow().isEmpty(), 30'000);
            QTRY_COMPARE_WITH_TIMEOUT(command({ QStringLiteral("--status") }), QStringLiteral("Signed out"), 30'000);
            xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), mainWindow() });
            QTest::qWait(500);
            type(QStringLiteral("ada@dorvik.test"));
            keys({ QStringLiteral("Tab") });
            type(test::DevServerProcess::seedPassword());
            keys({ QStringLiteral("Return") });
            QTRY_COMPARE_WITH_TIMEOUT(
                command({ QStringLiteral("--status") }), QStringLiteral("No timer running"), 30'000);
            // The main screen opens with the description box focused.
            type(QStringLiteral("Offline e2e"));
            QTest::qWait(1'500);

            // Its exit status is not the point here (it reports a leak when stopped with the hub open).
            server->stop();
            QVERIFY(!server->isRunning());
            startedAfter = QDateTime::currentMSecsSinceEpoch();
            QCOMPARE(command({ QStringLiteral("--toggle") }), QStringLiteral("Timer started — Offline e2e"));
            startedBefore = QDateTime::currentMSecsSinceEpoch();
        }

        // Restarted without the service: the timer runs again from the journal.
        App app;
        QTRY_VERIFY_WITH_TIMEOUT(
            command({ QStringLiteral("--status") }).endsWith(QStringLiteral("— Offline e2e")), 30'000);
        QVERIFY(command({ QStringLiteral("--status") }).startsWith(QStringLiteral("Running ")));
        QTest::qWait(2'000);
        const qint64 stoppedAfter = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(command({ QStringLiteral("--toggle") }).startsWith(QStringLiteral("Timer stopped")));
        const qint64 stoppedBefore = QDateTime::currentMSecsSinceEpoch();
        QCOMPARE(command({ QStringLiteral("--status") }), QStringLiteral("No timer running"));
        // Long enough offline that an end at the moment the service came back would show.
        QTest::qWait(5'000);

        server = std::make_unique<test::DevServerProcess>(QStringList { QStringLiteral("--port"), port }, database);
        QVERIFY(server->isStarted());
        QCOMPARE(server->baseUrl(), baseUrl);
        const auto offlineEntries = [&] {
            QJsonArray found;
            const QJsonArray all
                = api.get(QStringLiteral("/api/services/app/TimeEntries/GetAllForUser?UserId=%1").arg(session.userId),
                         session)
                      .result()
                      .toArray();
            for (const QJsonValue& view : all) {
                if (view[QStringLiteral("timeEntry")][QStringLiteral("notes")].toString()
                    == QStringLiteral("Offline e2e"))
                    found.append(view[QStringLiteral("timeEntry")]);
            }
            return found;
        };
        QTRY_COMPARE_WITH_TIMEOUT(offlineEntries().size(), 1, 60'000);
        // Nothing more arrives later.
        QTest::qWait(3'000);
        const QJsonArray entries = offlineEntries();
        QCOMPARE(entries.size(), 1);
        const QJsonObject entry = entries.first().toObject();
        QCOMPARE(entry[QStringLiteral("isRunning")].toBool(), false);
        const qint64 start = QDateTime::fromString(entry[QStringLiteral("timeStartedAt")].toString(), Qt::ISODateWithMs)
                                 .toMSecsSinceEpoch();
        QVERIFY2(start >= startedAfter && start <= startedBefore, qPrintable(QString::number(start)));
        const qint64 end = start + entry[QStringLiteral("duration")].toInteger() * 1000;
        QVERIFY2(end >= stoppedAfter - 1'000 && end <= stoppedBefore, qPrintable(QString::number(end)));
    }
};

QTEST_GUILESS_MAIN(TestOfflineE2E)
#include "TestOfflineE2E.moc"
