// Update delivery: version order and feed reading as tables; then the `plugin:updater|…` commands
// against the stand-in publisher of the devserver over real TLS (a throw-away authority, key and
// .deb from scripts/make-test-release, signatures made by the real minisign tool), with a recording
// installer; and the pkexec installer with a scripted pkexec first on PATH.
#include "host/HostBridge.h"
#include "host/platform/fake/FakePackageInstaller.h"
#include "host/platform/linux/PkexecAptInstaller.h"
#include "host/updater/SemanticVersion.h"
#include "host/updater/UpdateFeed.h"
#include "host/updater/Updater.h"
#include "host/updater/UpdaterCommands.h"
#include "host/updater/UpdaterSettings.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace dorvik;
using test::callSync;
using test::DevServerProcess;

namespace {

const QString currentVersion = QStringLiteral("0.1.5");
const QString invalidFeed = QStringLiteral("Could not fetch a valid release JSON from the remote");
const QString insecureEndpoint
    = QStringLiteral("The configured updater endpoint must use a secure protocol like `https`.");
const QString noUrl = QStringLiteral("the `url` field was not set on the updater response");
const QString noSignature = QStringLiteral("the `signature` field was not set on the updater response");
const QString noPlatform
    = QStringLiteral("the platform `linux-x86_64` was not found in the response `platforms` object");

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject feed(const QString& version,
    const QJsonObject& entry = { { QStringLiteral("url"), QStringLiteral("https://x.invalid/p.deb") },
        { QStringLiteral("signature"), QStringLiteral("c2ln") } })
{
    return { { QStringLiteral("version"), version }, { QStringLiteral("notes"), QStringLiteral("Notes") },
        { QStringLiteral("pub_date"), QStringLiteral("2026-12-17T04:05:06Z") },
        { QStringLiteral("platforms"), QJsonObject { { QStringLiteral("linux-x86_64"), entry } } } };
}

QJsonObject with(QJsonObject object, const QString& key, const QJsonValue& value)
{
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return object;
}

// One reading of a feed as a line: "null", "offer <version>" or the error text.
QString outcome(const FeedReading& reading)
{
    if (const auto* error = std::get_if<FeedError>(&reading))
        return error->text;
    if (const auto* update = std::get_if<OfferedUpdate>(&reading))
        return QStringLiteral("offer ") + update->version;
    return QStringLiteral("null");
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Runs scripts/make-test-release; empty on success, else what it said.
QString makeRelease(const QString& dir, const QString& version, const QString& baseUrl)
{
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(test::sourceDir() + QStringLiteral("/scripts/make-test-release"), { dir, version, baseUrl });
    if (!script.waitForFinished(60'000))
        return QStringLiteral("make-test-release did not finish");
    const QString output = QString::fromUtf8(script.readAll());
    return script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0 ? QString() : output;
}

// Threads of this process that a network manager runs its connections on.
int networkThreads()
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("QNetworkAccessM"))
            ++count;
    }
    return count;
}

// A host bridge with the updater commands and a recording installer.
struct Client {
    explicit Client(UpdaterSettings settings)
        : updater(&registerUpdaterCommands(bridge, installer, settings))
    {
    }

    BridgeAnswer call(const QString& command, const QJsonObject& args = {}) { return callSync(bridge, command, args); }

    FakePackageInstaller installer; // outlives the bridge, as the host's does
    HostBridge bridge;
    Updater* updater;
};

} // namespace

class TestUpdater final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void versionOrder_data();
    void versionOrder();
    void versionSyntax_data();
    void versionSyntax();
    void feedReading_data();
    void feedReading();
    void environmentOverrides_data();
    void environmentOverrides();

    void check_data();
    void check();
    void checkDescribesTheUpdate();
    void plainHttpEndpointRefused();
    void untrustedCertificateFails_data();
    void untrustedCertificateFails();
    void verifiedPackageInstalledOnce();
    void failedInstallKeepsThePackagePrivately();
    void badSignatureNeverInstalled_data();
    void badSignatureNeverInstalled();
    void downloadRefusals_data();
    void downloadRefusals();

    void publisherServesOnlyItsFolder_data();
    void publisherServesOnlyItsFolder();

    void pkexecInstaller_data();
    void pkexecInstaller();

