// Run: BenchTracking [-median 9] in a release build. Goals on the development machine: a 2,000-entry
// answer decoded and sorted in under 15 ms; an elapsed tick that recomputes one number and notifies.
// The parts (the list read from the answer's text, the sort) are measured alone as well, and beside
// them what Qt's JSON reader would spend on the same answer (the general path every other answer
// takes), to show why the entry lists have their own reader.

#include "lib/clock/Clock.h"
#include "ui/service/ServiceClients.h"
#include "ui/service/WireFormat.h"
#include "ui/tracking/ElapsedTicker.h"
#include "ui/tracking/EntryLists.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

using namespace dorvik;

namespace {

// Answers every request with one canned body, at once.
class CannedTransport final : public Transport {
public:
    explicit CannedTransport(QByteArray body)
        : m_body(std::move(body))
    {
    }
    QCoro::Task<HttpAnswer> send(HttpRequest) override
    {
        HttpAnswer answer;
        answer.status = 200;
        answer.headers.insert(QStringLiteral("content-type"), QStringLiteral("application/json; charset=utf-8"));
        answer.body = m_body;
        co_return answer;
    }

private:
    QByteArray m_body;
};

// A GetAllForUser answer as the service writes it: the envelope around `count` full records whose
// starts lie in random order over the last eight days.
QByteArray answerOf(int count)
{
    QRandomGenerator random(42);
    const QDateTime now = QDateTime::currentDateTime();
    QJsonArray entries;
    for (int i = 0; i < count; ++i) {
        const QDateTime start = now.addSecs(-qint64(random.bounded(8 * 86'400)));
        const qint64 duration = 300 + random.bounded(7200);
        const QJsonObject timeEntry { { QStringLiteral("durationInHours"), duration / 3600.0 },
            { QStringLiteral("durationWithTimerInHours"), duration / 3600.0 }, { QStringLiteral("duration"), duration },
            { QStringLiteral("durationWithTimer"), duration },
            { QStringLiteral("notes"), QStringLiteral("Entry number %1 with a description of ordinary length").arg(i) },
            { QStringLiteral("isLocked"), false }, { QStringLiteral("isClosed"), false },
            { QStringLiteral("isBilled"), false }, { QStringLiteral("timeStartedAt"), wire::dateTime(start) },
            { QStringLiteral("timerStopAt"), wire::dateTime(start.addSecs(duration)) },
            { QStringLiteral("isRunning"), false }, { QStringLiteral("billable"), i % 3 == 0 },
            { QStringLiteral("billableRate"), 95.0 }, { QStringLiteral("billableTimeRateId"), QJsonValue() },
            { QStringLiteral("startedAsRunning"), true }, { QStringLiteral("costRate"), QJsonValue() },
            { QStringLiteral("costTimeRateId"), QJsonValue() }, { QStringLiteral("userId"), 1 },
            { QStringLiteral("projectId"), 1 + i % 4 }, { QStringLiteral("taskId"), 1 + i % 3 },
            { QStringLiteral("billableAmount"), 12.5 }, { QStringLiteral("costAmount"), QJsonValue() },
            { QStringLiteral("locked"), false }, { QStringLiteral("textPrompt"), QJsonValue() },
            { QStringLiteral("userSuppressedDescriptionValidationId"), QJsonValue() },
            { QStringLiteral("userSuppressedDescriptionValidationEmail"), QJsonValue() },
            { QStringLiteral("hasDescriptionValidationWarning"), false },
            { QStringLiteral("descriptionWarning"), QJsonValue() },
            { QStringLiteral("suggestedDescription"), QJsonValue() }, { QStringLiteral("id"), 10'000 + i } };
        const QJsonArray tags { QJsonObject { { QStringLiteral("name"), QStringLiteral("urgent") },
                                    { QStringLiteral("hexColor"), QStringLiteral("#E74C3C") },
                                    { QStringLiteral("id"), 1 } },
            QJsonObject { { QStringLiteral("name"), QStringLiteral("deep-work") },
                { QStringLiteral("hexColor"), QStringLiteral("#27AE60") }, { QStringLiteral("id"), 3 } } };
        entries.append(QJsonObject { { QStringLiteral("timeEntry"), timeEntry },
            { QStringLiteral("userFullName"), QStringLiteral("Ada Lovelace") },
            { QStringLiteral("userEmail"), QStringLiteral("ada@dorvik.test") },
            { QStringLiteral("projectName"), QStringLiteral("Website Redesign") },
            { QStringLiteral("projectHexColor"), QStringLiteral("#2E86DE") },
            { QStringLiteral("clientName"), QStringLiteral("Acme Corp") },
            { QStringLiteral("currency"), QStringLiteral("EUR") },
            { QStringLiteral("taskName"), QStringLiteral("Development") }, { QStringLiteral("tags"), tags },
            { QStringLiteral("tagNames"), QStringLiteral("urgent, deep-work") } });
    }
    const QJsonObject envelope { { QStringLiteral("result"), entries }, { QStringLiteral("success"), true },
        { QStringLiteral("error"), QJsonValue() }, { QStringLiteral("unAuthorizedRequest"), false },
        { QStringLiteral("__abp"), true } };
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

// The client's whole path for one answer: unwrap, decode, then the tracking context's sort.
QCoro::Task<> decodeAndSort(TimeEntriesClient& client, QList<TimeEntryView>& out)
{
    const QDateTime now = QDateTime::currentDateTime();
    std::optional<QList<TimeEntryView>> answer = co_await client.getAllForUser(now, now.addDays(-8), 1, true);
    out = answer.value_or(QList<TimeEntryView>());
    entries::sortNewestFirst(out);
}

} // namespace

class BenchTracking : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decodeAndSort2000()
    {
        CannedTransport transport(answerOf(2000));
        TimeEntriesClient client(QStringLiteral("http://127.0.0.1:1"), transport);
        QList<TimeEntryView> list;
        QBENCHMARK
        {
            // Completes without waiting: the canned transport answers at once.
            decodeAndSort(client, list);
        }
        QCOMPARE(list.size(), 2000);
        for (qsizetype i = 1; i < list.size(); ++i)
            QVERIFY(*list[i - 1].timeEntry->timeStartedAt >= *list[i].timeEntry->timeStartedAt);
    }

    // The list read from the answer's text, without the transport, the envelope's log line or the sort.
    void readOnly2000()
    {
        const QByteArray body = answerOf(2000);
        EntryListReader reader;
        std::optional<QList<TimeEntryView>> list;
        QBENCHMARK
        {
            list = reader.read(body);
        }
        QCOMPARE(list->size(), 2000);
    }

    // For comparison: the same answer through Qt's JSON reader, parse alone and parse with the records.
    void qtParseOnly2000()
    {
        const QByteArray body = answerOf(2000);
        QBENCHMARK
        {
            QJsonDocument::fromJson(body);
        }
    }

    void qtParseAndRecords2000()
    {
        const QByteArray body = answerOf(2000);
        std::optional<QList<TimeEntryView>> list;
        QBENCHMARK
        {
            list = TimeEntryView::listFromJson(
                QJsonDocument::fromJson(body).object().value(QLatin1StringView("result")));
        }
        QCOMPARE(list->size(), 2000);
    }

    void sortOnly2000()
    {
        CannedTransport transport(answerOf(2000));
        TimeEntriesClient client(QStringLiteral("http://127.0.0.1:1"), transport);
        QList<TimeEntryView> decoded;
        decodeAndSort(client, decoded);
        QRandomGenerator random(7);
        std::shuffle(decoded.begin(), decoded.end(), random);
        QBENCHMARK
        {
            QList<TimeEntryView> list = decoded;
            entries::sortNewestFirst(list);
        }
    }

    void elapsedTick()
    {
        ManualClock clock(QDateTime::currentMSecsSinceEpoch());
        ElapsedTicker ticker(clock, std::chrono::seconds(1));
        ticker.setStart(clock.now().addSecs(-3600));
        qint64 shown = 0;
        QObject listener;
        connect(&ticker, &ElapsedTicker::elapsedSecondsChanged, &listener, [&shown](qint64 s) { shown = s; });
        QBENCHMARK
        {
            clock.advanceMs(1000);
            ticker.tick();
        }
        QCOMPARE(shown, ticker.elapsedSeconds());
        QVERIFY(shown > 3600);
    }
};

QTEST_GUILESS_MAIN(BenchTracking)
#include "BenchTracking.moc"
