/*
 * Checks the conventions the service layer keeps on the wire. Dates are written with the local
 * offset and read back into local time, compared against Qt's own ISO reading. Entry lists are
 * read by the fast EntryListReader and by TimeEntryView::listFromJson, which must agree member by
 * member. Clients built on NetworkTransport are run against a ScriptedHttpServer whose scripted
 * answers they receive and whose recorded requests the tests inspect, while test::await and
 * test::failureOf drive each call to a value or an exception. errorText then turns those
 * exceptions into user text.
 */
#include "lib/bridge/Bridge.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/ScriptedHttpServer.h"
#include "ui/service/EntryListReader.h"
#include "ui/service/ServiceCall.h"
#include "ui/service/ServiceClients.h"
#include "ui/service/ServiceErrors.h"
#include "ui/service/WireFormat.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QTest>
#include <QTimeZone>

#include <ctime>

using namespace dorvik;
using test::ScriptedHttpServer;

namespace {

// Setting TZ alone may leave the C library's cached zone in place; tzset makes the change take
// effect at once for local-time conversions.
void setZone(const char* tz)
{
    qputenv("TZ", tz);
    tzset();
}

} // namespace

class TestServiceConventions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each slot starts in a fixed zone one hour east of UTC, so expected strings do not depend on
    // the machine. A POSIX TZ string gives the offset with an inverted sign, hence "-1" for
    // +01:00.
    void init() { setZone("<+01>-1"); }

    void wireDateTimeWrittenWithLocalOffset_data()
    {
        QTest::addColumn<QByteArray>("tz");
        QTest::addColumn<QDateTime>("value");
        QTest::addColumn<QString>("wire");
        // The last millisecond of a day is written with its milliseconds and the +01:00 offset,
        // not converted to UTC.
        QTest::newRow("UTC+01:00") << QByteArray("<+01>-1")
                                   << QDateTime(QDate(2026, 12, 14), QTime(23, 59, 59, 999), Qt::LocalTime)
                                   << "2026-12-14T23:59:59.999+01:00";
        QTest::newRow("zero offset is +00:00, never Z")
            << QByteArray("UTC") << QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6), Qt::LocalTime)
            << "2026-01-02T03:04:05.006+00:00";
        // The POSIX string "<-0330>3:30" is three and a half hours west of UTC, so the offset is
        // written as -03:30.
        QTest::newRow("negative offset with minutes")
            << QByteArray("<-0330>3:30") << QDateTime(QDate(2026, 6, 1), QTime(8, 0), Qt::LocalTime)
            << "2026-06-01T08:00:00.000-03:30";
    }
    void wireDateTimeWrittenWithLocalOffset()
    {
        QFETCH(QByteArray, tz);
        QFETCH(QDateTime, value);
        QFETCH(QString, wire);
        setZone(tz.constData());
        // The value is rebuilt after setZone, so it is local to the row's zone rather than the
        // zone current when the data table was made.
        const QDateTime local(value.date(), value.time(), Qt::LocalTime);
        QCOMPARE(wire::dateTime(local), wire);
    }

    void wireDateTimeRead_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("local");
        // In the +01:00 zone set by init, 08:00Z reads as 09:00 local.
        QTest::newRow("Z is that instant") << "2026-12-14T08:00:00Z"
                                           << "2026-12-14 09:00:00.000";
        QTest::newRow("offset is that instant") << "2026-12-14T08:00:00+03:00"
                                                << "2026-12-14 06:00:00.000";
        QTest::newRow("no offset is local") << "2026-12-14T08:00:00"
                                            << "2026-12-14 08:00:00.000";
        // Fraction digits past milliseconds are cut, not rounded: .1234567 keeps 123.
        QTest::newRow("long fraction") << "2026-12-14T08:00:00.1234567Z"
                                       << "2026-12-14 09:00:00.123";
        QTest::newRow("short fraction") << "2026-12-14T08:00:00.1Z"
                                        << "2026-12-14 09:00:00.100";
        // 08:00 at -03:30 is 11:30 UTC, which is 12:30 at +01:00; the fraction .12 becomes 120 ms.
        QTest::newRow("offset with minutes") << "2026-12-14T08:00:00.12-03:30"
                                             << "2026-12-14 12:30:00.120";
        // 24:00 is read as 00:00Z on the next day, which is 01:00 local.
        QTest::newRow("midnight at the end of a day") << "2026-12-14T24:00:00Z"
                                                      << "2026-12-15 01:00:00.000";
        QTest::newRow("space for T") << "2026-12-14 08:00:00Z"
                                     << "2026-12-14 09:00:00.000";
        QTest::newRow("no seconds") << "2026-12-14T08:00+01:00"
                                    << "2026-12-14 08:00:00.000";
        QTest::newRow("lower-case z") << "2026-12-14T08:00:00z"
                                      << "2026-12-14 09:00:00.000";
        // 2026 is no leap year, so 29 February is refused. This row and the ones below expect no
        // value, shown as an empty string.
        QTest::newRow("no such day") << "2026-02-29T08:00:00Z"
                                     << "";
        QTest::newRow("second 60") << "2026-12-14T08:00:60Z"
                                   << "";
        QTest::newRow("trailing text") << "2026-12-14T08:00:00Zx"
                                       << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("garbage") << "yesterday"
                                 << "";
    }
    void wireDateTimeRead()
    {
        QFETCH(QString, text);
        QFETCH(QString, local);
        const auto read = wire::readDateTime(QJsonValue(text));
        // An unread value compares as an empty string, matching the rows that expect a failure.
        QCOMPARE(read ? read->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) : QString(), local);
        // Reading from a std::string must give the same optional as reading from a JSON string. A
        // JSON undefined value gives no value.
        QCOMPARE(wire::readDateTime(text.toStdString()), read);
        QVERIFY(!wire::readDateTime(QJsonValue()).has_value());
    }

    // Our own reader of the service's usual shape against Qt's: the same instant and the same local
    // reading, over years, offsets, fractions and both sides of daylight-saving changes.
    void wireDateTimeReadLikeQt()
    {
        setZone("Europe/Berlin");
        const char* offsets[] = { "Z", "+01:00", "-03:30", "+05:45", "+14:00", "-12:00", "+00:00" };
        const char* fractions[] = { "", ".5", ".25", ".999", ".1234567" };
        // The fixed seed makes the 2000 samples the same on every run.
        QRandomGenerator random(11);
        for (int i = 0; i < 2000; ++i) {
            const qint64 seconds = random.bounded(Q_INT64_C(0), Q_INT64_C(4'102'444'800)); // 1970 to 2100
            // Indexing fractions by i % 5 and offsets by i % 7 cycles them independently; since 5
            // and 7 share no factor, all 35 pairs occur.
            const QString text
                = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
                + QLatin1String(fractions[i % 5]) + QLatin1String(offsets[i % 7]);
            // Qt is given the text with ".1234567" cut to ".123", so both readers are compared at
            // the millisecond the wire reader keeps. The result is then moved into local time to
            // match what readDateTime returns.
            QDateTime expected = QDateTime::fromString(QString(text).remove(QStringLiteral("4567")), Qt::ISODateWithMs);
            expected = expected.toLocalTime();
            const std::optional<QDateTime> read = wire::readDateTime(QJsonValue(text));
            // QDateTime equality compares instants. The separate date and time checks also require
            // the same local reading, which could differ near a daylight-saving change.
            QVERIFY2(read && *read == expected, qPrintable(text));
            QCOMPARE(read->date(), expected.date());
            QCOMPARE(read->time(), expected.time());
        }
    }

    void wireDateTimeAcrossDaylightSaving()
    {
        // Berlin is used for its daylight-saving changes; init's fixed zone has none.
        setZone("Europe/Berlin");
        // 29 March 2026, 01:30 UTC is 03:30 summer time; 00:30 UTC is 01:30 winter time.
        QCOMPARE(wire::dateTime(*wire::readDateTime(QJsonValue(QStringLiteral("2026-03-29T01:30:00Z")))),
            QStringLiteral("2026-03-29T03:30:00.000+02:00"));
        QCOMPARE(wire::dateTime(*wire::readDateTime(QJsonValue(QStringLiteral("2026-03-29T00:30:00Z")))),
            QStringLiteral("2026-03-29T01:30:00.000+01:00"));

        // An entry's end computed across the change back to winter time reads in winter time:
        // 02:30 summer time plus two hours is 03:30 winter time.
        TimeEntry entry;
        // 00:30Z on 25 October 2026 is 02:30 summer time, half an hour before the clocks go back.
        entry.timeStartedAt = wire::readDateTime(QJsonValue(QStringLiteral("2026-10-25T00:30:00Z")));
        entry.duration = 7200;
        QCOMPARE(entry.timeStartedAt->time(), QTime(2, 30));
        QCOMPARE(entry.end()->time(), QTime(3, 30));
        // The end adds the duration as elapsed time: 7,200,000 ms lie between the two instants,
        // although the local clock moves only from 02:30 to 03:30.
        QCOMPARE(entry.end()->toMSecsSinceEpoch() - entry.timeStartedAt->toMSecsSinceEpoch(), 7'200'000);
    }

    // The fast reader of entry lists against the general reading, member by member, on records with
    // every member, missing members, members of the wrong type and elements that are no records.
    void entryListReadLikeTheGeneralReading_data()
    {
        QTest::addColumn<QByteArray>("result");
        // The id 9007199254740993 is 2^53 + 1, beyond a double's exact range, so both readers must
        // drop it alike. The notes mix escapes, a tab and a character outside the basic plane, and
        // one tag carries only an id.
        QTest::newRow("full record") << QByteArray(
            R"([{"timeEntry":{"duration":5400,"notes":"Écrire \u00e9 \u0022quoted\u0022 tab\t 🚀","isLocked":false,)"
            R"("isClosed":true,"isBilled":false,"timeStartedAt":"2026-12-14T08:00:00.123+01:00",)"
            R"("timerStopAt":"2026-12-14T09:30:00.1234567Z","isRunning":false,"billable":true,)"
            R"("projectId":12,"taskId":0,"id":9007199254740993},"projectName":"Website",)"
            R"("projectHexColor":"#2E86DE","taskName":"Design","tags":[{"name":"urgent",)"
            R"("hexColor":"E74C3C","id":1},{"id":3}],"userEmail":"x","tagNames":"urgent"}])");
        QTest::newRow("members missing or null")
            << QByteArray(R"([{"timeEntry":{"id":1,"notes":null,"timeStartedAt":null,"projectId":null},)"
                          R"("projectName":null,"tags":null},{},{"timeEntry":{}}])");
        // Strings, booleans and numbers sit where other types belong; a timerStopAt without an
        // offset, and a fractional or exponent number, test the readers' conversions.
        QTest::newRow("members of the wrong type")
            << QByteArray(R"([{"timeEntry":{"id":"7","duration":1.75,"isLocked":0,"notes":42,"billable":"true",)"
                          R"("timeStartedAt":"yesterday","timerStopAt":"2026-12-14T08:00:00","projectId":-3,)"
                          R"("taskId":1e3},"projectName":[],"tags":{"id":1},"taskName":false}])");
        // Elements that are not objects, a timeEntry that is an array, and tags holding null and a
        // number must still read the same in both readers.
        QTest::newRow("elements that are no records")
            << QByteArray(R"([null,5,"text",[],{"timeEntry":[1]},{"timeEntry":null,"tags":[null,7,{"name":""}]}])");
        QTest::newRow("empty list") << QByteArray("[]");
        // The second timeEntry replaces the first whole, so id 2 counts. The tag's id is given
        // last as "x", a string, which both readers must treat alike.
        QTest::newRow("members named twice: the last counts")
            << QByteArray(R"([{"timeEntry":{"projectId":false,"id":1,"projectId":12,"notes":"a","notes":null},)"
                          R"("tags":null,"tags":[{"id":3,"id":"x"}],"timeEntry":{"id":2,"projectId":12}}])");
    }
    void entryListReadLikeTheGeneralReading()
    {
        QFETCH(QByteArray, result);
        // The fast reader gets the whole envelope and must skip the members after "result"; the
        // general reading is given only the bare array.
        const QByteArray envelope = R"({"result":)" + result + R"(,"success":true,"error":null,"__abp":true})";
        const std::optional<QList<TimeEntryView>> fast = EntryListReader().read(envelope);
        const std::optional<QList<TimeEntryView>> general = TimeEntryView::listFromJson(parseJsonText(result));
        QVERIFY(fast && general);
        QCOMPARE(fast->size(), general->size());
        for (qsizetype i = 0; i < fast->size(); ++i)
            QVERIFY2(fast->at(i) == general->at(i), qPrintable(QStringLiteral("element %1").arg(i)));
        // The envelope's own members as well: a second "result" replaces the first.
        const std::optional<QList<TimeEntryView>> second
            = EntryListReader().read(R"({"result":[{"timeEntry":{"id":99}}],"result":)" + result + '}');
        QVERIFY(second && *second == *general);
    }

    // Numbers beyond what a double holds exactly (±2^53) are absent, in both readers alike, for every
    // integer member; whole parts of smaller numbers are kept.
    void integersBeyondExactRangeAreAbsent_data()
    {
        QTest::addColumn<QByteArray>("number");
        QTest::addColumn<std::optional<qint64>>("expected");
        // 2^53, 9007199254740992, is the largest magnitude expected to be kept.
        const qint64 exact = qint64(1) << 53;
        QTest::newRow("1e300") << QByteArray("1e300") << std::optional<qint64>();
        QTest::newRow("-1e300") << QByteArray("-1e300") << std::optional<qint64>();
        // 9.3e18 lies past the int64 range as well as past 2^53.
        QTest::newRow("9.3e18") << QByteArray("9.3e18") << std::optional<qint64>();
        QTest::newRow("-9.3e18") << QByteArray("-9.3e18") << std::optional<qint64>();
        QTest::newRow("int64 max") << QByteArray("9223372036854775807") << std::optional<qint64>();
        QTest::newRow("int64 min") << QByteArray("-9223372036854775808") << std::optional<qint64>();
        QTest::newRow("uint64 max") << QByteArray("18446744073709551615") << std::optional<qint64>();
        // One past 2^53 is dropped, while 2^53 itself, written as an integer or as a double, is
        // kept.
        QTest::newRow("2^53 + 1") << QByteArray("9007199254740993") << std::optional<qint64>();
        QTest::newRow("2^53") << QByteArray("9007199254740992") << std::optional<qint64>(exact);
        QTest::newRow("-2^53") << QByteArray("-9007199254740992") << std::optional<qint64>(-exact);
        QTest::newRow("2^53 as a double") << QByteArray("9.007199254740992e15") << std::optional<qint64>(exact);
        // Fractions keep their whole part, cut toward zero: 5400.9 gives 5400 and -3.5 gives -3.
        QTest::newRow("fraction") << QByteArray("5400.9") << std::optional<qint64>(5400);
        QTest::newRow("negative fraction") << QByteArray("-3.5") << std::optional<qint64>(-3);
        QTest::newRow("plain") << QByteArray("42") << std::optional<qint64>(42);
    }
    void integersBeyondExactRangeAreAbsent()
    {
        QFETCH(QByteArray, number);
        QFETCH(std::optional<qint64>, expected);
        // The same number goes into every integer member, including a tag's id, so each member's
        // reading is checked.
        const QByteArray result = R"([{"timeEntry":{"duration":)" + number + R"(,"projectId":)" + number
            + R"(,"taskId":)" + number + R"(,"id":)" + number + R"(},"tags":[{"id":)" + number + R"(}]}])";
        const auto fast = EntryListReader().read(R"({"result":)" + result + "}");
        const auto general = TimeEntryView::listFromJson(parseJsonText(result));
        QVERIFY(fast && general && fast->size() == 1 && general->size() == 1);
        for (const TimeEntryView& view : { fast->first(), general->first() }) {
            QCOMPARE(view.timeEntry->duration, expected);
            QCOMPARE(view.timeEntry->projectId, expected);
            QCOMPARE(view.timeEntry->taskId, expected);
            QCOMPARE(view.timeEntry->id, expected);
            QCOMPARE(view.tags->first().id, expected);
        }
        // Project::fromJson keeps the same range rule for its id.
        QCOMPARE(Project::fromJson(parseJsonText("{\"id\":" + number + "}")).id, expected);
        // An entry's end from its largest duration is still a valid moment.
        TimeEntry entry = general->first().timeEntry.value();
        // The entry read from the list has no start, so one is set; end() then depends only on the
        // duration.
        entry.timeStartedAt = QDateTime(QDate(2026, 12, 14), QTime(9, 0));
        QVERIFY(entry.end().has_value());
    }

    // The buffers of a large answer are let go a while after it; the reader reads on as before.
    void entryListReaderLetsLargeBuffersGo()
    {
        // About 1.3 MB of text: 4,000 entries with long notes.
        QByteArrayList entries;
        const QByteArray notes(300, 'x');
        for (int i = 0; i < 4000; ++i)
            entries.append("{\"timeEntry\":{\"id\":" + QByteArray::number(i) + ",\"notes\":\"" + notes + "\"}}");
        const QByteArray big = "{\"result\":[" + entries.join(',') + "]}";
        // A 20 ms period keeps the QTRY waits below short.
        EntryListReader reader(std::chrono::milliseconds(20));
        // A second round shows the buffer grows again after being released and the read still
        // succeeds.
        for (int round = 0; round < 2; ++round) {
            const auto list = reader.read(big);
            QVERIFY(list && list->size() == 4000 && list->last().timeEntry->id == 3999);
            // Right after a large read the buffer still exceeds keptCapacity. QTRY_COMPARE then
            // spins the event loop until the capacity falls to zero.
            QVERIFY(reader.capacity() > EntryListReader::keptCapacity);
            QTRY_COMPARE(reader.capacity(), std::size_t(0));
        }
        const auto small = reader.read("{\"result\":[{\"timeEntry\":{\"id\":7}}]}");
        QVERIFY(small && small->size() == 1 && small->first().timeEntry->id == 7);
        // A small answer leaves a buffer allocated right after it is read.
        QVERIFY(reader.capacity() > 0);
    }

    // Answers in any other shape are left to the general reading, which keeps its own outcome.
    void entryListAnswersOfOtherShapes()
    {
        EntryListReader reader;
        // The fast reader gives no value for a bare array, a null or object result, a missing
        // result, truncated JSON, a number too small for a double, and an empty body.
        for (const QByteArray& body : { QByteArray(R"([{"timeEntry":{"id":1}}])"), QByteArray(R"({"result":null})"),
                 QByteArray(R"({"result":{"id":1}})"), QByteArray(R"({"items":[]})"), QByteArray(R"({"result":[1,)"),
                 QByteArray(R"({"result":[{"timeEntry":{"id":1}}],"rate":1e-400})"), QByteArray() })
            QVERIFY2(!reader.read(body), body.constData());

        ScriptedHttpServer server;
        QNetworkAccessManager network;
        NetworkTransport transport(network, std::chrono::seconds(10));
        TimeEntriesClient entries(server.baseUrl(), transport);
        const QDateTime now = QDateTime::currentDateTime();
        server.always({ 200, R"({"result":[{"timeEntry":{"id":4}}],"success":true})" });
        // When the fast reader handles the answer, the client returns its list.
        const auto list = test::await(entries.getAllForUser(now, now, qint64(1), true));
        QVERIFY(list && list->size() == 1 && list->first().timeEntry->id == 4);
        server.always({ 200, R"({"result":null,"success":true})" });
        // A null result gives no list.
        QVERIFY(!test::await(entries.getAllForUser(now, now, qint64(1), true)));
        // Truncated JSON reaches the general reading, whose parser error surfaces as JsonError
        // rather than as an empty list.
        server.always({ 200, R"({"result":[1,)" });
        bool jsonError = false;
        try {
            std::rethrow_exception(test::failureOf(entries.getAllForUser(now, now, qint64(1), true)));
        } catch (const JsonError&) {
            jsonError = true;
        } catch (...) {
        }
        QVERIFY(jsonError);
        server.always({ 500, R"({"error":{"message":"Database down"}})" });
        // On status 500 the text comes from the body's error.message.
        QCOMPARE(errorText(test::failureOf(entries.getAllForUser(now, now, qint64(1), true)), QStringLiteral("fb")),
            QStringLiteral("Database down"));
        // The client's reader keeps working after the failures.
        server.always({ 200, R"({"result":[{"timeEntry":{"id":5}},{"timeEntry":{"id":6}}]})" });
        const auto after = test::await(entries.getAllForUser(now, now, qint64(1), true));
        QVERIFY(after && after->size() == 2 && after->last().timeEntry->id == 6);
    }

    void recentEntriesQueryIsPercentEncoded()
    {
        ScriptedHttpServer server;
        server.always({ 200, R"({"result":[]})" });
        QNetworkAccessManager network;
        NetworkTransport transport(network, std::chrono::seconds(10));
        TimeEntriesClient client(server.baseUrl(), transport);

        // max is passed before min, matching MaxTimeStartedAtFilter coming first in the query.
        const QDateTime max(QDate(2026, 12, 14), QTime(23, 59, 59, 999), Qt::LocalTime);
        const QDateTime min(QDate(2026, 12, 7), QTime(0, 0), Qt::LocalTime);
        const auto list = test::await(client.getAllForUser(max, min, qint64(42), true));
        QVERIFY(list.has_value());
        QCOMPARE(server.requests().size(), 1);
        const auto& r = server.requests().first();
        QCOMPARE(r.method, QByteArray("GET"));
        // ':' and '+' in the dates become %3A and %2B. In a query, an unencoded '+' is commonly
        // read as a space.
        QCOMPARE(r.target,
            QByteArray("/api/services/app/TimeEntries/GetAllForUser?"
                       "MaxTimeStartedAtFilter=2026-12-14T23%3A59%3A59.999%2B01%3A00&"
                       "MinTimeStartedAtFilter=2026-12-07T00%3A00%3A00.000%2B01%3A00&"
                       "UserId=42&ExcludeRunningEntry=true"));
        QCOMPARE(r.header("Accept"), QByteArray("text/plain"));
        // A GET carries no body, so no Content-Type header is sent.
        QVERIFY(r.header("Content-Type").isEmpty());
        // The characters -_.!~*'() stay literal, while space, '+', ':' and the UTF-8 bytes of é
        // are escaped.
        QCOMPARE(wire::percentEncode(QStringLiteral("a b+c:d-_.!~*'()é")), QByteArray("a%20b%2Bc%3Ad-_.!~*'()%C3%A9"));
    }

    void nullParameterIsRefusedBeforeSending_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("text");
        QTest::newRow("userId") << 0 << "The parameter 'userId' cannot be null.";
        QTest::newRow("id") << 1 << "The parameter 'id' cannot be null.";
        QTest::newRow("connectionId") << 2 << "The parameter 'connectionId' cannot be null.";
        QTest::newRow("entityId") << 3 << "The parameter 'entityId' cannot be null.";
    }
    // which picks one client call given nullptr for a required argument. The failure must name
    // that parameter.
    void nullParameterIsRefusedBeforeSending()
    {
        QFETCH(int, which);
        QFETCH(QString, text);
        ScriptedHttpServer server;
        QNetworkAccessManager network;
        NetworkTransport transport(network, std::chrono::seconds(10));
        TimeEntriesClient entries(server.baseUrl(), transport);
        UserWorkspaceClient workspace(server.baseUrl(), transport);
        std::exception_ptr error;
        switch (which) {
        case 0:
            error = test::failureOf(entries.getRunningEntryForUser(nullptr));
            break;
        case 1:
            error = test::failureOf(entries.stopTimeEntry(nullptr, QStringLiteral("c")));
            break;
        case 2:
            error = test::failureOf(entries.deleteEntry(qint64(1), nullptr));
            break;
        case 3:
            error = test::failureOf(workspace.removeFromWorkspace(qint64(2), nullptr));
            break;
        }
        QVERIFY(error);
        QCOMPARE(errorText(error, QStringLiteral("fallback")), text);
        // No recorded request shows the argument check happens before anything is sent.
        QCOMPARE(server.requests().size(), 0);
    }

    void answersAreUnwrappedAndDecoded()
    {
        ScriptedHttpServer server;
        QNetworkAccessManager network;
        NetworkTransport transport(network, std::chrono::seconds(10));
        TimeEntriesClient entries(server.baseUrl(), transport);
        TenantSettingsClient settings(server.baseUrl(), transport);
        UserWorkspaceClient workspace(server.baseUrl(), transport);

        // "result": null → empty record, no list, no value.
        server.always({ 200, R"({"result":null,"success":true,"__abp":true})" });
        // With a null result, the running entry is an empty record without a timeEntry.
        const TimeEntryView empty = test::await(entries.getRunningEntryForUser(qint64(1)));
        QVERIFY(!empty.timeEntry);
        QVERIFY(!test::await(workspace.getWorkspaceItems()).has_value());
        // A null result gives a value whose isNull holds, not a failure.
        QVERIFY(test::await(entries.createAndStartTimeEntry({}))->isNull());
        const TimesheetSettings none = test::await(settings.getTimesheetSettings());
        // Settings read from a null result keep their defaults, with the project not required and
        // duration-only off.
        QVERIFY(!none.isProjectRequiredField && !none.isDurationOnly());

        // A bare array without the envelope is decoded directly; ids stay exact up to 2^53.
        server.always({ 200,
            R"([{"timeEntry":{"id":9007199254740992,"duration":5400,"isRunning":false,)"
            R"("timeStartedAt":"2026-12-14T08:00:00Z","someNewMember":1},"userEmail":"x"}])" });
        const auto list = test::await(
            entries.getAllForUser(QDateTime::currentDateTime(), QDateTime::currentDateTime(), qint64(1), true));
        QCOMPARE(list->size(), 1);
        const TimeEntry e = *list->first().timeEntry;
        QCOMPARE(*e.id, Q_INT64_C(9007199254740992));
        QVERIFY(!list->first().projectName && !list->first().taskName && !list->first().tags);
        // 08:00Z is 09:00 at +01:00; adding 5400 s, one and a half hours, gives 10:30.
        QCOMPARE(e.end()->toString(QStringLiteral("yyyy-MM-dd HH:mm")), QStringLiteral("2026-12-14 10:30"));

        // Text that is not JSON on 200 fails with the parser's error; malformed "{" text is logged and
        // then fails the same way.
        server.always({ 200, "<html>oops</html>", "text/html" });
        // A non-JSON body on 200 fails, whatever its content type.
        QVERIFY(test::failureOf(entries.getRunningEntryForUser(qint64(1))));
        server.always({ 200, R"({"result": [1,)" });
        std::exception_ptr malformed = test::failureOf(entries.getRunningEntryForUser(qint64(1)));
        QVERIFY(malformed);
        try {
            std::rethrow_exception(malformed);
        } catch (const JsonError&) {
        } catch (...) {
            QFAIL("expected a JsonError");
        }

        // 204 is success with no value.
        server.always({ 204, {} });
        // 204 with no body completes deleteEntry without failure.
        QVERIFY(!test::failureOf(entries.deleteEntry(qint64(1), QStringLiteral("c"))));
    }

    void unexpectedStatusIsApiException()
    {
        ScriptedHttpServer server;
        QNetworkAccessManager network;
        NetworkTransport transport(network, std::chrono::seconds(10));
        TimeEntriesClient entries(server.baseUrl(), transport);
        // 201 is a 2xx status but not the one the client accepts for this call, so it fails as
        // ApiException; the X-Trace header is carried along.
        server.always({ 201, R"({"result":{}})", "application/json", { { "X-Trace", "abc" } } });
        const std::exception_ptr error = test::failureOf(entries.getRunningEntryForUser(qint64(1)));
        try {
            std::rethrow_exception(error);
        } catch (const ApiException& e) {
            QCOMPARE(e.status(), 201);
            // Unwrapping runs for every 2xx answer, so the body is the "result" member's text.
            QCOMPARE(e.response(), QStringLiteral("{}"));
            // The header is found under its lower-case name.
            QCOMPARE(e.headers().value(QStringLiteral("x-trace")), QStringLiteral("abc"));
            // The body has no error.message, so the generic text is used.
            QCOMPARE(e.message(), QStringLiteral("An unexpected server error occurred."));
        } catch (...) {
            QFAIL("expected an ApiException");
        }
    }

    void errorTexts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::newRow("error message") << 500
                                       << QByteArray(
                                              R"({"error":{"message":"Invalid user name or password","details":"d"}})")
                                       << "Invalid user name or password";
        // An empty message falls back to details.
        QTest::newRow("empty message, details")
            << 400 << QByteArray(R"({"error":{"message":"","details":"The entry is locked."}})")
            << "The entry is locked.";
        // Bodies that are not JSON give the generic text, not the caller's fallback.
        QTest::newRow("HTML body") << 502 << QByteArray("<html><body>Bad gateway</body></html>")
                                   << "An unexpected server error occurred.";
        QTest::newRow("plain text") << 500 << QByteArray("boom") << "An unexpected server error occurred.";
    }
    void errorTexts()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QCOMPARE(
            errorText(std::make_exception_ptr(ApiException(status, QString::fromUtf8(body), {})), QStringLiteral("fb")),
            text);
    }

    void errorTextOfOtherFailures()
    {
        QCOMPARE(errorText(
                     std::make_exception_ptr(NetworkError(QStringLiteral("Connection refused"))), QStringLiteral("fb")),
            QStringLiteral("Connection refused"));
        QCOMPARE(
            errorText(std::make_exception_ptr(ClientError(QStringLiteral("Sign-in failed: no access token returned."))),
                QStringLiteral("fb")),
            QStringLiteral("Sign-in failed: no access token returned."));
        // A HostRejection and a thrown int both give the caller's fallback instead of a text of
        // their own.
        QCOMPARE(
            errorText(std::make_exception_ptr(HostRejection { QStringLiteral("host said no") }), QStringLiteral("fb")),
            QStringLiteral("fb"));
        QCOMPARE(errorText(std::make_exception_ptr(42), QStringLiteral("fb")), QStringLiteral("fb"));
    }

    void noAnswerIsANetworkFailure()
    {
        ScriptedHttpServer server;
        const QString closed = server.baseUrl();
        QNetworkAccessManager network;
        // The 200 ms limit turns the hanging server's silence into a network failure quickly.
        NetworkTransport stalled(network, std::chrono::milliseconds(200));
        server.always({ 200, {}, {}, {}, /*hang*/ true });
        TimeEntriesClient hanging(server.baseUrl(), stalled);
        QVERIFY(isNetworkError(test::failureOf(hanging.getRunningEntryForUser(qint64(1)))));

        // A refused connection is also a network failure, with a non-empty text.
        TimeEntriesClient refused(QStringLiteral("http://127.0.0.1:1"), stalled);
        const std::exception_ptr error = test::failureOf(refused.getRunningEntryForUser(qint64(1)));
        QVERIFY(isNetworkError(error));
        QVERIFY(!errorText(error, QStringLiteral("fb")).isEmpty());

        // A call in flight when its network access manager goes (the program quits, the user signs
        // out) ends as a network failure instead of waiting for ever.
        auto going = std::make_unique<QNetworkAccessManager>();
        NetworkTransport transport(*going, std::chrono::seconds(10));
        TimeEntriesClient cut(server.baseUrl(), transport);
        auto call = cut.getRunningEntryForUser(qint64(1));
        // The hanging call made the first request; waiting for the second makes sure this call is
        // in flight before its manager is destroyed.
        QTRY_COMPARE(server.requests().size(), 2);
        going.reset();
        // The call is ready right after the reset, without spinning the event loop.
        QVERIFY(call.isReady());
        QVERIFY(isNetworkError(test::failureOf(std::move(call))));
    }

    // An answer that breaks off after its status and headers got no whole answer: a network failure,
    // whatever the status said, never an empty or half-read body taken as the answer.
    void answerBrokenOffIsANetworkFailure_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<qsizetype>("cutAfter");
        QTest::addColumn<bool>("stall");
        // A cutAfter of 12 closes the connection after 12 body bytes, and a cutAfter of 0 closes
        // it before the body.
        QTest::newRow("200 closed mid-body") << 200 << qsizetype(12) << false;
        QTest::newRow("200 closed before the body") << 200 << qsizetype(0) << false;
        QTest::newRow("500 closed mid-body") << 500 << qsizetype(12) << false;
        // With stallAfterHead the headers are sent and then nothing more, so the 300 ms limit ends
        // the call.
        QTest::newRow("200 stalled after the headers") << 200 << qsizetype(-1) << true;
        QTest::newRow("404 stalled after the headers") << 404 << qsizetype(-1) << true;
    }
    void answerBrokenOffIsANetworkFailure()
    {
        QFETCH(int, status);
        QFETCH(qsizetype, cutAfter);
        QFETCH(bool, stall);
        ScriptedHttpServer server;
        QNetworkAccessManager network;
        NetworkTransport transport(network, std::chrono::milliseconds(300));
        ScriptedHttpServer::Response response { status, R"({"result":{"timeEntry":{"id":1,"isRunning":true}}})" };
        response.cutAfter = cutAfter;
        response.stallAfterHead = stall;
        server.always(response);
        TimeEntriesClient entries(server.baseUrl(), transport);
        const std::exception_ptr error = test::failureOf(entries.getRunningEntryForUser(qint64(1)));
        // On a mismatch the message shows the error text, or "no failure" when the call succeeded.
        QVERIFY2(isNetworkError(error), error ? qPrintable(errorText(error, QStringLiteral("?"))) : "no failure");
    }

    // A body beyond the limit fails as a network failure once the limit is passed (or at once when its
    // length says so), without the rest of it being read.
    void oversizedAnswerIsANetworkFailure_data()
    {
        QTest::addColumn<bool>("announced");
        QTest::newRow("length announced") << true;
        QTest::newRow("ends when the connection closes") << false;
    }
    void oversizedAnswerIsANetworkFailure()
    {
        QFETCH(bool, announced);
        ScriptedHttpServer server;
        QNetworkAccessManager network;
        NetworkTransport transport(network, std::chrono::seconds(10));
        // The server generates a body of 100 MiB, 100 shifted left by 20 bytes.
        constexpr qint64 size = qint64(100) << 20;
        ScriptedHttpServer::Response response;
        response.generatedBodySize = size;
        response.announceLength = announced;
        server.always(response);
        TimeEntriesClient entries(server.baseUrl(), transport);
        const std::exception_ptr error = test::failureOf(entries.getRunningEntryForUser(qint64(1)));
        QVERIFY2(isNetworkError(error), error ? qPrintable(errorText(error, QStringLiteral("?"))) : "no failure");
        // The server wrote fewer bytes than the whole body, so the transport stopped reading
        // early.
        QVERIFY2(server.bodyBytesWritten() < size, qPrintable(QString::number(server.bodyBytesWritten())));
    }

    void requestBodiesKeepMemberOrderAndLeaveUnsetOut()
    {
        // With UTC, the written dates end in +00:00.
        setZone("UTC");
        TimeEntryInput manual;
        manual.duration = 5400;
        manual.notes = QStringLiteral("Écrire");
        manual.isRunning = false;
        manual.timerStartedAt = QDateTime(QDate(2026, 12, 14), QTime(9, 0), Qt::LocalTime);
        manual.userId = 7;
        manual.tagIds = QList<qint64> {};
        manual.connectionId = QStringLiteral("c1");
        // Members are written in a fixed order, and unset ones, such as projectId here, are left
        // out. The set but empty tagIds list is written as [].
        QCOMPARE(manual.toJson(),
            QByteArray(R"({"duration":5400,"notes":"Écrire","isRunning":false,)"
                       R"("timerStartedAt":"2026-12-14T09:00:00.000+00:00","userId":7,)"
                       R"("tagIds":[],"connectionId":"c1"})"));
        StartTimeEntryInput start;
        // Set but empty notes are written as "", unlike notes left unset.
        start.notes = QString();
        start.isBilled = false;
        start.timerStartedAt = QDateTime(QDate(2026, 12, 14), QTime(9, 0), Qt::LocalTime);
        start.billable = false;
        start.userId = 7;
        start.projectId = 0;
        start.tagIds = QList<qint64> { 3, 4 };
        start.feedback = EntryFeedback::Success;
        start.connectionId = QStringLiteral("c1");
        // EntryFeedback::Success is written as 0 and projectId 0 stays in the body because it is
        // set.
        QCOMPARE(start.toJson(),
            QByteArray(
                R"({"notes":"","isBilled":false,"timerStartedAt":"2026-12-14T09:00:00.000+00:00",)"
                R"("billable":false,"userId":7,"projectId":0,"tagIds":[3,4],"feedback":0,"connectionId":"c1"})"));
        const WorkspaceItemInput favourite { WorkspaceEntityType::Project, 12 };
        // WorkspaceEntityType::Project is written as its number, 1.
        QCOMPARE(favourite.toJson(), QByteArray(R"({"entityType":1,"entityId":12})"));
    }
};

// QTEST_GUILESS_MAIN gives a QCoreApplication, enough for the network event loop without widgets.
QTEST_GUILESS_MAIN(TestServiceConventions)
#include "TestServiceConventions.moc"