private:
    [[nodiscard]] UpdaterSettings settingsFor(const QString& feedName) const;
    [[nodiscard]] QString packageUrl(const QString& name) const
    {
        return m_server->baseUrl() + QStringLiteral("/desktop/") + name;
    }
    [[nodiscard]] QString releasePath(const QString& name) const
    {
        return m_dir.filePath(QStringLiteral("release/") + name);
    }
    void writeFeed(const QString& name, const QJsonObject& object)
    {
        QVERIFY(writeAll(releasePath(name), json(object)));
    }

    QTemporaryDir m_dir; // the release the server publishes
    QTemporaryDir m_otherDir; // another authority and another signing key
    std::unique_ptr<DevServerProcess> m_server;
    QJsonObject m_feed; // latest.json as the script wrote it
    QByteArray m_package;
    QString m_publicKey;
    QList<QSslCertificate> m_ca;
};

void TestUpdater::initTestCase()
{
    QVERIFY(m_dir.isValid() && m_otherDir.isValid());
    // The certificates first (the server needs them), then the release again for the server's port.
    QCOMPARE(
        makeRelease(m_dir.path(), QStringLiteral("0.2.0"), QStringLiteral("https://127.0.0.1:1/desktop")), QString());
    QCOMPARE(makeRelease(m_otherDir.path(), QStringLiteral("0.2.0"), QStringLiteral("https://127.0.0.1:1/desktop")),
        QString());
    m_server = std::make_unique<DevServerProcess>(QStringList { QStringLiteral("--tls-cert"),
        m_dir.filePath(QStringLiteral("tls/server.pem")), QStringLiteral("--tls-key"),
        m_dir.filePath(QStringLiteral("tls/server.key")), QStringLiteral("--release-dir"),
        m_dir.filePath(QStringLiteral("release")), QStringLiteral("--hang-route"), QStringLiteral("/desktop/hang.json"),
        QStringLiteral("--hang-route"), QStringLiteral("/desktop/hang.deb") });
    QVERIFY(m_server->isStarted());
    QVERIFY(m_server->baseUrl().startsWith(QLatin1StringView("https://127.0.0.1:")));
    QCOMPARE(makeRelease(m_dir.path(), QStringLiteral("0.2.0"), m_server->baseUrl() + QStringLiteral("/desktop")),
        QString());

    m_feed = QJsonDocument::fromJson(readAll(releasePath(QStringLiteral("latest.json")))).object();
    QCOMPARE(m_feed.value(QStringLiteral("version")).toString(), QStringLiteral("0.2.0"));
    m_package = readAll(releasePath(QStringLiteral("dorvik-test-update_0.2.0_all.deb")));
    QVERIFY(m_package.startsWith("!<arch>\ndebian-binary"));
    m_publicKey = QString::fromLatin1(readAll(m_dir.filePath(QStringLiteral("keys/pubkey.b64"))));
    QCOMPARE(m_publicKey.size(), 152);
    m_ca = QSslCertificate::fromPath(m_dir.filePath(QStringLiteral("tls/ca.pem")));
    QCOMPARE(m_ca.size(), 1);

    // Feeds with one fault each, beside the script's own.
    const QJsonObject entry
        = m_feed.value(QStringLiteral("platforms")).toObject().value(QStringLiteral("linux-x86_64")).toObject();
    const auto withEntry = [this](const QJsonObject& e) {
        return with(m_feed, QStringLiteral("platforms"), QJsonObject { { QStringLiteral("linux-x86_64"), e } });
    };
    writeFeed(QStringLiteral("same.json"), with(m_feed, QStringLiteral("version"), currentVersion));
    writeFeed(QStringLiteral("older.json"), with(m_feed, QStringLiteral("version"), QStringLiteral("v0.1.4")));
    writeFeed(QStringLiteral("no-url.json"), withEntry(with(entry, QStringLiteral("url"), QJsonValue::Undefined)));
    writeFeed(QStringLiteral("no-signature.json"),
        withEntry(with(entry, QStringLiteral("signature"), QJsonValue::Undefined)));
    writeFeed(QStringLiteral("no-platform.json"),
        with(m_feed, QStringLiteral("platforms"), QJsonObject { { QStringLiteral("windows-x86_64"), entry } }));
    QVERIFY(writeAll(releasePath(QStringLiteral("not-json.json")), "<html>Not here</html>"));

    // One byte changed in the package; the signature of another key over another package.
    QByteArray tampered = m_package;
    tampered[tampered.size() - 10] = static_cast<char>(tampered[tampered.size() - 10] ^ 0x01);
    QVERIFY(writeAll(releasePath(QStringLiteral("tampered.deb")), tampered));
    writeFeed(QStringLiteral("tampered.json"),
        withEntry(with(entry, QStringLiteral("url"), packageUrl(QStringLiteral("tampered.deb")))));
    const QJsonObject otherFeed
        = QJsonDocument::fromJson(readAll(m_otherDir.filePath(QStringLiteral("release/latest.json")))).object();
    const QString otherSignature = otherFeed.value(QStringLiteral("platforms"))
                                       .toObject()
                                       .value(QStringLiteral("linux-x86_64"))
                                       .toObject()
                                       .value(QStringLiteral("signature"))
                                       .toString();
    writeFeed(QStringLiteral("other-key.json"), withEntry(with(entry, QStringLiteral("signature"), otherSignature)));
    writeFeed(QStringLiteral("http-package.json"),
        withEntry(with(entry, QStringLiteral("url"),
            packageUrl(QStringLiteral("dorvik-test-update_0.2.0_all.deb"))
                .replace(QStringLiteral("https:"), QStringLiteral("http:")))));
    writeFeed(QStringLiteral("hang-package.json"),
        withEntry(with(entry, QStringLiteral("url"), packageUrl(QStringLiteral("hang.deb")))));
    writeFeed(QStringLiteral("missing-package.json"),
        withEntry(with(entry, QStringLiteral("url"), packageUrl(QStringLiteral("gone.deb")))));
}

