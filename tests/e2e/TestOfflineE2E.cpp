// The timer without the service, with the real dorvik binary: started while the stand-in service is
// stopped, kept over a restart of the program, stopped, and sent once the service is back: exactly
// one entry with the times of the offline start and stop.
#include "E2ESupport.h"

#include "tests/support/DevServerProcess.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace dorvik;
using test::pressKeys;
using test::ProgramUnderTest;
using test::runCommand;
using test::typeText;

class TestOfflineE2E : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { test::clearSavedSession(); }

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
        test::UserEntries service(baseUrl, QStringLiteral("ada@dorvik.test"));
        const auto offlineEntries = [&service] {
            QJsonArray found;
            for (const QJsonValue& view : service.all()) {
                if (view[QStringLiteral("timeEntry")][QStringLiteral("notes")].toString()
                    == QStringLiteral("Offline e2e"))
                    found.append(view[QStringLiteral("timeEntry")]);
            }
            return found;
        };

        qint64 startedAfter = 0;
        qint64 startedBefore = 0;
        {
            ProgramUnderTest app({ .accessible = true });
            app.signIn(QStringLiteral("ada@dorvik.test"));
            if (QTest::currentTestFailed())
                return;
            // The main screen opens with the description box focused; once Tab has moved the focus on,
            // the description typed before it is in the draft.
            QVERIFY2(app.waitForFocus(ProgramUnderTest::named(QStringLiteral("Description"))), app.where());
            typeText(QStringLiteral("Offline e2e"));
            pressKeys({ QStringLiteral("Tab") });
            QVERIFY2(app.waitForFocus(ProgramUnderTest::named(QStringLiteral("Select project"))), app.where());

            // Its exit status is not the point here (it reports a leak when stopped with the hub open).
            server->stop();
            QVERIFY(!server->isRunning());
            startedAfter = QDateTime::currentMSecsSinceEpoch();
            QCOMPARE(runCommand({ QStringLiteral("--toggle") }).line(), QStringLiteral("Timer started — Offline e2e"));
            startedBefore = QDateTime::currentMSecsSinceEpoch();
            QVERIFY(app.waitForLogLine(QRegularExpression(QStringLiteral("Timer change kept offline \\(start"))));
        }

        // Restarted without the service: the timer runs again from the journal.
        ProgramUnderTest app;
        QVERIFY(app.waitForStatus(QRegularExpression(QStringLiteral("^Running .*— Offline e2e$"))));
        // Time that has to pass, not a condition: the offline stop must come well after the start.
        QTest::qWait(2'000);
        const qint64 stoppedAfter = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(runCommand({ QStringLiteral("--toggle") }).line().startsWith(QStringLiteral("Timer stopped")));
        const qint64 stoppedBefore = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(app.waitForStatus(QStringLiteral("No timer running")));
        // Time that has to pass: long enough offline that an end at the moment the service came back
        // would show in the entry's duration.
        QTest::qWait(5'000);

        server = std::make_unique<test::DevServerProcess>(QStringList { QStringLiteral("--port"), port }, database);
        QVERIFY(server->isStarted());
        QCOMPARE(server->baseUrl(), baseUrl);
        // A replay tried while the service was away ends with changes still waiting; this one sends all.
        QVERIFY(app.waitForLogLine(
            QRegularExpression(QStringLiteral("Offline replay finished: [1-9][0-9]* sent, .*, 0 waiting")), 60'000));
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
