// The single-instance channel over both transports: the private session bus of scripts/test-env, and
// the local socket (a bus connection that is not connected stands for "no bus"). Two starts in this
// process use two bus connections, as two processes would; races, a stopped and a killed first start
// use real processes (DorvikInstanceTestApp).

#include "host/InstanceBusChannel.h"
#include "host/InstanceMessage.h"
#include "host/SingleInstance.h"
#include "host/platform/Diagnostics.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <csignal>
#include <memory>
#include <mutex>

#include <sys/stat.h>

using namespace dorvik;
using Role = SingleInstance::Role;

Q_DECLARE_METATYPE(Role)

namespace {

const InstanceLimits testLimits { 4, 16, 64 };

// One line of a process's standard output, waiting for it (30 s at most).
QString lineOf(QProcess& process)
{
    if (!QTest::qWaitFor([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; }, 30'000))
        return QStringLiteral("no line");
    return QString::fromUtf8(process.readLine()).trimmed();
}

class Helper {
public:
    Helper(bool bus, const QString& where, const QStringList& extra = {})
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(DORVIK_INSTANCE_TEST_APP),
            QStringList { bus ? QStringLiteral("bus") : QStringLiteral("socket"), where } + extra);
    }
    ~Helper()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(m_process.processId()), SIGCONT);
        m_process.kill();
        m_process.waitForFinished(10'000);
    }

    QProcess& process() { return m_process; }
    QString line() { return lineOf(m_process); }

private:
    QProcess m_process;
};