UpdaterSettings TestUpdater::settingsFor(const QString& feedName) const
{
    UpdaterSettings settings;
    settings.endpoint = QUrl(packageUrl(feedName));
    settings.publicKey = m_publicKey;
    settings.currentVersion = currentVersion;
    settings.loopbackCaCertificates = m_ca;
    return settings;
}

// ---- versions and feeds ------------------------------------------------------------------------

void TestUpdater::versionOrder_data()
{
    QTest::addColumn<QString>("older");
    QTest::addColumn<QString>("newer");
    // Semantic Versioning's own example of precedence, then numbers compared as numbers.
    const QStringList chain { "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
        "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "1.10.0", "2.0.0", "v18446744073709551615.0.0" };
    for (qsizetype i = 0; i + 1 < chain.size(); ++i)
        QTest::addRow("%s < %s", qPrintable(chain[i]), qPrintable(chain[i + 1])) << chain[i] << chain[i + 1];
    QTest::newRow("numeric below alphanumeric") << "1.0.0-2"
                                                << "1.0.0-a";
    QTest::newRow("long numeric identifier") << "1.0.0-99999999999999999999"
                                             << "1.0.0-100000000000000000000";
}

void TestUpdater::versionOrder()
{
    QFETCH(QString, older);
    QFETCH(QString, newer);
    const auto a = SemanticVersion::parse(older);
    const auto b = SemanticVersion::parse(newer);
    QVERIFY(a && b);
    QVERIFY(compareVersions(*a, *b) < 0);
    QVERIFY(compareVersions(*b, *a) > 0);
    QCOMPARE(compareVersions(*a, *a), 0);
}

void TestUpdater::versionSyntax_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("canonical"); // empty: refused
    QTest::newRow("plain") << "0.1.5"
                           << "0.1.5";
    QTest::newRow("v prefix") << "v1.2.3"
                              << "1.2.3";
    QTest::newRow("everything") << "1.2.3-0.a.b-c+x.Y-1"
                                << "1.2.3-0.a.b-c+x.Y-1";
    for (const char* bad : { "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+",
             "1.2.3+a_b", "V1.2.3", " 1.2.3", "vv1.2.3", "1.2.3 ", "18446744073709551616.0.0", "", "x.y.z" })
        QTest::addRow("refused \"%s\"", bad) << QString::fromLatin1(bad) << QString();
}

void TestUpdater::versionSyntax()
{
    QFETCH(QString, text);
    QFETCH(QString, canonical);
    const auto version = SemanticVersion::parse(text);
    QCOMPARE(version ? version->toString() : QString(), canonical);
}

void TestUpdater::feedReading_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");
    const QString v = QStringLiteral("version");
    const QString d = QStringLiteral("pub_date");
    const QJsonObject next = feed(QStringLiteral("0.1.6"));
    const QJsonObject entry { { QStringLiteral("url"), QStringLiteral("https://x.invalid/p.deb") },
        { QStringLiteral("signature"), QStringLiteral("c2ln") } };

    QTest::newRow("equal") << json(feed(currentVersion)) << "null";
    QTest::newRow("equal with v") << json(feed(QStringLiteral("v0.1.5"))) << "null";
    QTest::newRow("equal but build metadata") << json(feed(QStringLiteral("0.1.5+7"))) << "null";
    QTest::newRow("older") << json(feed(QStringLiteral("0.1.4"))) << "null";
    QTest::newRow("pre-release of the running version") << json(feed(QStringLiteral("0.1.5-rc.1"))) << "null";
    QTest::newRow("older, nothing else read") << json(QJsonObject { { v, QStringLiteral("0.0.1") } }) << "null";
    QTest::newRow("newer") << json(next) << "offer 0.1.6";
    QTest::newRow("newer with v") << json(feed(QStringLiteral("v1.0.0"))) << "offer 1.0.0";
    QTest::newRow("newer pre-release") << json(feed(QStringLiteral("0.1.6-beta.2"))) << "offer 0.1.6-beta.2";
    QTest::newRow("no notes or date") << json(with(with(next, d, QJsonValue::Undefined), QStringLiteral("notes"),
        QJsonValue::Undefined)) << "offer 0.1.6";
    QTest::newRow("date with offset and fraction")
        << json(with(next, d, QStringLiteral("2026-12-17T04:05:06.123+01:00"))) << "offer 0.1.6";

    QTest::newRow("not JSON") << QByteArray("<html>") << invalidFeed;
    QTest::newRow("an array") << QByteArray("[1]") << invalidFeed;
    QTest::newRow("no version") << json(with(next, v, QJsonValue::Undefined)) << invalidFeed;
    QTest::newRow("version not semver") << json(with(next, v, QStringLiteral("0.2"))) << invalidFeed;
    QTest::newRow("version a number") << json(with(next, v, 2)) << invalidFeed;
    QTest::newRow("larger than 1 MiB") << json(with(next, QStringLiteral("notes"), QString(maxFeedBytes, u'x')))
                                       << invalidFeed;

    QTest::newRow("no url") << json(
        feed(QStringLiteral("0.1.6"), with(entry, QStringLiteral("url"), QJsonValue::Undefined)))
                            << noUrl;
    QTest::newRow("empty url") << json(feed(QStringLiteral("0.1.6"), with(entry, QStringLiteral("url"), QString())))
                               << noUrl;
    QTest::newRow("no signature") << json(
        feed(QStringLiteral("0.1.6"), with(entry, QStringLiteral("signature"), QJsonValue::Undefined)))
                                  << noSignature;
    QTest::newRow("no entry for this system")
        << json(with(next, QStringLiteral("platforms"), QJsonObject { { QStringLiteral("windows-x86_64"), entry } }))
        << noPlatform;
    QTest::newRow("no platforms") << json(with(next, QStringLiteral("platforms"), QJsonValue::Undefined)) << noPlatform;
    QTest::newRow("date in words") << json(with(next, d, QStringLiteral("yesterday")))
                                   << "invalid value for `pub_date`: \"yesterday\" is not an RFC 3339 timestamp";
    QTest::newRow("date without offset") << json(with(next, d, QStringLiteral("2026-12-17T04:05:06")))
                                         << "invalid value for `pub_date`: \"2026-12-17T04:05:06\" is not an RFC "
                                            "3339 timestamp";
    QTest::newRow("no such day") << json(with(next, d, QStringLiteral("2026-02-30T04:05:06Z")))
                                 << "invalid value for `pub_date`: \"2026-02-30T04:05:06Z\" is not an RFC 3339 "
                                    "timestamp";
    QTest::newRow("date a number") << json(with(next, d, 1700000000))
                                   << "invalid value for `pub_date`: expected an RFC 3339 timestamp as a string";
}

void TestUpdater::feedReading()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    QCOMPARE(outcome(readUpdateFeed(body, *SemanticVersion::parse(currentVersion))), expected);
}

void TestUpdater::environmentOverrides_data()
{
    QTest::addColumn<QByteArray>("endpoint");
    QTest::addColumn<bool>("taken"); // the endpoint, and with it the key
    QTest::newRow("https loopback") << QByteArray("https://127.0.0.1:9/desktop/latest.json") << true;
    QTest::newRow("https localhost") << QByteArray("https://localhost:9/desktop/latest.json") << true;
    QTest::newRow("plain http loopback") << QByteArray("http://127.0.0.1:9/desktop/latest.json") << false;
    QTest::newRow("another host") << QByteArray("https://releases.example.com/desktop/latest.json") << false;
    QTest::newRow("loopback as a user name") << QByteArray("https://127.0.0.1@example.com/latest.json") << false;
}