// Whatever a local connection gets back, until the running program closes it.
QByteArray exchange(const QString& socketPath, const QByteArray& sent)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(10'000))
        return "not connected";
    socket.write(sent);
    QByteArray received;
    const bool closed = QTest::qWaitFor(
        [&] {
            received += socket.readAll();
            return socket.state() == QLocalSocket::UnconnectedState;
        },
        10'000);
    return closed ? QByteArray(received + socket.readAll()) : QByteArray("not closed");
}

QByteArray framed(const QByteArray& body)
{
    QByteArray header(4, Qt::Uninitialized);
    qToBigEndian(static_cast<quint32>(body.size()), header.data());
    return header + body;
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        static int run = 0;
        ++run;
        m_name = QStringLiteral("com.karvelin.dorvik.test.run%1").arg(run);
        m_folder = QDir(m_runtime.path()).filePath(QStringLiteral("run%1").arg(run));
        m_seen.clear();
    }

    void cleanup()
    {
        for (const QString& name : std::as_const(m_connections))
            QDBusConnection::disconnectFromBus(name);
        m_connections.clear();
    }

    // The second start's arguments reach the first, and its answer comes back; a hand-over that
    // comes while the first is still starting waits for it; once the first gives the channel up (a
    // restart), the next start runs.
    void handsOverAndAnswers_data() { transports(); }
    void handsOverAndAnswers()
    {
        QFETCH(bool, bus);
        SingleInstance first(options(bus, QStringLiteral("first")));
        QCOMPARE(first.claimOrHandOver({}).role, Role::Running);
        // Ready a moment after the second start has called.
        QTimer ready;
        ready.setSingleShot(true);
        connect(&ready, &QTimer::timeout, this, [this, &first] { first.setHandler(recorder()); });
        ready.start(200);

        SingleInstance second(options(bus, QStringLiteral("second")));
        const SingleInstance::Outcome handedOver = second.claimOrHandOver({ QStringLiteral("--status"), "ü €" });
        QCOMPARE(handedOver.role, Role::HandedOver);
        QCOMPARE(handedOver.reply, QStringLiteral("answer 1"));
        QCOMPARE(m_seen.size(), 1);
        QCOMPARE(m_seen.first(), (QStringList { QStringLiteral("--status"), "ü €" }));

        SingleInstance third(options(bus, QStringLiteral("third")));
        QCOMPARE(third.claimOrHandOver({}).reply, QStringLiteral("answer 2"));
        QCOMPARE(m_seen.last(), QStringList());

        first.release();
        SingleInstance successor(options(bus, QStringLiteral("successor")));
        QCOMPARE(successor.claimOrHandOver({}).role, Role::Running);
    }

    // The program holds the bus name and serves the socket as well, so a start whose environment
    // lacks the bus (a console) hands over to it instead of becoming a second copy. A probe never
    // claims: with nothing running it says so, over either channel.
    void reachableWithoutTheBus()
    {
        SingleInstance::Options withBus = options(true, QStringLiteral("first"));
        withBus.socketFolder = m_folder;
        SingleInstance first(withBus);
        QCOMPARE(first.claimOrHandOver({}).role, Role::Running);
        first.setHandler(recorder());

        SingleInstance console(options(false, QStringLiteral("console")));
        const SingleInstance::Outcome handedOver = console.claimOrHandOver({ QStringLiteral("--toggle") });
        QCOMPARE(handedOver.role, Role::HandedOver);
        QCOMPARE(m_seen, QList<QStringList>({ { QStringLiteral("--toggle") } }));
        SingleInstance probe(options(false, QStringLiteral("probe")));
        QCOMPARE(probe.handOver({ QStringLiteral("--status") }).reply, QStringLiteral("answer 2"));

        first.release();
        for (bool bus : { true, false }) {
            SingleInstance nobody(options(bus, QStringLiteral("nobody")));
            const SingleInstance::Outcome outcome = nobody.handOver({ QStringLiteral("--status") });
            QCOMPARE(outcome.role, Role::Absent);
            // It did not take the channel: a start after it runs.
            SingleInstance next(options(bus, QStringLiteral("next")));
            QCOMPARE(next.claimOrHandOver({}).role, Role::Running);
        }
    }

    // Starts at the same moment: exactly one runs, every other hands over to it.
    void racingStartsLeaveOne_data() { transports(); }
    void racingStartsLeaveOne()
    {
        QFETCH(bool, bus);
        std::vector<std::unique_ptr<Helper>> starts;
        for (int i = 0; i < 4; ++i)
            starts.push_back(std::make_unique<Helper>(bus, bus ? m_name : m_folder));
        QStringList lines;
        for (const auto& start : starts)
            lines << start->line();
        lines.sort();
        QCOMPARE(lines,
            (QStringList { QStringLiteral("handed-over:ok"), QStringLiteral("handed-over:ok"),
                QStringLiteral("handed-over:ok"), QStringLiteral("running") }));
    }

    // A first start that hangs makes the second fail within its bound (no second copy starts); one
    // that crashed leaves the way free, also past the socket file it left behind.
    void stoppedOrCrashedFirst_data()
    {
        QTest::addColumn<bool>("bus");
        QTest::addColumn<int>("signal");
        QTest::addColumn<Role>("role");
        QTest::newRow("bus, stopped") << true << SIGSTOP << Role::Failed;
        QTest::newRow("bus, killed") << true << SIGKILL << Role::Running;
        QTest::newRow("socket, stopped") << false << SIGSTOP << Role::Failed;
        QTest::newRow("socket, killed") << false << SIGKILL << Role::Running;
    }
    void stoppedOrCrashedFirst()
    {
        QFETCH(bool, bus);
        QFETCH(int, signal);
        QFETCH(Role, role);
        Helper first(bus, bus ? m_name : m_folder);
        QCOMPARE(first.line(), QStringLiteral("running"));
        QCOMPARE(::kill(static_cast<pid_t>(first.process().processId()), signal), 0);
        if (signal == SIGKILL) {
            QVERIFY(first.process().waitForFinished(10'000));
            if (!bus)
                QVERIFY(QFileInfo(QDir(m_folder).filePath(QStringLiteral("instance"))).exists());
        }

        SingleInstance::Options settings = options(bus, QStringLiteral("second"));
        settings.answerTimeout = std::chrono::milliseconds(2'000);
        SingleInstance second(settings);
        const SingleInstance::Outcome outcome = second.claimOrHandOver({});
        QCOMPARE(outcome.role, role);
        if (role == Role::Failed)
            QCOMPARE(outcome.error, QStringLiteral("it did not answer within 2 s"));
    }

    // Input beyond the limits is refused before the program acts on it, on the wire and by the
    // second start itself; the program goes on serving.
    void refusesOversizedInput_data()
    {
        QTest::addColumn<bool>("bus");
        QTest::addColumn<QByteArray>("raw"); // sent as is on the socket instead of the arguments
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("refusal");
        const QStringList five { "1", "2", "3", "4", "5" };
        const QStringList long17 { QString(17, u'x') };
        const QString tooMany = QStringLiteral("too many arguments (5, at most 4)");
        const QString tooLong = QStringLiteral("an argument is longer than 16 bytes");
        QTest::newRow("bus, too many") << true << QByteArray() << five << tooMany;
        QTest::newRow("bus, too long") << true << QByteArray() << long17 << tooLong;
        QTest::newRow("socket, too many") << false << QByteArray() << five << tooMany;
        QTest::newRow("socket, too long") << false << QByteArray() << long17 << tooLong;
        QTest::newRow("socket, huge length") << false << QByteArray::fromHex("7fffffff") << QStringList()
                                             << QStringLiteral("the hand-over is too large");
        QTest::newRow("socket, not JSON")
            << false << framed("{\"arguments\":[1") << QStringList() << QStringLiteral("not a hand-over");
        QTest::newRow("socket, not strings")
            << false << framed("{\"arguments\":[1]}") << QStringList() << QStringLiteral("not a hand-over");
    }
    void refusesOversizedInput()
    {
        QFETCH(bool, bus);
        QFETCH(QByteArray, raw);
        QFETCH(QStringList, arguments);
        QFETCH(QString, refusal);
        SingleInstance first(options(bus, QStringLiteral("first")));
        QCOMPARE(first.claimOrHandOver({}).role, Role::Running);
        first.setHandler(recorder());

        // The second start checks its own arguments first.
        if (raw.isEmpty()) {
            SingleInstance second(options(bus, QStringLiteral("second")));
            const SingleInstance::Outcome outcome = second.claimOrHandOver(arguments);
            QCOMPARE(outcome.role, Role::Failed);
            QCOMPARE(outcome.error, refusal);
        }
        // Someone else's client does not.
        if (bus) {
            QDBusConnection caller = connection(QStringLiteral("caller"));
            QDBusMessage call = QDBusMessage::createMethodCall(
                m_name, InstanceBusChannel::objectPath, InstanceBusChannel::interfaceName, QStringLiteral("HandOver"));
            call << arguments;
            QDBusPendingCallWatcher watcher(caller.asyncCall(call, 10'000));
            QTRY_VERIFY(watcher.isFinished());
            QCOMPARE(watcher.reply().errorName(), InstanceBusChannel::refusedError);
            QCOMPARE(watcher.reply().errorMessage(), refusal);
        } else {
            const QByteArray answer = exchange(QDir(m_folder).filePath(QStringLiteral("instance")),
                raw.isEmpty() ? encodeInstanceRequest(arguments) : raw);
            QCOMPARE(answer, encodeInstanceReply({ refusal, true }));
        }
        QVERIFY(m_seen.isEmpty());

        SingleInstance later(options(bus, QStringLiteral("later")));
        QCOMPARE(later.claimOrHandOver({}).reply, QStringLiteral("answer 1"));
    }

    // A connection that stops sending is closed in time, and does not hold up the others meanwhile.
    void dropsStalledConnection()
    {
        SingleInstance::Options settings = options(false, {});
        settings.requestTimeout = std::chrono::milliseconds(500);
        SingleInstance first(settings);
        QCOMPARE(first.claimOrHandOver({}).role, Role::Running);
        first.setHandler(recorder());
        QStringList lines;
        std::mutex linesMutex;
        diag::setSink([&](const QString& line) {
            std::lock_guard lock(linesMutex);
            lines << line;
        });

        QLocalSocket stalled;
        stalled.connectToServer(QDir(m_folder).filePath(QStringLiteral("instance")));
        QVERIFY(stalled.waitForConnected(10'000));
        stalled.write(framed("{\"arguments\":[]}").left(6));
        SingleInstance second(options(false, {}));
        QCOMPARE(second.claimOrHandOver({}).reply, QStringLiteral("answer 1"));

        QTRY_COMPARE(stalled.state(), QLocalSocket::UnconnectedState);
        diag::setSink({});
        QCOMPARE(lines, QStringList { QStringLiteral("[instance] dropped a hand-over that did not arrive in time") });
        QCOMPARE(m_seen.size(), 1);
    }

    // The socket's folder must be a real folder of this user's; one of ours that others may enter is
    // made private. Otherwise the program runs unguarded rather than not at all.
    void socketFolderIsPrivate_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Role>("role");
        QTest::newRow("open folder") << QStringLiteral("open") << Role::Running;
        QTest::newRow("link to a folder") << QStringLiteral("link") << Role::Unguarded;
        QTest::newRow("file") << QStringLiteral("file") << Role::Unguarded;
    }
    void socketFolderIsPrivate()
    {
        QFETCH(QString, kind);
        QFETCH(Role, role);
        const QString elsewhere = m_folder + QStringLiteral("-elsewhere");
        if (kind == QLatin1StringView("open")) {
            QVERIFY(QDir().mkpath(m_folder));
            QVERIFY(::chmod(QFile::encodeName(m_folder).constData(), 0755) == 0);
        } else if (kind == QLatin1StringView("link")) {
            QVERIFY(QDir().mkpath(elsewhere));
            QVERIFY(QFile::link(elsewhere, m_folder));
        } else {
            QFile file(m_folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        SingleInstance instance(options(false, {}));
        QCOMPARE(instance.claimOrHandOver({}).role, role);
        if (role == Role::Running) {
            struct stat info { };
            QCOMPARE(::stat(QFile::encodeName(m_folder).constData(), &info), 0);
            QCOMPARE(info.st_mode & 0777, 0700u);
        } else {
            QVERIFY(!QFileInfo::exists(QDir(elsewhere).filePath(QStringLiteral("instance"))));
        }
    }

    // An answer is cut to its limit without splitting a character.
    void replyIsBounded_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("bounded");
        const QString fits(64, u'a');
        QTest::newRow("fits") << fits << fits;
        QTest::newRow("one over") << fits + u'b' << fits;
        QTest::newRow("two-byte character across the limit") << QString(63, u'a') + u'ü' << QString(63, u'a');
        QTest::newRow("three-byte character at the limit") << QString(61, u'a') + u'€' << QString(61, u'a') + u'€';
        QTest::newRow("surrogate pair across the limit")
            << QString(62, u'a') + QString::fromUtf8("\xF0\x9F\x98\x80") << QString(62, u'a');
    }
    void replyIsBounded()
    {
        QFETCH(QString, text);
        QFETCH(QString, bounded);
        QCOMPARE(boundInstanceReply(text, testLimits), bounded);
    }

private:
    static void transports()
    {
        QTest::addColumn<bool>("bus");
        QTest::newRow("session bus") << true;
        QTest::newRow("local socket") << false;
    }

    QDBusConnection connection(const QString& label)
    {
        const QString name = m_name + u'.' + label;
        m_connections << name;
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    }

    // A start of the program, on a bus connection of its own (`label`) or, without a bus, on the socket.
    SingleInstance::Options options(bool bus, const QString& label)
    {
        SingleInstance::Options settings;
        if (bus) {
            settings.bus = connection(label);
            settings.busName = m_name;
        } else {
            settings.bus = QDBusConnection(QStringLiteral("no bus"));
            settings.socketFolder = m_folder;
        }
        settings.limits = testLimits;
        return settings;
    }

    // A handler that keeps what it got and answers with a count.
    SingleInstance::Handler recorder()
    {
        return [this](const QStringList& arguments) {
            m_seen << arguments;
            return QStringLiteral("answer %1").arg(m_seen.size());
        };
    }

    QTemporaryDir m_runtime;
    QString m_name;
    QString m_folder;
    QStringList m_connections;
    QList<QStringList> m_seen;
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "TestSingleInstance.moc"