void TestUpdater::environmentOverrides()
{
    QFETCH(QByteArray, endpoint);
    QFETCH(bool, taken);
    const QUrl build(QStringLiteral("https://releases.dorvik.karvelin.invalid/desktop/latest.json"));
    qputenv("DORVIK_UPDATER_ENDPOINT", endpoint);
    qputenv("DORVIK_UPDATER_PUBKEY", m_publicKey.toLatin1());
    qputenv("DORVIK_UPDATER_CA_FILE", m_dir.filePath(QStringLiteral("tls/ca.pem")).toLocal8Bit());
    const UpdaterSettings settings = updaterSettings(build, QStringLiteral("built-in"));
    qunsetenv("DORVIK_UPDATER_ENDPOINT");
    qunsetenv("DORVIK_UPDATER_PUBKEY");
    qunsetenv("DORVIK_UPDATER_CA_FILE");

    QCOMPARE(settings.endpoint, taken ? QUrl(QString::fromLatin1(endpoint)) : build);
    QCOMPARE(settings.publicKey, taken ? m_publicKey : QStringLiteral("built-in"));
    QCOMPARE(settings.currentVersion, currentVersion);
    // Kept either way: it is only ever trusted for loopback hosts.
    QCOMPARE(settings.loopbackCaCertificates, m_ca);
}

// ---- the commands against the stand-in publisher ------------------------------------------------

void TestUpdater::check_data()
{
    QTest::addColumn<QString>("feedName");
    QTest::addColumn<QString>("rejection"); // empty: answered
    QTest::addColumn<bool>("offered");
    QTest::newRow("newer") << "latest.json" << QString() << true;
    QTest::newRow("same version") << "same.json" << QString() << false;
    QTest::newRow("older") << "older.json" << QString() << false;
    QTest::newRow("no url") << "no-url.json" << noUrl << false;
    QTest::newRow("no signature") << "no-signature.json" << noSignature << false;
    QTest::newRow("no platform") << "no-platform.json" << noPlatform << false;
    QTest::newRow("not JSON") << "not-json.json" << invalidFeed << false;
    QTest::newRow("not found") << "nothing.json" << invalidFeed << false;
}

void TestUpdater::check()
{
    QFETCH(QString, feedName);
    QFETCH(QString, rejection);
    QFETCH(bool, offered);
    Client client(settingsFor(feedName));
    const BridgeAnswer answer = client.call(QStringLiteral("plugin:updater|check"));
    QCOMPARE(answer.error, rejection);
    QCOMPARE(answer.ok, rejection.isEmpty());
    QCOMPARE(answer.value.isObject(), offered);
    if (answer.ok && !offered)
        QVERIFY(answer.value.isNull());
    QCOMPARE(client.updater->pendingCount(), offered ? 1 : 0);
    // The network manager (and its thread) goes once nothing is fetched any more.
    QTRY_COMPARE(networkThreads(), 0);
}

void TestUpdater::checkDescribesTheUpdate()
{
    Client client(settingsFor(QStringLiteral("latest.json")));
    const QJsonObject first = client.call(QStringLiteral("plugin:updater|check")).value.toObject();
    QCOMPARE(first.value(QStringLiteral("rid")).toInteger(), 1);
    QCOMPARE(first.value(QStringLiteral("version")).toString(), QStringLiteral("0.2.0"));
    QCOMPARE(first.value(QStringLiteral("currentVersion")).toString(), currentVersion);
    QCOMPARE(first.value(QStringLiteral("date")), m_feed.value(QStringLiteral("pub_date")));
    QCOMPARE(first.value(QStringLiteral("body")).toString(), QStringLiteral("Test release 0.2.0"));
    QCOMPARE(first.value(QStringLiteral("rawJson")).toObject(), m_feed);
    QCOMPARE(first.keys().size(), 6);

    // Every check gives a new handle; only the latest few are kept.
    for (int i = 0; i < 6; ++i)
        client.call(QStringLiteral("plugin:updater|check"));
    QCOMPARE(client.updater->pendingCount(), UpdaterSettings().maxPendingUpdates);
    QCOMPARE(client.call(QStringLiteral("plugin:updater|download"), { { "rid", 1 }, { "onEvent", 1 } }).error,
        QStringLiteral("There is no pending update with handle 1; check for updates again."));
}

void TestUpdater::plainHttpEndpointRefused()
{
    UpdaterSettings settings = settingsFor(QStringLiteral("latest.json"));
    settings.endpoint.setScheme(QStringLiteral("http"));
    Client client(settings);
    QCOMPARE(client.call(QStringLiteral("plugin:updater|check")).error, insecureEndpoint);
}

void TestUpdater::untrustedCertificateFails_data()
{
    QTest::addColumn<QList<QSslCertificate>>("trusted");
    QTest::newRow("system authorities only") << QList<QSslCertificate>();
    QTest::newRow("another test authority")
        << QSslCertificate::fromPath(m_otherDir.filePath(QStringLiteral("tls/ca.pem")));
}

void TestUpdater::untrustedCertificateFails()
{
    QFETCH(QList<QSslCertificate>, trusted);
    UpdaterSettings settings = settingsFor(QStringLiteral("latest.json"));
    settings.loopbackCaCertificates = trusted;
    Client client(settings);
    QCOMPARE(client.call(QStringLiteral("plugin:updater|check")).error, invalidFeed);
}

void TestUpdater::verifiedPackageInstalledOnce()
{
    Client client(settingsFor(QStringLiteral("latest.json")));
    const qint64 rid = client.call(QStringLiteral("plugin:updater|check")).value[QStringLiteral("rid")].toInteger();
    QList<QJsonObject> messages;
    const Bridge::Channel channel
        = client.bridge.openChannel([&messages](const QJsonValue& message) { messages.append(message.toObject()); });

    const BridgeAnswer answer = client.call(QStringLiteral("plugin:updater|download_and_install"),
        { { "rid", rid }, { "onEvent", static_cast<qint64>(channel.id) } });
    QVERIFY2(answer.ok, qPrintable(answer.error));
    QVERIFY(answer.value.isNull());

    QCOMPARE(client.installer.received().size(), 1);
    QCOMPARE(client.installer.received().first().contents, m_package);
    QVERIFY(client.installer.received().first().path.endsWith(QLatin1StringView("/dorvik-update.deb")));
    // Installed: the package and its folder are gone, and so is the handle.
    QVERIFY(!QFileInfo::exists(client.installer.received().first().path));
    QCOMPARE(client.call(QStringLiteral("plugin:updater|install"), { { "rid", rid } }).error,
        QStringLiteral("There is no pending update with handle %1; check for updates again.").arg(rid));
    QCOMPARE(client.installer.received().size(), 1);

    QVERIFY(messages.size() >= 3);
    QCOMPARE(messages.first(),
        QJsonObject({ { "event", "Started" }, { "data", QJsonObject { { "contentLength", m_package.size() } } } }));
    QCOMPARE(messages.last(), QJsonObject({ { "event", "Finished" } }));
    qint64 received = 0;
    for (qsizetype i = 1; i + 1 < messages.size(); ++i) {
        QCOMPARE(messages[i].value(QStringLiteral("event")).toString(), QStringLiteral("Progress"));
        received += messages[i].value(QStringLiteral("data"))[QStringLiteral("chunkLength")].toInteger();
    }
    QCOMPARE(received, m_package.size());
    QTRY_COMPARE(networkThreads(), 0);
}

void TestUpdater::failedInstallKeepsThePackagePrivately()
{
    Client client(settingsFor(QStringLiteral("latest.json")));
    const qint64 rid = client.call(QStringLiteral("plugin:updater|check")).value[QStringLiteral("rid")].toInteger();
    QCOMPARE(client.call(QStringLiteral("plugin:updater|install"), { { "rid", rid } }).error,
        QStringLiteral("The update has not been downloaded and verified yet."));
    QVERIFY(client.call(QStringLiteral("plugin:updater|download"), { { "rid", rid }, { "onEvent", 1 } }).ok);
    QVERIFY(client.installer.received().isEmpty());

    client.installer.setFailure(QStringLiteral("The update was not installed: authorisation was refused."));
    QCOMPARE(client.call(QStringLiteral("plugin:updater|install"), { { "rid", rid } }).error,
        QStringLiteral("The update was not installed: authorisation was refused."));
    const QFileInfo package(client.installer.received().first().path);
    QVERIFY(package.exists());
    QCOMPARE(package.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCOMPARE(QFileInfo(package.path()).permissions()
            & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    client.installer.setFailure(std::nullopt);
    QVERIFY(client.call(QStringLiteral("plugin:updater|install"), { { "rid", rid } }).ok);
    QCOMPARE(client.installer.received().size(), 2);
    QCOMPARE(client.installer.received().last().contents, m_package);
    QVERIFY(!QFileInfo::exists(package.filePath()) && !QFileInfo::exists(package.path()));
}

void TestUpdater::badSignatureNeverInstalled_data()
{
    QTest::addColumn<QString>("feedName");
    QTest::addColumn<QString>("publicKey"); // empty: the release's key
    QTest::addColumn<QString>("rejection"); // the start of it
    const QString otherKey = QStringLiteral("The signature was made with another key (key id ");
    QTest::newRow("one byte changed") << "tampered.json" << QString() << "The signature does not match the file";
    QTest::newRow("signed with another key") << "other-key.json" << QString() << otherKey;
    QTest::newRow("another built-in key")
        << "latest.json" << QString::fromLatin1(readAll(m_otherDir.filePath(QStringLiteral("keys/pubkey.b64"))))
        << otherKey;
}

void TestUpdater::badSignatureNeverInstalled()
{
    QFETCH(QString, feedName);
    QFETCH(QString, publicKey);
    QFETCH(QString, rejection);
    UpdaterSettings settings = settingsFor(feedName);
    if (!publicKey.isEmpty())
        settings.publicKey = publicKey;
    Client client(settings);
    const qint64 rid = client.call(QStringLiteral("plugin:updater|check")).value[QStringLiteral("rid")].toInteger();
    QVERIFY(rid > 0);
    const QString error
        = client.call(QStringLiteral("plugin:updater|download_and_install"), { { "rid", rid }, { "onEvent", 1 } })
              .error;
    QVERIFY2(error.startsWith(rejection), qPrintable(error));
    QVERIFY(client.installer.received().isEmpty());
    // Nothing was kept for a later install either.
    QCOMPARE(client.call(QStringLiteral("plugin:updater|install"), { { "rid", rid } }).error,
        QStringLiteral("The update has not been downloaded and verified yet."));
    QVERIFY(client.installer.received().isEmpty());
}

void TestUpdater::downloadRefusals_data()
{
    QTest::addColumn<QString>("feedName");
    QTest::addColumn<qint64>("maxPackageBytes");
    QTest::addColumn<int>("stallMs");
    QTest::addColumn<QString>("rejection");
    const qint64 fullSize = UpdaterSettings().maxPackageBytes;
    QTest::newRow("package over plain http") << "http-package.json" << fullSize << 60'000
                                             << "The update's download address must use a secure protocol like "
                                                "`https`.";
    QTest::newRow("package not found") << "missing-package.json" << fullSize << 60'000
                                       << "The update could not be downloaded: HTTP status 404";
    QTest::newRow("package too large") << "latest.json" << qint64(100) << 60'000
                                       << "The update could not be downloaded: larger than 100 bytes";
    QTest::newRow("package never sent") << "hang-package.json" << fullSize << 300
                                        << "The update could not be downloaded: no data for 300 ms";
}

void TestUpdater::downloadRefusals()
{
    QFETCH(QString, feedName);
    QFETCH(qint64, maxPackageBytes);
    QFETCH(int, stallMs);
    QFETCH(QString, rejection);
    UpdaterSettings settings = settingsFor(feedName);
    settings.maxPackageBytes = maxPackageBytes;
    settings.stallLimit = std::chrono::milliseconds(stallMs);
    Client client(settings);
    const qint64 rid = client.call(QStringLiteral("plugin:updater|check")).value[QStringLiteral("rid")].toInteger();
    QVERIFY(rid > 0);
    QCOMPARE(
        client.call(QStringLiteral("plugin:updater|download_and_install"), { { "rid", rid }, { "onEvent", 1 } }).error,
        rejection);
    QVERIFY(client.installer.received().isEmpty());

    // A handle no check gave, and a feed that never answers.
    QCOMPARE(client.call(QStringLiteral("plugin:updater|download"), { { "rid", 99 }, { "onEvent", 1 } }).error,
        QStringLiteral("There is no pending update with handle 99; check for updates again."));
    settings = settingsFor(QStringLiteral("hang.json"));
    settings.stallLimit = std::chrono::milliseconds(300);
    Client silent(settings);
    QCOMPARE(silent.call(QStringLiteral("plugin:updater|check")).error, invalidFeed);
}

// The stand-in publisher answers plain names of files in its folder and nothing else.
void TestUpdater::publisherServesOnlyItsFolder_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("statusLine");
    const QByteArray found = "HTTP/1.1 200 OK";
    const QByteArray notFound = "HTTP/1.1 404 Not Found";
    QTest::newRow("the feed") << QByteArray("/desktop/latest.json") << found;
    QTest::newRow("a package") << QByteArray("/desktop/dorvik-test-update_0.2.0_all.deb") << found;
    QTest::newRow("parent folder") << QByteArray("/desktop/../keys/minisign.key") << notFound;
    QTest::newRow("encoded parent folder") << QByteArray("/desktop/..%2Fkeys%2Fminisign.key") << notFound;
    QTest::newRow("encoded dots") << QByteArray("/desktop/%2e%2e") << notFound;
    QTest::newRow("absolute path") << QByteArray("/desktop//etc/passwd") << notFound;
    QTest::newRow("hidden file") << QByteArray("/desktop/.secret") << notFound;
    QTest::newRow("link out of the folder") << QByteArray("/desktop/link.json") << notFound;
}

void TestUpdater::publisherServesOnlyItsFolder()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, statusLine);
    if (!QFileInfo::exists(releasePath(QStringLiteral("link.json")))) {
        QVERIFY(
            QFile::link(m_dir.filePath(QStringLiteral("keys/minisign.pub")), releasePath(QStringLiteral("link.json"))));
        QVERIFY(writeAll(releasePath(QStringLiteral(".secret")), "hidden"));
    }
    QSslSocket socket;
    QSslConfiguration tls = socket.sslConfiguration();
    tls.addCaCertificates(m_ca);
    socket.setSslConfiguration(tls);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), static_cast<quint16>(QUrl(m_server->baseUrl()).port()));
    QVERIFY2(socket.waitForEncrypted(10'000), qPrintable(socket.errorString()));
    socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(socket.canReadLine(), 10'000);
    QCOMPARE(socket.readLine().trimmed(), statusLine);
}

// ---- the pkexec installer -----------------------------------------------------------------------

void TestUpdater::pkexecInstaller_data()
{
    QTest::addColumn<bool>("withPkexec");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("packageName");
    QTest::addColumn<QString>("expected"); // empty: installed
    QTest::newRow("installed") << true << 0 << "dorvik-update.deb" << QString();
    QTest::newRow("prompt dismissed") << true << 126 << "dorvik-update.deb"
                                      << "The update was not installed: authorisation was refused.";
    QTest::newRow("not authorised") << true << 127 << "dorvik-update.deb"
                                    << "The update was not installed: authorisation was refused.";
    QTest::newRow("apt failed") << true << 100 << "dorvik-update.deb"
                                << "The update was not installed: apt-get ended with exit code 100. E: scripted "
                                   "failure";
    QTest::newRow("no pkexec") << false << 0 << "dorvik-update.deb"
                               << "Installing updates needs pkexec, which is not installed.";
    QTest::newRow("not a package") << true << 0 << "dorvik-update.txt"
                                   << "The update was not installed: %1 is not a package file.";
}

void TestUpdater::pkexecInstaller()
{
    QFETCH(bool, withPkexec);
    QFETCH(int, exitCode);
    QFETCH(QString, packageName);
    QFETCH(QString, expected);
    QTemporaryDir bin;
    QTemporaryDir work;
    const QString argumentsFile = work.filePath(QStringLiteral("arguments"));
    if (withPkexec) {
        const QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + argumentsFile.toUtf8()
            + "'\necho 'Reading package lists...' >&2\n[ " + QByteArray::number(exitCode)
            + " -eq 100 ] && echo 'E: scripted failure' >&2\nexit " + QByteArray::number(exitCode) + "\n";
        QVERIFY(writeAll(bin.filePath(QStringLiteral("pkexec")), script));
        QVERIFY(QFile::setPermissions(bin.filePath(QStringLiteral("pkexec")),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    const QString package = work.filePath(packageName);
    QVERIFY(writeAll(package, m_package));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.path().toLocal8Bit() + (withPkexec ? ":/usr/bin:/bin" : ""));

    PkexecAptInstaller installer;
    std::optional<std::optional<QString>> answer;
    installer.install(package, [&answer](std::optional<QString> error) { answer = error; });
    qputenv("PATH", path);
    QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 10'000);
    QCOMPARE(
        answer->value_or(QString()), expected.contains(QLatin1StringView("%1")) ? expected.arg(package) : expected);
    if (withPkexec && !expected.contains(QLatin1StringView("%1"))) {
        QCOMPARE(QString::fromUtf8(readAll(argumentsFile)).split(u'\n', Qt::SkipEmptyParts),
            QStringList({ "/usr/bin/apt-get", "install", "-y", "--reinstall", package }));
    }
}

QTEST_GUILESS_MAIN(TestUpdater)
#include "TestUpdater.moc"
