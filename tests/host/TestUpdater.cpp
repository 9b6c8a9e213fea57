// Update delivery: version order and feed reading as tables; then the `plugin:updater|…` commands
// against the stand-in publisher of the devserver over real TLS (a throw-away authority, key and
// .deb from scripts/make-test-release, signatures made by the real minisign tool), with a recording
// installer; then the pkexec installer with a scripted pkexec in place of /usr/bin/pkexec, and the
// root-side helper itself (its test build: the release key from the environment, a recording
// apt-get) on the copies it makes.
#include "dorvik/Version.h"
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
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QProcess>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <unistd.h>

using namespace dorvik;
using test::callSync;
using test::DevServerProcess;

namespace {

// The running version the updater is given here: the tests' own, with releases around it, so that a
// new version of the program moves none of them. Only the built settings carry the program's.
const QString currentVersion = QStringLiteral("3.1.5");
// The updater's error texts, compared whole by the tests, so a change of wording in the updater
// must be made here as well. invalidFeed is the answer to every feed that cannot be fetched or
// parsed: a 404, a body that is not JSON, a certificate the client does not trust, a redirect to
// another origin and a feed that never answers all end in this one text.
const QString invalidFeed = QStringLiteral("Could not fetch a valid release JSON from the remote");
// The answer of a check whose endpoint is plain http; only the scheme differs from a working
// endpoint in the test that expects it.
const QString insecureEndpoint
    = QStringLiteral("The configured updater endpoint must use a secure protocol like `https`.");
// Also the answer for a url that is present but empty, not only for a missing one.
const QString noUrl = QStringLiteral("the `url` field was not set on the updater response");
const QString noSignature = QStringLiteral("the `signature` field was not set on the updater response");
// Names linux-x86_64, the one platform key every feed here uses; a feed with no platforms object
// at all gets this same text.
const QString noPlatform
    = QStringLiteral("the platform `linux-x86_64` was not found in the response `platforms` object");

// Compact serialisation, used both for bodies handed straight to readUpdateFeed and for the files
// the server publishes, so both paths see the same bytes.
QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A minimal valid feed for `version`, with notes, an RFC 3339 date in UTC and one platform entry.
// The default entry's url is only read, never fetched, by feedReading, so its host need not exist.
QJsonObject feed(const QString& version,
    const QJsonObject& entry = { { QStringLiteral("url"), QStringLiteral("https://x.invalid/p.deb") },
        { QStringLiteral("signature"), QStringLiteral("c2ln") } })
{
    return { { QStringLiteral("version"), version }, { QStringLiteral("notes"), QStringLiteral("Notes") },
        { QStringLiteral("pub_date"), QStringLiteral("2026-12-17T04:05:06Z") },
        { QStringLiteral("platforms"), QJsonObject { { QStringLiteral("linux-x86_64"), entry } } } };
}

// Takes the object by value so the caller's copy stays as it was; an undefined value removes the
// key, which is how the tests make a field missing. Example: with(entry, "url",
// QJsonValue::Undefined) leaves an entry with only its signature.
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
    // The error is looked at first, then the offer; anything that is neither reads as "null", the
    // answer for a feed that offers nothing newer.
    if (const auto* error = std::get_if<FeedError>(&reading))
        return error->text;
    if (const auto* update = std::get_if<OfferedUpdate>(&reading))
        return QStringLiteral("offer ") + update->version;
    return QStringLiteral("null");
}

QByteArray readAll(const QString& path)
{
    // A file that cannot be opened reads as empty, so a missing file shows up as a mismatch in the
    // comparison that uses it instead of aborting.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    // Truncates first; true only when the open succeeded and every byte was written.
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Runs a program to its end; empty on success, else what it said.
QString runToEnd(const QString& program, const QStringList& arguments)
{
    // Output and errors are merged so that a failure message carries what the program wrote to
    // stderr; sixty seconds is the limit before it counts as hung.
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A program that does not end in time reports only its name, with no output.
    if (!process.waitForFinished(60'000))
        return program + QStringLiteral(" did not finish");
    const QString output = QString::fromUtf8(process.readAll());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0
        ? QString()
        : program + QStringLiteral(": ") + output;
}

// Runs scripts/make-test-release; empty on success, else what it said.
QString makeRelease(const QString& dir, const QString& version, const QString& baseUrl,
    const QString& package = QStringLiteral("dorvik"))
{
    // Arguments go in the order the script takes them: output folder, version, base URL for the
    // package links, package name. The output is returned only on failure, and the
    // folder-ownership test searches that text for the script's refusal.
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(test::sourceDir() + QStringLiteral("/scripts/make-test-release"), { dir, version, baseUrl, package });
    if (!script.waitForFinished(60'000))
        return QStringLiteral("make-test-release did not finish");
    const QString output = QString::fromUtf8(script.readAll());
    return script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0 ? QString() : output;
}

// Threads of this process that a network manager runs its connections on.
int networkThreads()
{
    // Counts entries of /proc/self/task whose thread name starts with "QNetworkAccessM": Linux
    // keeps thread names to fifteen characters, so that is what a thread named after
    // QNetworkAccessManager shows. Zero means no network manager thread is left in the process.
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("QNetworkAccessM"))
            ++count;
    }
    return count;
}

// The signature file's text in base64 broken into lines of 76, as base64(1) writes it.
QString wrappedBase64(const QByteArray& bytes)
{
    // Base64 of the whole file cut every 76 characters, each line ending in a newline. Example: a
    // 100-byte file gives 136 characters, so one line of 76 and one of 60.
    const QByteArray flat = bytes.toBase64();
    QByteArray lines;
    for (qsizetype i = 0; i < flat.size(); i += 76)
        lines += flat.mid(i, 76) + '\n';
    return QString::fromLatin1(lines);
}

// A scripted HTTPS server on 127.0.0.1 that answers each request with `answer(target)`. As a proxy
// it first takes a CONNECT in the clear, then speaks TLS inside the tunnel, so that the client
// believes it talks to the host it named.
class TlsStandIn final : public QTcpServer {
public:
    // Takes the first certificate in the file and reads the key as an elliptic-curve key, the kind
    // openssl is asked to make below; a key file that cannot be opened leaves m_key null.
    // Listening on port 0 lets the system pick a free port, read back through serverPort().
    TlsStandIn(const QString& certificate, const QString& key, bool proxy)
        : m_certificate(QSslCertificate::fromPath(certificate).value(0))
        , m_proxy(proxy)
    {
        QFile keyFile(key);
        if (keyFile.open(QIODevice::ReadOnly))
            m_key = QSslKey(keyFile.readAll(), QSsl::Ec);
        listen(QHostAddress::LocalHost, 0);
    }

    // Must be set before the first request arrives; it gets the request target, the second word of
    // the request line, and returns the whole raw HTTP answer. `requests` counts only requests
    // answered after any tunnel was set up.
    std::function<QByteArray(const QByteArray& target)> answer;
    int requests = 0;

protected:
    // Every connection gets its own read buffer and tunnel flag, held by shared pointers so they
    // live exactly as long as the slot that uses them. In direct mode TLS starts at once; in proxy
    // mode the first exchange is a plain CONNECT.
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        auto buffer = std::make_shared<QByteArray>();
        // True from the start when no proxy is played, so the first complete head is already a
        // real request.
        auto tunnelled = std::make_shared<bool>(!m_proxy);
        if (!m_proxy)
            socket->startServerEncryption();
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer, tunnelled] {
            *buffer += socket->readAll();
            // Waits for the blank line ending the headers; the GET and CONNECT requests sent here
            // carry no body, so the head alone is the request.
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = buffer->left(end);
            // Anything after the blank line is dropped with the buffer; one request per connection
            // is all this server expects.
            buffer->clear();
            // In proxy mode the first head is the CONNECT: it is answered in the clear, then TLS
            // starts on the same socket, and the client's handshake runs inside what it takes for
            // a tunnel to the host it named.
            if (!*tunnelled) {
                *tunnelled = true;
                socket->write("HTTP/1.1 200 Connection established\r\n\r\n");
                socket->startServerEncryption();
                return;
            }
            ++requests;
            // Example: a head of "GET /desktop/latest.json HTTP/1.1" passes "/desktop/latest.json"
            // to answer. The connection is closed right after, matching the Connection: close
            // every answer carries.
            socket->write(answer(head.split(' ').value(1)));
            socket->disconnectFromHost();
        });
        // The socket has the server as its parent too, so sockets still open go when the server
        // does.
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
    bool m_proxy;
};

// Each header in `headers` must end in CRLF. Content-Length comes from the body; for an empty body
// the answer is the status line, the headers, "Content-Length: 0", "Connection: close" and the
// blank line.
QByteArray httpAnswer(const QByteArray& statusLine, const QByteArray& headers, const QByteArray& body = {})
{
    return statusLine + "\r\n" + headers + "Content-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

// Sends requests for one host through an HTTP proxy; every other request goes direct.
class OneHostProxy final : public QNetworkProxyFactory {
public:
    OneHostProxy(QString host, quint16 port)
        : m_host(std::move(host))
        , m_port(port)
    {
    }
    // Compares the peer host name exactly; loopback requests, such as those to the devserver, are
    // never sent through the proxy.
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        if (query.peerHostName() == m_host)
            return { QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_port) };
        return { QNetworkProxy(QNetworkProxy::NoProxy) };
    }

private:
    QString m_host;
    quint16 m_port;
};

// A host bridge with the updater commands and a recording installer, or the installer given.
struct Client {
    // Members are built in declaration order: the recording installer, then the bridge, then the
    // updater, so both exist before registerUpdaterCommands uses them. With realInstaller given,
    // the recording installer is still built but receives nothing.
    explicit Client(UpdaterSettings settings, PackageInstaller* realInstaller = nullptr)
        : updater(&registerUpdaterCommands(bridge, realInstaller ? *realInstaller : installer, settings))
    {
    }

    // Runs one bridge command to its answer through callSync, with no arguments unless given.
    BridgeAnswer call(const QString& command, const QJsonObject& args = {}) { return callSync(bridge, command, args); }

    FakePackageInstaller installer; // outlives the bridge, as the host's does
    HostBridge bridge;
    // The object registerUpdaterCommands returned, used to read pendingCount and to change the
    // stall limit mid-test.
    Updater* updater;
};

} // namespace

// QtTest runs the slots in declaration order. Every test after initTestCase shares the release
// folder, the keys and the running server built there; checkDescribesTheUpdate rewrites
// latest.json and restores it, and publisherServesOnlyItsFolder adds a link and a hidden file to
// the release folder.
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
    void testAuthorityOnlyForLoopback();
    void redirects_data();
    void redirects();
    void verifiedPackageInstalledOnce_data();
    void verifiedPackageInstalledOnce();
    void failedInstallKeepsThePackagePrivately();
    void badSignatureNeverInstalled_data();
    void badSignatureNeverInstalled();
    void downloadRefusals_data();
    void downloadRefusals();

    void publisherServesOnlyItsFolder_data();
    void publisherServesOnlyItsFolder();
    void releaseScriptWantsAFolderOfItsOwn_data();
    void releaseScriptWantsAFolderOfItsOwn();

    void pkexecInstaller_data();
    void pkexecInstaller();
    void installHelper_data();
    void installHelper();
    void swappedPackageNeverInstalled();

private:
    // Settings that fetch `feedName` from the server, verify with the release key, count the
    // tests' version 3.1.5 as running and trust the test authority for loopback hosts.
    [[nodiscard]] UpdaterSettings settingsFor(const QString& feedName) const;
    // The server publishes the release folder under /desktop, so feeds and packages share this URL
    // form.
    [[nodiscard]] QString packageUrl(const QString& name) const
    {
        return m_server->baseUrl() + QStringLiteral("/desktop/") + name;
    }
    [[nodiscard]] QString releasePath(const QString& name) const
    {
        return m_dir.filePath(QStringLiteral("release/") + name);
    }
    // Any feed written here is served at once under packageUrl(name).
    void writeFeed(const QString& name, const QJsonObject& object)
    {
        QVERIFY(writeAll(releasePath(name), json(object)));
    }

    // Holds release/ (what the server publishes), keys/ and tls/ as the release script lays them
    // out.
    QTemporaryDir m_dir; // the release the server publishes
    QTemporaryDir m_otherDir; // another authority and another signing key
    std::unique_ptr<DevServerProcess> m_server;
    // The feed for the 3.2.0 release; the fault feeds are all derived from it, and
    // checkDescribesTheUpdate compares the offer's rawJson with it.
    QJsonObject m_feed; // latest.json as the script wrote it
    // The bytes of the 3.2.0 package, against which everything an installer or apt-get receives is
    // compared.
    QByteArray m_package;
    QString m_publicKey;
    QList<QSslCertificate> m_ca;
};

void TestUpdater::initTestCase()
{
    QVERIFY(m_dir.isValid() && m_otherDir.isValid());
    // The certificates first (the server needs them), then the release again for the server's port.
    QCOMPARE(
        makeRelease(m_dir.path(), QStringLiteral("3.2.0"), QStringLiteral("https://127.0.0.1:1/desktop")), QString());
    // A second, independent release whose authority and key the tests use as the untrusted ones.
    // Port 1 in the base URL only fills the address, since no server exists yet.
    QCOMPARE(makeRelease(m_otherDir.path(), QStringLiteral("3.2.0"), QStringLiteral("https://127.0.0.1:1/desktop")),
        QString());
    // The server is given the first release's TLS certificate and key and serves its release
    // folder. The two hang routes are the paths from which hang-package.json and hang.json expect
    // no data.
    m_server = std::make_unique<DevServerProcess>(QStringList { QStringLiteral("--tls-cert"),
        m_dir.filePath(QStringLiteral("tls/server.pem")), QStringLiteral("--tls-key"),
        m_dir.filePath(QStringLiteral("tls/server.key")), QStringLiteral("--release-dir"),
        m_dir.filePath(QStringLiteral("release")), QStringLiteral("--hang-route"), QStringLiteral("/desktop/hang.json"),
        QStringLiteral("--hang-route"), QStringLiteral("/desktop/hang.deb") });
    QVERIFY(m_server->isStarted());
    // The base URL carries the port the server picked, which is why the releases below are made
    // again.
    QVERIFY(m_server->baseUrl().startsWith(QLatin1StringView("https://127.0.0.1:")));
    // An older release and another package under the same key, then the release the feed offers.
    const QString base = m_server->baseUrl() + QStringLiteral("/desktop");
    // Order matters: the older release and the other package come first, so the last run, the
    // release the feed offers, writes the latest.json read below.
    QCOMPARE(makeRelease(m_dir.path(), QStringLiteral("3.1.4"), base), QString());
    QCOMPARE(makeRelease(m_dir.path(), QStringLiteral("3.2.0"), base, QStringLiteral("dorvik-other")), QString());
    QCOMPARE(makeRelease(m_dir.path(), QStringLiteral("3.2.0"), base), QString());
    // Both signed again, by the same key, as if they were release 3.2.0.
    const auto signAs = [this](const QString& package, const QString& comment, const QString& signature) {
        // minisign -S signs the file given with -m using the secret key from -s, writes the
        // signature to -x and sets -t as its trusted comment. Comment "dorvik 3.2.0" on another
        // package makes the signature itself valid, so only a look inside the package can catch
        // the swap.
        return runToEnd(QStringLiteral("minisign"),
            { QStringLiteral("-S"), QStringLiteral("-s"), m_dir.filePath(QStringLiteral("keys/minisign.key")),
                QStringLiteral("-m"), releasePath(package), QStringLiteral("-x"), releasePath(signature),
                QStringLiteral("-t"), comment });
    };
    QCOMPARE(signAs(QStringLiteral("dorvik-other_3.2.0_all.deb"), QStringLiteral("dorvik 3.2.0"),
                 QStringLiteral("other-as-release.minisig")),
        QString());
    QCOMPARE(signAs(QStringLiteral("dorvik_3.1.4_all.deb"), QStringLiteral("dorvik 3.2.0"),
                 QStringLiteral("older-as-release.minisig")),
        QString());

    m_feed = QJsonDocument::fromJson(readAll(releasePath(QStringLiteral("latest.json")))).object();
    // Confirms the latest.json read back is the 3.2.0 feed and not one from an earlier run.
    QCOMPARE(m_feed.value(QStringLiteral("version")).toString(), QStringLiteral("3.2.0"));
    m_package = readAll(releasePath(QStringLiteral("dorvik_3.2.0_all.deb")));
    // A .deb file is an ar archive whose first member is debian-binary; this checks that the
    // script wrote a real package.
    QVERIFY(m_package.startsWith("!<arch>\ndebian-binary"));
    m_publicKey = QString::fromLatin1(readAll(m_dir.filePath(QStringLiteral("keys/pubkey.b64"))));
    QCOMPARE(m_publicKey.size(), 152);
    // Exactly one certificate, the authority that signed the server's certificate; settingsFor
    // trusts it for loopback hosts.
    m_ca = QSslCertificate::fromPath(m_dir.filePath(QStringLiteral("tls/ca.pem")));
    QCOMPARE(m_ca.size(), 1);

    // Feeds with one fault each, beside the script's own.
    const QJsonObject entry
        = m_feed.value(QStringLiteral("platforms")).toObject().value(QStringLiteral("linux-x86_64")).toObject();
    // Replaces the platforms object with only a linux-x86_64 entry, so each fault feed differs
    // from m_feed in one place.
    const auto withEntry = [this](const QJsonObject& e) {
        return with(m_feed, QStringLiteral("platforms"), QJsonObject { { QStringLiteral("linux-x86_64"), e } });
    };
    // The running version itself, so a check answers with no offer.
    writeFeed(QStringLiteral("same.json"), with(m_feed, QStringLiteral("version"), currentVersion));
    // An older version written with a v prefix, which the parser accepts.
    writeFeed(QStringLiteral("older.json"), with(m_feed, QStringLiteral("version"), QStringLiteral("v3.1.4")));
    writeFeed(QStringLiteral("no-url.json"), withEntry(with(entry, QStringLiteral("url"), QJsonValue::Undefined)));
    writeFeed(QStringLiteral("no-signature.json"),
        withEntry(with(entry, QStringLiteral("signature"), QJsonValue::Undefined)));
    writeFeed(QStringLiteral("no-platform.json"),
        with(m_feed, QStringLiteral("platforms"), QJsonObject { { QStringLiteral("windows-x86_64"), entry } }));
    // A body that is not JSON, for the invalidFeed case of the check table.
    QVERIFY(writeAll(releasePath(QStringLiteral("not-json.json")), "<html>Not here</html>"));

    // One byte changed in the package; the signature of another key over another package.
    QByteArray tampered = m_package;
    // Flips the lowest bit of the tenth byte from the end: the size stays the same, so only the
    // signature check can tell. tampered.json then points at this file but keeps the genuine
    // signature.
    tampered[tampered.size() - 10] = static_cast<char>(tampered[tampered.size() - 10] ^ 0x01);
    QVERIFY(writeAll(releasePath(QStringLiteral("tampered.deb")), tampered));
    writeFeed(QStringLiteral("tampered.json"),
        withEntry(with(entry, QStringLiteral("url"), packageUrl(QStringLiteral("tampered.deb")))));
    const QJsonObject otherFeed
        = QJsonDocument::fromJson(readAll(m_otherDir.filePath(QStringLiteral("release/latest.json")))).object();
    // The signature the other release's key made over the other release's package; paired with
    // this release's url it must fail on the key id.
    const QString otherSignature = otherFeed.value(QStringLiteral("platforms"))
                                       .toObject()
                                       .value(QStringLiteral("linux-x86_64"))
                                       .toObject()
                                       .value(QStringLiteral("signature"))
                                       .toString();
    writeFeed(QStringLiteral("other-key.json"), withEntry(with(entry, QStringLiteral("signature"), otherSignature)));
    // The genuine package addressed over plain http, which must be refused before it is
    // downloaded.
    writeFeed(QStringLiteral("http-package.json"),
        withEntry(with(entry, QStringLiteral("url"),
            packageUrl(QStringLiteral("dorvik_3.2.0_all.deb"))
                .replace(QStringLiteral("https:"), QStringLiteral("http:")))));
    // hang.deb is one of the routes the server never answers, for the stall limit.
    writeFeed(QStringLiteral("hang-package.json"),
        withEntry(with(entry, QStringLiteral("url"), packageUrl(QStringLiteral("hang.deb")))));
    // A name the release folder lacks, so the server answers 404.
    writeFeed(QStringLiteral("missing-package.json"),
        withEntry(with(entry, QStringLiteral("url"), packageUrl(QStringLiteral("gone.deb")))));

    // Releases the publisher did sign, offered as 3.2.0; and a signature that is none.
    const auto offering = [&](const QString& package, const QString& signatureFile) {
        // Signature files go into a feed as the base64 of the whole file on one line, the form the
        // script's own feed uses.
        const QString signature = QString::fromLatin1(readAll(releasePath(signatureFile)).toBase64());
        return withEntry(
            with(with(entry, QStringLiteral("url"), packageUrl(package)), QStringLiteral("signature"), signature));
    };
    // The older release with its own genuine signature, whose trusted comment names 3.1.4 while
    // the feed offers 3.2.0.
    writeFeed(QStringLiteral("older-release.json"),
        offering(QStringLiteral("dorvik_3.1.4_all.deb"), QStringLiteral("dorvik_3.1.4_all.deb.minisig")));
    writeFeed(QStringLiteral("other-package.json"),
        offering(QStringLiteral("dorvik-other_3.2.0_all.deb"), QStringLiteral("dorvik-other_3.2.0_all.deb.minisig")));
    // Signatures from initTestCase's re-signing: their comment names the release, so they pass the
    // comment check and must be caught by the package's own name and version.
    writeFeed(QStringLiteral("other-package-as-release.json"),
        offering(QStringLiteral("dorvik-other_3.2.0_all.deb"), QStringLiteral("other-as-release.minisig")));
    writeFeed(QStringLiteral("older-package-as-release.json"),
        offering(QStringLiteral("dorvik_3.1.4_all.deb"), QStringLiteral("older-as-release.minisig")));
    // Valid base64 that is not a signature file, for the "neither a minisign signature file nor
    // its base64" refusal.
    writeFeed(QStringLiteral("no-signature-text.json"),
        withEntry(with(entry, QStringLiteral("signature"), QStringLiteral("bm90IGEgc2lnbmF0dXJl"))));

    // The signature in the other forms a feed may give it: the file's own text, and its base64 in lines.
    const QByteArray signatureFile = readAll(releasePath(QStringLiteral("dorvik_3.2.0_all.deb.minisig")));
    // A minisign signature file starts with its untrusted comment line; the test below hands the
    // file's text over as it is.
    QVERIFY(signatureFile.startsWith("untrusted comment: "));
    writeFeed(QStringLiteral("signature-text.json"),
        withEntry(with(entry, QStringLiteral("signature"), QString::fromUtf8(signatureFile))));
    writeFeed(QStringLiteral("signature-lines.json"),
        withEntry(with(entry, QStringLiteral("signature"), wrappedBase64(signatureFile))));
}

// Only the endpoint depends on the test; the key, version and authority are the same for every
// check against the server.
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
    // Each row states that `older` has lower precedence than `newer`.
    QTest::addColumn<QString>("older");
    QTest::addColumn<QString>("newer");
    // Semantic Versioning's own example of precedence, then numbers compared as numbers.
    const QStringList chain { "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
        "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "1.10.0", "2.0.0", "v18446744073709551615.0.0" };
    // One row for each neighbouring pair, so the thirteen versions give twelve rows. Example:
    // "1.0.0-beta.2" < "1.0.0-beta.11" because numeric identifiers compare as numbers, 2 < 11, not
    // as text; likewise "1.1.0" < "1.10.0". The last entry is 2^64−1, the largest unsigned 64-bit
    // value, with a v prefix.
    for (qsizetype i = 0; i + 1 < chain.size(); ++i)
        QTest::addRow("%s < %s", qPrintable(chain[i]), qPrintable(chain[i + 1])) << chain[i] << chain[i + 1];
    // A numeric pre-release identifier ranks below an alphanumeric one, whatever its digits.
    QTest::newRow("numeric below alphanumeric") << "1.0.0-2"
                                                << "1.0.0-a";
    // Both identifiers exceed 64 bits, so their order must come from the digits themselves: twenty
    // digits against twenty-one.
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
    // Both directions are checked, and a version compared with itself gives 0.
    QVERIFY(compareVersions(*a, *b) < 0);
    QVERIFY(compareVersions(*b, *a) > 0);
    QCOMPARE(compareVersions(*a, *a), 0);
}

void TestUpdater::versionSyntax_data()
{
    QTest::addColumn<QString>("text");
    // The text toString gives back after parsing; an empty cell marks a text the parser must
    // refuse.
    QTest::addColumn<QString>("canonical"); // empty: refused
    QTest::newRow("plain") << "3.1.5"
                           << "3.1.5";
    // The v prefix is accepted and dropped from the canonical form.
    QTest::newRow("v prefix") << "v1.2.3"
                              << "1.2.3";
    // Pre-release "0.a.b-c" and build metadata "x.Y-1" are kept exactly as written, hyphens and
    // case included.
    QTest::newRow("everything") << "1.2.3-0.a.b-c+x.Y-1"
                                << "1.2.3-0.a.b-c+x.Y-1";
    // Refused: two or four parts, leading zeros in a main part or a numeric pre-release
    // identifier, an empty pre-release, empty identifier or empty build, an underscore, a capital
    // V, surrounding spaces, a doubled v, a major one above 2^64−1, the empty text and letters for
    // numbers.
    for (const char* bad : { "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+",
             "1.2.3+a_b", "V1.2.3", " 1.2.3", "vv1.2.3", "1.2.3 ", "18446744073709551616.0.0", "", "x.y.z" })
        QTest::addRow("refused \"%s\"", bad) << QString::fromLatin1(bad) << QString();
}

void TestUpdater::versionSyntax()
{
    QFETCH(QString, text);
    QFETCH(QString, canonical);
    const auto version = SemanticVersion::parse(text);
    // A refused text compares as empty, matching the empty cell of the table.
    QCOMPARE(version ? version->toString() : QString(), canonical);
}

void TestUpdater::feedReading_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");
    const QString v = QStringLiteral("version");
    const QString d = QStringLiteral("pub_date");
    // A newer version than the running 3.1.5, so every field of the feed is read and each fault
    // below is reported.
    const QJsonObject next = feed(QStringLiteral("3.1.6"));
    const QJsonObject entry { { QStringLiteral("url"), QStringLiteral("https://x.invalid/p.deb") },
        { QStringLiteral("signature"), QStringLiteral("c2ln") } };

    // Versions equal to the running one offer nothing: the v prefix is ignored, and so is build
    // metadata, so 3.1.5+7 counts as 3.1.5.
    QTest::newRow("equal") << json(feed(currentVersion)) << "null";
    QTest::newRow("equal with v") << json(feed(QStringLiteral("v3.1.5"))) << "null";
    QTest::newRow("equal but build metadata") << json(feed(QStringLiteral("3.1.5+7"))) << "null";
    QTest::newRow("older") << json(feed(QStringLiteral("3.1.4"))) << "null";
    // A pre-release of 3.1.5 ranks below 3.1.5 itself, so nothing is offered.
    QTest::newRow("pre-release of the running version") << json(feed(QStringLiteral("3.1.5-rc.1"))) << "null";
    // With a version that is not newer, nothing else of the feed is looked at, so a feed lacking
    // platforms, url and signature still answers "null".
    QTest::newRow("older, nothing else read") << json(QJsonObject { { v, QStringLiteral("0.0.1") } }) << "null";
    QTest::newRow("newer") << json(next) << "offer 3.1.6";
    QTest::newRow("newer with v") << json(feed(QStringLiteral("v4.0.0"))) << "offer 4.0.0";
    // A pre-release of a newer version is offered like any other newer version.
    QTest::newRow("newer pre-release") << json(feed(QStringLiteral("3.1.6-beta.2"))) << "offer 3.1.6-beta.2";
    // Notes and date are optional: without both the update is still offered.
    QTest::newRow("no notes or date") << json(with(with(next, d, QJsonValue::Undefined), QStringLiteral("notes"),
        QJsonValue::Undefined)) << "offer 3.1.6";
    // An offset and fractional seconds are valid RFC 3339 and accepted.
    QTest::newRow("date with offset and fraction")
        << json(with(next, d, QStringLiteral("2026-12-17T04:05:06.123+01:00"))) << "offer 3.1.6";

    QTest::newRow("not JSON") << QByteArray("<html>") << invalidFeed;
    QTest::newRow("an array") << QByteArray("[1]") << invalidFeed;
    QTest::newRow("no version") << json(with(next, v, QJsonValue::Undefined)) << invalidFeed;
    QTest::newRow("version not semver") << json(with(next, v, QStringLiteral("3.2"))) << invalidFeed;
    QTest::newRow("version a number") << json(with(next, v, 2)) << invalidFeed;
    // Notes of maxFeedBytes characters alone make the serialised body longer than the limit, so it
    // is refused before parsing.
    QTest::newRow("larger than 1 MiB") << json(with(next, QStringLiteral("notes"), QString(maxFeedBytes, u'x')))
                                       << invalidFeed;

    // The url, signature and platform faults only show for a newer version, which is why these
    // rows build on 3.1.6.
    QTest::newRow("no url") << json(
        feed(QStringLiteral("3.1.6"), with(entry, QStringLiteral("url"), QJsonValue::Undefined)))
                            << noUrl;
    QTest::newRow("empty url") << json(feed(QStringLiteral("3.1.6"), with(entry, QStringLiteral("url"), QString())))
                               << noUrl;
    QTest::newRow("no signature") << json(
        feed(QStringLiteral("3.1.6"), with(entry, QStringLiteral("signature"), QJsonValue::Undefined)))
                                  << noSignature;
    QTest::newRow("no entry for this system")
        << json(with(next, QStringLiteral("platforms"), QJsonObject { { QStringLiteral("windows-x86_64"), entry } }))
        << noPlatform;
    QTest::newRow("no platforms") << json(with(next, QStringLiteral("platforms"), QJsonValue::Undefined)) << noPlatform;
    // Date errors quote the value given, with the reason.
    QTest::newRow("date in words") << json(with(next, d, QStringLiteral("yesterday")))
                                   << "invalid value for `pub_date`: \"yesterday\" is not an RFC 3339 timestamp";
    QTest::newRow("date without offset") << json(with(next, d, QStringLiteral("2026-12-17T04:05:06")))
                                         << "invalid value for `pub_date`: \"2026-12-17T04:05:06\" is not an RFC "
                                            "3339 timestamp";
    // Well-formed text naming a day that does not exist is refused as well.
    QTest::newRow("no such day") << json(with(next, d, QStringLiteral("2026-02-30T04:05:06Z")))
                                 << "invalid value for `pub_date`: \"2026-02-30T04:05:06Z\" is not an RFC 3339 "
                                    "timestamp";
    // A number, even a plausible timestamp, is refused with its own text, which has no value to
    // quote.
    QTest::newRow("date a number") << json(with(next, d, 1700000000))
                                   << "invalid value for `pub_date`: expected an RFC 3339 timestamp as a string";
}

void TestUpdater::feedReading()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    // The running version always parses, as the "plain" row of versionSyntax shows, so the
    // dereference holds.
    QCOMPARE(outcome(readUpdateFeed(body, *SemanticVersion::parse(currentVersion))), expected);
}

void TestUpdater::environmentOverrides_data()
{
    QTest::addColumn<QByteArray>("endpoint");
    // True when both the endpoint and the key come from the environment; false when both stay as
    // built.
    QTest::addColumn<bool>("taken"); // the endpoint, and with it the key
    // Loopback over https, by address or by the name localhost, is accepted.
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
    // The variables are set just around updaterSettings and unset right after, so no later test
    // sees them.
    qputenv("DORVIK_UPDATER_ENDPOINT", endpoint);
    qputenv("DORVIK_UPDATER_PUBKEY", m_publicKey.toLatin1());
    qputenv("DORVIK_UPDATER_CA_FILE", m_dir.filePath(QStringLiteral("tls/ca.pem")).toLocal8Bit());
    const UpdaterSettings settings = updaterSettings(build, QStringLiteral("built-in"));
    qunsetenv("DORVIK_UPDATER_ENDPOINT");
    qunsetenv("DORVIK_UPDATER_PUBKEY");
    qunsetenv("DORVIK_UPDATER_CA_FILE");

    // Endpoint and key move together: a refused endpoint also leaves the built-in key in place.
    QCOMPARE(settings.endpoint, taken ? QUrl(QString::fromLatin1(endpoint)) : build);
    QCOMPARE(settings.publicKey, taken ? m_publicKey : QStringLiteral("built-in"));
    // The running version always comes from the build, never from the environment.
    QCOMPARE(settings.currentVersion, QString::fromLatin1(build::version));
    // Kept either way: it is only ever trusted for loopback hosts.
    QCOMPARE(settings.loopbackCaCertificates, m_ca);
}

// ---- the commands against the stand-in publisher ------------------------------------------------

void TestUpdater::check_data()
{
    QTest::addColumn<QString>("feedName");
    // An empty cell means the check answered without error.
    QTest::addColumn<QString>("rejection"); // empty: answered
    QTest::addColumn<bool>("offered");
    QTest::newRow("newer") << "latest.json" << QString() << true;
    QTest::newRow("same version") << "same.json" << QString() << false;
    QTest::newRow("older") << "older.json" << QString() << false;
    QTest::newRow("no url") << "no-url.json" << noUrl << false;
    QTest::newRow("no signature") << "no-signature.json" << noSignature << false;
    QTest::newRow("no platform") << "no-platform.json" << noPlatform << false;
    QTest::newRow("not JSON") << "not-json.json" << invalidFeed << false;
    // A file the server lacks gives a 404, reported as invalidFeed like any failed fetch.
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
    // An offer answers an object and no offer answers null, and only an offer leaves a pending
    // update behind.
    QCOMPARE(answer.value.isObject(), offered);
    if (answer.ok && !offered)
        QVERIFY(answer.value.isNull());
    // A check that offers nothing keeps no handle.
    QCOMPARE(client.updater->pendingCount(), offered ? 1 : 0);
    // The network manager (and its thread) goes once nothing is fetched any more.
    QTRY_COMPARE(networkThreads(), 0);
}

void TestUpdater::checkDescribesTheUpdate()
{
    // Six keys make up the offer: handle, offered and running version, date, notes as "body", and
    // the whole feed as "rawJson".
    Client client(settingsFor(QStringLiteral("latest.json")));
    const QJsonObject first = client.call(QStringLiteral("plugin:updater|check")).value.toObject();
    // The first handle a fresh client gives out is 1.
    QCOMPARE(first.value(QStringLiteral("rid")).toInteger(), 1);
    QCOMPARE(first.value(QStringLiteral("version")).toString(), QStringLiteral("3.2.0"));
    QCOMPARE(first.value(QStringLiteral("currentVersion")).toString(), currentVersion);
    QCOMPARE(first.value(QStringLiteral("date")), m_feed.value(QStringLiteral("pub_date")));
    // The script's feed writes its notes as "Test release" and the version.
    QCOMPARE(first.value(QStringLiteral("body")).toString(), QStringLiteral("Test release 3.2.0"));
    QCOMPARE(first.value(QStringLiteral("rawJson")).toObject(), m_feed);
    QCOMPARE(first.keys().size(), 6);

    // The same offer keeps its handle; each other offer gets a new one, and only the latest few are kept.
    QCOMPARE(client.call(QStringLiteral("plugin:updater|check")).value[QStringLiteral("rid")].toInteger(), 1);
    // Checking the same offer again gives back handle 1 without adding a pending update.
    QCOMPARE(client.updater->pendingCount(), 1);
    // Six newer versions, 3.2.1 to 3.2.6, each a new offer with the next handle: 2 to 7.
    for (int i = 1; i <= 6; ++i) {
        writeFeed(
            QStringLiteral("latest.json"), with(m_feed, QStringLiteral("version"), QStringLiteral("3.2.%1").arg(i)));
        QCOMPARE(client.call(QStringLiteral("plugin:updater|check")).value[QStringLiteral("rid")].toInteger(), 1 + i);
    }
    // Restores the script's feed for the tests after this one; writing it makes no request, so the
    // pending count stays as the loop left it.
    writeFeed(QStringLiteral("latest.json"), m_feed);
    // After seven different offers the count is held at maxPendingUpdates, and handle 1, the
    // oldest, is among those dropped, as the download below shows.
    QCOMPARE(client.updater->pendingCount(), UpdaterSettings().maxPendingUpdates);
    QCOMPARE(client.call(QStringLiteral("plugin:updater|download"), { { "rid", 1 }, { "onEvent", 1 } }).error,
        QStringLiteral("There is no pending update with handle 1; check for updates again."));
}

void TestUpdater::plainHttpEndpointRefused()
{
    // The same feed as in the working checks, with only the scheme changed to http.
    UpdaterSettings settings = settingsFor(QStringLiteral("latest.json"));
    settings.endpoint.setScheme(QStringLiteral("http"));
    Client client(settings);
    QCOMPARE(client.call(QStringLiteral("plugin:updater|check")).error, insecureEndpoint);
}

void TestUpdater::untrustedCertificateFails_data()
{
    QTest::addColumn<QList<QSslCertificate>>("trusted");
    // The system store does not hold the throw-away authority; the other row trusts an authority
    // that did not sign the server's certificate. Both must fail.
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
    // A TLS failure gives the same text as any other failed fetch.
    QCOMPARE(client.call(QStringLiteral("plugin:updater|check")).error, invalidFeed);
}

// The test authority is trusted for loopback hosts only: a host of another name that shows a
// certificate from it (here through a proxy that ends in a scripted server) is not believed.
void TestUpdater::testAuthorityOnlyForLoopback()
{
    // A name that is not loopback; the .test domain is reserved and never resolves publicly, and
    // the proxy below is where its requests really go.
    const QString host = QStringLiteral("updates.dorvik.test");
    QTemporaryDir dir;
    const QString key = dir.filePath(QStringLiteral("host.key"));
    const QString request = dir.filePath(QStringLiteral("host.csr"));
    const QString extensions = dir.filePath(QStringLiteral("host.ext"));
    const QString certificate = dir.filePath(QStringLiteral("host.pem"));
    // A subject alternative name for the host and server-auth usage, so a TLS client that trusts
    // the authority accepts the certificate for this name.
    QVERIFY(writeAll(extensions, "subjectAltName=DNS:" + host.toLatin1() + "\nextendedKeyUsage=serverAuth\n"));
    // A new P-256 key, kept unencrypted by -nodes, and a signing request for the host.
    QCOMPARE(runToEnd(QStringLiteral("openssl"),
                 { "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-sha256",
                     "-subj", "/CN=" + host, "-keyout", key, "-out", request }),
        QString());
    // The test authority signs the request for one day; its serial file goes into the temporary
    // folder so the release folder is not written.
    QCOMPARE(runToEnd(QStringLiteral("openssl"),
                 { "x509", "-req", "-sha256", "-days", "1", "-in", request, "-CA",
                     m_dir.filePath(QStringLiteral("tls/ca.pem")), "-CAkey",
                     m_dir.filePath(QStringLiteral("tls/ca.key")), "-CAcreateserial", "-CAserial",
                     dir.filePath(QStringLiteral("ca.srl")), "-extfile", extensions, "-out", certificate }),
        QString());

    // Proxy mode: the client's CONNECT is answered in the clear, then TLS with the host's
    // certificate runs inside.
    TlsStandIn proxy(certificate, key, true);
    QVERIFY(proxy.isListening());
    const QByteArray feed = json(m_feed);
    proxy.answer = [&feed](const QByteArray&) {
        return httpAnswer("HTTP/1.1 200 OK", "Content-Type: application/json\r\n", feed);
    };
    // The factory applies to the whole process; the guard below removes it again so later tests
    // connect directly.
    QNetworkProxyFactory::setApplicationProxyFactory(new OneHostProxy(host, proxy.serverPort()));
    const auto noProxy = qScopeGuard([] { QNetworkProxyFactory::setApplicationProxyFactory(nullptr); });
    const QUrl endpoint(QStringLiteral("https://%1/desktop/latest.json").arg(host));

    // The scripted host works for a client that trusts the authority for it.
    QNetworkAccessManager network;
    QNetworkRequest direct(endpoint);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(m_ca);
    direct.setSslConfiguration(tls);
    // Declared after the manager, so the reply is destroyed first.
    std::unique_ptr<QNetworkReply> reply(network.get(direct));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 30'000);
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), feed);

    // The updater with the authority as its loopback one does not trust it there.
    UpdaterSettings settings = settingsFor(QStringLiteral("latest.json"));
    settings.endpoint = endpoint;
    Client client(settings);
    QCOMPARE(client.call(QStringLiteral("plugin:updater|check")).error, invalidFeed);
    // Still one request: the updater refused during the TLS handshake, so only the control request
    // above reached the server.
    QCOMPARE(proxy.requests, 1);
}

// A feed on a loopback host that trusts the test authority may redirect within its origin only.
void TestUpdater::redirects_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("rejection"); // empty: the feed's offer
    // A relative Location stays on the same origin and is followed to the feed.
    QTest::newRow("within the origin") << "/same.json" << QString();
    // A redirect to the devserver: same host and authority but another port, so another origin,
    // and it is refused.
    QTest::newRow("to another origin") << "/elsewhere.json" << invalidFeed;
}

void TestUpdater::redirects()
{
    QFETCH(QString, path);
    QFETCH(QString, rejection);
    // Direct mode with the devserver's own certificate, so TLS succeeds on loopback.
    TlsStandIn server(
        m_dir.filePath(QStringLiteral("tls/server.pem")), m_dir.filePath(QStringLiteral("tls/server.key")), false);
    QVERIFY(server.isListening());
    // Another origin: the stand-in publisher, with the same authority and the same feed.
    const QByteArray elsewhere = packageUrl(QStringLiteral("latest.json")).toLatin1();
    const QByteArray feed = json(m_feed);
    // Every target other than the two redirects is answered with the feed.
    server.answer = [&](const QByteArray& target) {
        if (target == "/same.json")
            return httpAnswer("HTTP/1.1 302 Found", "Location: /feed.json\r\n");
        if (target == "/elsewhere.json")
            return httpAnswer("HTTP/1.1 302 Found", "Location: " + elsewhere + "\r\n");
        return httpAnswer("HTTP/1.1 200 OK", "Content-Type: application/json\r\n", feed);
    };
    UpdaterSettings settings = settingsFor(QStringLiteral("latest.json"));
    // The scripted server's port with the row's path.
    settings.endpoint = QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(server.serverPort()).arg(path));
    Client client(settings);
    const BridgeAnswer answer = client.call(QStringLiteral("plugin:updater|check"));
    QCOMPARE(answer.error, rejection);
    if (rejection.isEmpty())
        QCOMPARE(answer.value[QStringLiteral("version")].toString(), QStringLiteral("3.2.0"));
}

// Each form a feed may give the signature in: base64 on one line (the script's), base64 in lines,
// and the file's own text.
void TestUpdater::verifiedPackageInstalledOnce_data()
{
    QTest::addColumn<QString>("feedName");
    // The script's own form, as written in latest.json.
    QTest::newRow("base64 on one line") << "latest.json";
    QTest::newRow("base64 in lines") << "signature-lines.json";
    QTest::newRow("the file's text") << "signature-text.json";
}

void TestUpdater::verifiedPackageInstalledOnce()
{
    QFETCH(QString, feedName);
    Client client(settingsFor(feedName));
    // The handle the check gave for the 3.2.0 offer.
    const qint64 rid = client.call(QStringLiteral("plugin:updater|check")).value[QStringLiteral("rid")].toInteger();
    QList<QJsonObject> messages;
    // Event messages for this channel are collected in order; its id is passed as onEvent.
    const Bridge::Channel channel
        = client.bridge.openChannel([&messages](const QJsonValue& message) { messages.append(message.toObject()); });

    const BridgeAnswer answer = client.call(QStringLiteral("plugin:updater|download_and_install"),
        { { "rid", rid }, { "onEvent", static_cast<qint64>(channel.id) } });
    QVERIFY2(answer.ok, qPrintable(answer.error));
    // A successful download and install answers null.
    QVERIFY(answer.value.isNull());

    // One install, with exactly the package's bytes, the offered version and the path the updater
    // wrote.
    QCOMPARE(client.installer.received().size(), 1);
    QCOMPARE(client.installer.received().first().contents, m_package);
    QCOMPARE(client.installer.received().first().version, QStringLiteral("3.2.0"));
    QVERIFY(client.installer.received().first().path.endsWith(QLatin1StringView("/dorvik-update.deb")));
    // Installed: the package and its folder are gone, and so is the handle.
    QVERIFY(!QFileInfo::exists(client.installer.received().first().path));
    // After a successful install the handle is gone, so a second install is refused and the
    // recording installer sees nothing more.
    QCOMPARE(client.call(QStringLiteral("plugin:updater|install"), { { "rid", rid } }).error,
        QStringLiteral("There is no pending update with handle %1; check for updates again.").arg(rid));
    QCOMPARE(client.installer.received().size(), 1);

    // At least Started, one Progress and Finished.
    QVERIFY(messages.size() >= 3);
    // Started announces the whole package size as contentLength.
    QCOMPARE(messages.first(),
        QJsonObject({ { "event", "Started" }, { "data", QJsonObject { { "contentLength", m_package.size() } } } }));
    QCOMPARE(messages.last(), QJsonObject({ { "event", "Finished" } }));
    // Every message between the first and the last is Progress; their chunk lengths together must
    // add up to the package size, so no byte is counted twice or missed.
    qint64 received = 0;
    for (qsizetype i = 1; i + 1 < messages.size(); ++i) {
        QCOMPARE(messages[i].value(QStringLiteral("event")).toString(), QStringLiteral("Progress"));
        received += messages[i].value(QStringLiteral("data"))[QStringLiteral("chunkLength")].toInteger();
    }
    QCOMPARE(received, m_package.size());
    // As after a check, no network manager thread remains once the download is over.
    QTRY_COMPARE(networkThreads(), 0);
}

void TestUpdater::failedInstallKeepsThePackagePrivately()
{
    Client client(settingsFor(QStringLiteral("latest.json")));
    const qint64 rid = client.call(QStringLiteral("plugin:updater|check")).value[QStringLiteral("rid")].toInteger();
    // Install without a finished download is refused.
    QCOMPARE(client.call(QStringLiteral("plugin:updater|install"), { { "rid", rid } }).error,
        QStringLiteral("The update has not been downloaded and verified yet."));
    // A download alone verifies and keeps the package but installs nothing.
    QVERIFY(client.call(QStringLiteral("plugin:updater|download"), { { "rid", rid }, { "onEvent", 1 } }).ok);
    QVERIFY(client.installer.received().isEmpty());

    // The recording installer now answers with this error, which the command returns as it is.
    client.installer.setFailure(QStringLiteral("The update was not installed: authorisation was refused."));
    QCOMPARE(client.call(QStringLiteral("plugin:updater|install"), { { "rid", rid } }).error,
        QStringLiteral("The update was not installed: authorisation was refused."));
    // The path is recorded even for a failed install, so the kept file can be inspected.
    const QFileInfo package(client.installer.received().first().path);
    QVERIFY(package.exists());
    // QFileInfo also reports the permissions of the current user, who owns the file; masking those
    // out leaves the owner bits alone, so the file is read-write for its owner only and the folder
    // read-write-enter for its owner only, with nothing for group or others.
    QCOMPARE(package.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCOMPARE(QFileInfo(package.path()).permissions()
            & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // Clearing the failure lets the same handle install the kept file; the file and its folder are
    // gone afterwards.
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
    // Only the start of the error is compared, as key ids and other details follow it.
    QTest::addColumn<QString>("rejection"); // the start of it
    const QString otherKey = QStringLiteral("The signature was made with another key (key id ");
    QTest::newRow("one byte changed") << "tampered.json" << QString() << "The signature does not match the file";
    QTest::newRow("signed with another key") << "other-key.json" << QString() << otherKey;
    // The genuine feed and package, checked against the other release's key.
    QTest::newRow("another built-in key")
        << "latest.json" << QString::fromLatin1(readAll(m_otherDir.filePath(QStringLiteral("keys/pubkey.b64"))))
        << otherKey;
    // A genuine signature whose trusted comment names 3.1.4 while 3.2.0 is offered.
    QTest::newRow("the older release offered as this one")
        << "older-release.json" << QString() << "The update's signature is for \"dorvik 3.1.4\", not for dorvik 3.2.0.";
    QTest::newRow("another package of the publisher")
        << "other-package.json" << QString()
        << "The update's signature is for \"dorvik-other 3.2.0\", not for dorvik 3.2.0.";
    // The signature's comment names the release, so the mismatch is found only in the name and
    // version inside the package.
    QTest::newRow("a package named otherwise, signed as this release")
        << "other-package-as-release.json" << QString()
        << "The downloaded package is \"dorvik-other 3.2.0\", not dorvik 3.2.0.";
    QTest::newRow("the older package signed as this release")
        << "older-package-as-release.json" << QString()
        << "The downloaded package is \"dorvik 3.1.4\", not dorvik 3.2.0.";
    QTest::newRow("no signature at all") << "no-signature-text.json" << QString()
                                         << "The update's signature is neither a minisign signature file nor its "
                                            "base64.";
}

void TestUpdater::badSignatureNeverInstalled()
{
    QFETCH(QString, feedName);
    QFETCH(QString, publicKey);
    QFETCH(QString, rejection);
    UpdaterSettings settings = settingsFor(feedName);
    // An empty cell keeps the key settingsFor gave.
    if (!publicKey.isEmpty())
        settings.publicKey = publicKey;
    // Where the updater keeps what it verified, so that what it leaves can be seen.
    QTemporaryDir temp;
    // Saved and put back by the guard below; the client is created only after TMPDIR points at the
    // private folder, and everything the updater writes afterwards is looked for there.
    const QByteArray oldTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", temp.path().toLocal8Bit());
    const auto restoreTemp = qScopeGuard([&oldTemp] { qputenv("TMPDIR", oldTemp); });
    Client client(settings);
    const qint64 rid = client.call(QStringLiteral("plugin:updater|check")).value[QStringLiteral("rid")].toInteger();
    QVERIFY(rid > 0);
    const QString error
        = client.call(QStringLiteral("plugin:updater|download_and_install"), { { "rid", rid }, { "onEvent", 1 } })
              .error;
    // Refused with the row's text, and nothing reached the installer.
    QVERIFY2(error.startsWith(rejection), qPrintable(error));
    QVERIFY(client.installer.received().isEmpty());
    // No file or folder, hidden ones included, is left where the updater keeps what it downloads.
    QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    // Nothing was kept for a later install either.
    QCOMPARE(client.call(QStringLiteral("plugin:updater|install"), { { "rid", rid } }).error,
        QStringLiteral("The update has not been downloaded and verified yet."));
    QVERIFY(client.installer.received().isEmpty());
}

void TestUpdater::downloadRefusals_data()
{
    // Each row has its own feed, size limit, stall limit in milliseconds and expected error.
    QTest::addColumn<QString>("feedName");
    QTest::addColumn<qint64>("maxPackageBytes");
    QTest::addColumn<int>("stallMs");
    QTest::addColumn<QString>("rejection");
    // The default limit, so that only the row meant for it hits the size check.
    const qint64 fullSize = UpdaterSettings().maxPackageBytes;
    QTest::newRow("package over plain http") << "http-package.json" << fullSize << 60'000
                                             << "The update's download address must use a secure protocol like "
                                                "`https`.";
    QTest::newRow("package not found") << "missing-package.json" << fullSize << 60'000
                                       << "The update could not be downloaded: HTTP status 404";
    // The package is far larger than 100 bytes, so the limit is exceeded and named in the error.
    QTest::newRow("package too large") << "latest.json" << qint64(100) << 60'000
                                       << "The update could not be downloaded: larger than 100 bytes";
    // A route that never sends data, with a 300 ms stall limit; the other rows use 60 seconds so
    // that they never stall.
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
    // Set before the client is built, as the size limit is read from the settings.
    settings.maxPackageBytes = maxPackageBytes;
    Client client(settings);
    const qint64 rid = client.call(QStringLiteral("plugin:updater|check")).value[QStringLiteral("rid")].toInteger();
    QVERIFY(rid > 0);
    // The short limit for the download alone: a TLS handshake of the check may take longer on a busy machine.
    client.updater->setStallLimit(std::chrono::milliseconds(stallMs));
    QCOMPARE(
        client.call(QStringLiteral("plugin:updater|download_and_install"), { { "rid", rid }, { "onEvent", 1 } }).error,
        rejection);
    // No refusal here reaches the installer.
    QVERIFY(client.installer.received().isEmpty());

    // A handle no check gave, and a feed that never answers (failing within the limit or in the
    // handshake before it, the check fails the same way).
    QCOMPARE(client.call(QStringLiteral("plugin:updater|download"), { { "rid", 99 }, { "onEvent", 1 } }).error,
        QStringLiteral("There is no pending update with handle 99; check for updates again."));
    // A feed on a route that never answers, with the short stall limit already in the settings so
    // it applies to the check itself.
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
    QTest::newRow("a package") << QByteArray("/desktop/dorvik_3.2.0_all.deb") << found;
    // Parent-folder steps, whether written plainly or percent-encoded, must not reach the keys
    // folder beside the release.
    QTest::newRow("parent folder") << QByteArray("/desktop/../keys/minisign.key") << notFound;
    QTest::newRow("encoded parent folder") << QByteArray("/desktop/..%2Fkeys%2Fminisign.key") << notFound;
    QTest::newRow("encoded dots") << QByteArray("/desktop/%2e%2e") << notFound;
    // A doubled slash must not turn the rest into an absolute path.
    QTest::newRow("absolute path") << QByteArray("/desktop//etc/passwd") << notFound;
    QTest::newRow("hidden file") << QByteArray("/desktop/.secret") << notFound;
    // link.json is created below as a symbolic link to a file outside the folder, so following it
    // must be refused.
    QTest::newRow("link out of the folder") << QByteArray("/desktop/link.json") << notFound;
}

void TestUpdater::publisherServesOnlyItsFolder()
{
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, statusLine);
    // The link and the hidden file are created on the first row only and stay in the release
    // folder for every later row and test.
    if (!QFileInfo::exists(releasePath(QStringLiteral("link.json")))) {
        QVERIFY(
            QFile::link(m_dir.filePath(QStringLiteral("keys/minisign.pub")), releasePath(QStringLiteral("link.json"))));
        QVERIFY(writeAll(releasePath(QStringLiteral(".secret")), "hidden"));
    }
    // A raw TLS socket, so the request line carries the target exactly as the table writes it.
    QSslSocket socket;
    QSslConfiguration tls = socket.sslConfiguration();
    tls.addCaCertificates(m_ca);
    socket.setSslConfiguration(tls);
    // The port is the one in the server's base URL.
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), static_cast<quint16>(QUrl(m_server->baseUrl()).port()));
    QVERIFY2(socket.waitForEncrypted(10'000), qPrintable(socket.errorString()));
    socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // Only the status line is compared.
    QTRY_VERIFY_WITH_TIMEOUT(socket.canReadLine(), 10'000);
    QCOMPARE(socket.readLine().trimmed(), statusLine);
}

// The release script writes keys and a signing key: only into a folder of the user's own that
// nobody else can write to.
void TestUpdater::releaseScriptWantsAFolderOfItsOwn_data()
{
    // The folder to prepare: writable by others, owned by another user, or a symbolic link.
    QTest::addColumn<QString>("folder"); // "writable", "foreign", "link"
    QTest::addColumn<QString>("refusal");
    QTest::newRow("others can write to it") << "writable"
                                            << "others can write to";
    QTest::newRow("another user's") << "foreign"
                                    << "belongs to another user";
    QTest::newRow("a symbolic link") << "link"
                                     << "is a symbolic link";
}

void TestUpdater::releaseScriptWantsAFolderOfItsOwn()
{
    QFETCH(QString, folder);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out"));
    // The link points at a folder the user owns, so only its being a link can be refused.
    if (folder == QLatin1StringView("link")) {
        QVERIFY(QFile::link(dir.path(), out));
    } else {
        QVERIFY(QDir().mkdir(out));
        // Owner and others get read, write and enter; the script must refuse a folder others can
        // write to.
        if (folder == QLatin1StringView("writable"))
            QVERIFY(QFile::setPermissions(out,
                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                    | QFileDevice::WriteOther | QFileDevice::ExeOther));
        // Changing the owner to another user only works as root; otherwise the row is skipped.
        if (folder == QLatin1StringView("foreign") && ::chown(out.toLocal8Bit().constData(), 65534, 65534) != 0)
            QSKIP("giving a folder to another user needs root");
    }
    // The script must fail, and its output must give the row's reason.
    const QString said = makeRelease(out, QStringLiteral("3.2.0"), QStringLiteral("https://127.0.0.1:1/desktop"));
    QVERIFY2(said.contains(refusal), qPrintable(said));
    // Refused before any key was written.
    QVERIFY(!QFileInfo::exists(out + QStringLiteral("/keys")));
}

// ---- the pkexec installer and the root-side helper ----------------------------------------------

namespace {

// An executable script `name` in `dir` with `body` after the #! line.
QString writeScript(const QTemporaryDir& dir, const QString& name, const QByteArray& body)
{
    // The script gets a /bin/sh line and owner-only read, write and execute; an empty path means
    // it could not be written.
    const QString path = dir.filePath(name);
    if (!writeAll(path, "#!/bin/sh\n" + body)
        || !QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return {};
    return path;
}

// The outer optional tells whether the installer answered at all, the inner one holds its error,
// or nothing on success. Example: a successful install stores an empty inner optional, which is
// returned as nullopt. Without an answer within sixty seconds of running events, "<no answer>" is
// returned as an error.
std::optional<QString> installWith(PkexecAptInstaller& installer, const VerifiedPackage& package)
{
    std::optional<std::optional<QString>> answer;
    installer.install(package, [&answer](std::optional<QString> error) { answer = error; });
    if (!QTest::qWaitFor([&answer] { return answer.has_value(); }, 60'000))
        return QStringLiteral("<no answer>");
    return *answer;
}

QStringList lines(const QByteArray& text)
{
    // Empty lines are skipped, so a trailing newline adds no empty last entry.
    return QString::fromUtf8(text).split(u'\n', Qt::SkipEmptyParts);
}

// The helper's private folders now in /tmp.
QStringList helperFolders()
{
    // Folders of /tmp whose names start with dorvik-install-, hidden ones included.
    return QDir(QStringLiteral("/tmp")).entryList({ QStringLiteral("dorvik-install-*") }, QDir::Dirs | QDir::Hidden);
}

} // namespace

// What pkexec's answer becomes; pkexec itself is a script that writes down what it was asked to run.
void TestUpdater::pkexecInstaller_data()
{
    QTest::addColumn<bool>("withPkexec");
    QTest::addColumn<bool>("withHelper");
    // Run after the script has written its arguments, one per line.
    QTest::addColumn<QByteArray>("pkexecDoes"); // the script's last lines
    QTest::addColumn<QString>("packageName");
    // An empty cell expects success; %1 is replaced by the package's path.
    QTest::addColumn<QString>("expected"); // empty: installed; %1: the package's path
    const QString ok = QStringLiteral("dorvik-update.deb");
    const QString refused = QStringLiteral("The update was not installed: authorisation was refused.");
    QTest::newRow("installed") << true << true << QByteArray("exit 0") << ok << QString();
    // Exit codes 126 and 127 are pkexec's own for a dismissed prompt and for authorisation
    // refused, and both give the same text.
    QTest::newRow("prompt dismissed") << true << true << QByteArray("exit 126") << ok << refused;
    QTest::newRow("not authorised") << true << true << QByteArray("exit 127") << ok << refused;
    // The helper's stderr message is passed on without its "install-update: " prefix, after "The
    // update was not installed: ".
    QTest::newRow("the helper refused")
        << true << true
        << QByteArray("echo 'install-update: its signature does not hold: The signature does not match the "
                      "file.' >&2\nexit 3")
        << ok << "The update was not installed: its signature does not hold: The signature does not match the file.";
    // A failing exit with nothing on stderr is reported by its exit code.
    QTest::newRow("the helper failed without a word")
        << true << true << QByteArray("exit 4") << ok
        << "The update was not installed: the install helper ended with exit code 4.";
    // The pkexec path stays in the empty bin folder and does not exist.
    QTest::newRow("no pkexec") << false << true << QByteArray() << ok
                               << "Installing updates needs pkexec, which is not installed.";
    QTest::newRow("no helper") << true << false << QByteArray("exit 0") << ok
                               << "Installing updates needs the install helper of the Dorvik package, which is not "
                                  "installed.";
    // A path not ending in .deb is refused before pkexec runs, as the missing arguments file
    // shows.
    QTest::newRow("not a package") << true << true << QByteArray("exit 0") << "dorvik-update.txt"
                                   << "The update was not installed: %1 is not a verified package.";
}

void TestUpdater::pkexecInstaller()
{
    QFETCH(bool, withPkexec);
    QFETCH(bool, withHelper);
    QFETCH(QByteArray, pkexecDoes);
    QFETCH(QString, packageName);
    QFETCH(QString, expected);
    QTemporaryDir bin;
    QTemporaryDir work;
    const QString argumentsFile = work.filePath(QStringLiteral("arguments"));
    // Without pkexec the path is still given, to a file that does not exist.
    QString pkexec = bin.filePath(QStringLiteral("pkexec"));
    if (withPkexec) {
        // The script writes each argument on its own line to the arguments file, then runs the
        // row's last lines.
        pkexec = writeScript(bin, QStringLiteral("pkexec"),
            "printf '%s\\n' \"$@\" > '" + argumentsFile.toUtf8() + "'\n" + pkexecDoes + "\n");
    }
    QString helper = bin.filePath(QStringLiteral("install-update"));
    if (withHelper)
        helper = writeScript(bin, QStringLiteral("install-update"), "exit 0\n");
    const QString package = work.filePath(packageName);
    // The package with a .minisig file beside it, as the updater leaves them.
    QVERIFY(writeAll(package, m_package) && writeAll(package + QStringLiteral(".minisig"), "signature"));

    PkexecAptInstaller installer(pkexec, helper);
    const std::optional<QString> answer = installWith(installer, { package, QStringLiteral("3.2.0") });
    QCOMPARE(answer.value_or(QString()), expected.contains(QLatin1StringView("%1")) ? expected.arg(package) : expected);
    // When pkexec ran, it was asked to run the helper with the version and the package path, in
    // that order; in every other row it never ran and wrote nothing.
    if (withPkexec && withHelper && !expected.contains(QLatin1StringView("%1")))
        QCOMPARE(lines(readAll(argumentsFile)), QStringList({ helper, "3.2.0", package }));
    else
        QVERIFY(!QFileInfo::exists(argumentsFile));
}

// The helper, through the installer and a pkexec that only runs what it is given: it installs its
// own root-side copy, and refuses what is not the release it was told, whatever lies beside it.
void TestUpdater::installHelper_data()
{
    // The testing build reads the release key from the environment; the built helper uses the
    // build's key, so the test release's signature fails with it.
    QTest::addColumn<QString>("helper"); // "testing": the release key from the environment; "built": the build's key
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("signature"); // "link": a symbolic link to the right one
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("aptExit");
    // Only the start is compared; an empty cell expects the install to succeed.
    QTest::addColumn<QString>("expected"); // empty: installed; else the start of the rejection
    const QString release = QStringLiteral("dorvik_3.2.0_all.deb");
    const QString releaseSignature = release + QStringLiteral(".minisig");
    const QString notInstalled = QStringLiteral("The update was not installed: ");
    QTest::newRow("installs its copy") << "testing" << release << releaseSignature << "3.2.0" << 0 << QString();
    // Exit code 100 from apt-get, reported with its scripted error line right after the code.
    QTest::newRow("apt-get fails") << "testing" << release << releaseSignature << "3.2.0" << 100
                                   << notInstalled + "apt-get ended with exit code 100. E: scripted failure";
    QTest::newRow("the older release as this one")
        << "testing"
        << "dorvik_3.1.4_all.deb"
        << "dorvik_3.1.4_all.deb.minisig"
        << "3.2.0" << 0 << notInstalled + "its signature is for \"dorvik 3.1.4\", not for dorvik 3.2.0.";
    QTest::newRow("another package signed as this release")
        << "testing"
        << "dorvik-other_3.2.0_all.deb"
        << "other-as-release.minisig"
        << "3.2.0" << 0 << notInstalled + "the package is \"dorvik-other 3.2.0\", not dorvik 3.2.0.";
    QTest::newRow("the older package signed as this release")
        << "testing"
        << "dorvik_3.1.4_all.deb"
        << "older-as-release.minisig"
        << "3.2.0" << 0 << notInstalled + "the package is \"dorvik 3.1.4\", not dorvik 3.2.0.";
    // The signature beside the package is a symbolic link to the genuine one; the helper reports
    // the system's error for the link instead of reading through it.
    QTest::newRow("a signature behind a link")
        << "testing" << release << "link"
        << "3.2.0" << 0 << notInstalled + "its signature could not be read: Too many levels of symbolic links.";
    // A version text with a space and an option-like word is refused.
    QTest::newRow("not a version") << "testing" << release << releaseSignature << "3.2.0 --purge" << 0
                                   << notInstalled + "\"3.2.0 --purge\" is not a version";
    // Everything else valid, but the helper's built-in key is not the release's key.
    QTest::newRow("the build's key, not the environment's")
        << "built" << release << releaseSignature << "3.2.0" << 0
        << notInstalled + "its signature does not hold: The signature was made with another key";
}

void TestUpdater::installHelper()
{
    QFETCH(QString, helper);
    QFETCH(QString, package);
    QFETCH(QString, signature);
    QFETCH(QString, version);
    QFETCH(int, aptExit);
    QFETCH(QString, expected);

    QTemporaryDir bin;
    QTemporaryDir work;
    QTemporaryDir record;
    // pkexec here just runs its arguments as the same user, so the helper runs without privilege
    // and its files belong to the test's user.
    const QString pkexec = writeScript(bin, QStringLiteral("pkexec"), "exec \"$@\"\n");
    // apt-get writes down its arguments and what the package it was given is, where and whose.
    const QString apt = writeScript(bin, QStringLiteral("apt-get"),
        "d='" + record.path().toUtf8()
            + "'\nprintf '%s\\n' \"$@\" > \"$d/arguments\"\n"
              "for a; do last=$a; done\ncp \"$last\" \"$d/package\"\n"
              "stat -c '%u %a' \"$last\" \"$(dirname \"$last\")\" > \"$d/owners\"\n"
              "echo 'Reading package lists...' >&2\n[ "
            + QByteArray::number(aptExit) + " -eq 0 ] || echo 'E: scripted failure' >&2\nexit "
            + QByteArray::number(aptExit) + "\n");
    // The package under the name the updater gives it, in a folder of the test's own, with its
    // signature beside it under the same name plus .minisig.
    const QString verified = work.filePath(QStringLiteral("dorvik-update.deb"));
    QVERIFY(QFile::copy(releasePath(package), verified));
    if (signature == QLatin1StringView("link"))
        QVERIFY(QFile::link(releasePath(package + QStringLiteral(".minisig")), verified + QStringLiteral(".minisig")));
    else
        QVERIFY(QFile::copy(releasePath(signature), verified + QStringLiteral(".minisig")));
    // The testing helper takes its key and the apt-get to run from these variables; the guard
    // removes them however the test ends.
    qputenv("DORVIK_UPDATER_PUBKEY", m_publicKey.toLatin1());
    qputenv("DORVIK_TEST_APT_GET", apt.toLocal8Bit());
    const auto unset = qScopeGuard([] {
        qunsetenv("DORVIK_UPDATER_PUBKEY");
        qunsetenv("DORVIK_TEST_APT_GET");
    });
    // Folders already in /tmp are excluded, so only those this helper made are checked for
    // removal.
    const QStringList before = helperFolders();

    // The row picks the testing helper or the built one.
    PkexecAptInstaller installer(pkexec,
        test::buildDir()
            + (helper == QLatin1StringView("built") ? QStringLiteral("/host/install-update")
                                                    : QStringLiteral("/host/dorvik-install-update-testing")));
    const std::optional<QString> answer = installWith(installer, { verified, version });
    // An empty expectation matches any answer, so the next line also requires no error when
    // success is expected.
    QVERIFY2(answer.value_or(QString()).startsWith(expected), qPrintable(answer.value_or(QStringLiteral("installed"))));
    QCOMPARE(answer.has_value(), !expected.isEmpty());
    // Its private folder goes however it ended.
    QTRY_VERIFY_WITH_TIMEOUT(QSet<QString>(helperFolders().cbegin(), helperFolders().cend())
                                 .subtract(QSet<QString>(before.cbegin(), before.cend()))
                                 .isEmpty(),
        10'000);
    // A refusal without an apt-get failure happened before apt-get, which therefore recorded
    // nothing.
    if (!expected.isEmpty() && aptExit == 0) {
        QVERIFY(!QFileInfo::exists(record.filePath(QStringLiteral("arguments"))));
        return;
    }
    // apt-get was given the helper's own copy, owner-only in an owner-only folder of the helper's user.
    const QStringList arguments = lines(readAll(record.filePath(QStringLiteral("arguments"))));
    // Exactly install, -y, --reinstall and one package path.
    QCOMPARE(arguments.mid(0, 3), QStringList({ "install", "-y", "--reinstall" }));
    QCOMPARE(arguments.size(), 4);
    // apt-get got the helper's own copy in /tmp, not the file in the work folder.
    QVERIFY2(arguments.last().startsWith(QLatin1StringView("/tmp/dorvik-install-")), qPrintable(arguments.last()));
    QVERIFY(arguments.last().endsWith(QLatin1StringView("/dorvik-update.deb")));
    // The copy holds the release package's bytes, not whatever the row put beside the signature.
    QCOMPARE(readAll(record.filePath(QStringLiteral("package"))), m_package);
    const QString uid = QString::number(::getuid());
    // stat prints the owner's uid and octal mode without a leading zero, first for the package,
    // then for its folder. Example: uid 1000 gives "1000 600" and "1000 700".
    QCOMPARE(lines(readAll(record.filePath(QStringLiteral("owners")))), QStringList({ uid + " 600", uid + " 700" }));
}

// A package changed after the updater verified it (any process of the user can) is refused by the
// helper, which checks its own copy again: nothing reaches apt-get.
void TestUpdater::swappedPackageNeverInstalled()
{
    QTemporaryDir temp;
    QTemporaryDir bin;
    QTemporaryDir record;
    // pkexec just runs its arguments; apt-get only records that it was called.
    const QString pkexec = writeScript(bin, QStringLiteral("pkexec"), "exec \"$@\"\n");
    const QString apt = writeScript(bin, QStringLiteral("apt-get"),
        "printf '%s\\n' \"$@\" > '" + record.filePath(QStringLiteral("arguments")).toUtf8() + "'\n");
    qputenv("DORVIK_UPDATER_PUBKEY", m_publicKey.toLatin1());
    qputenv("DORVIK_TEST_APT_GET", apt.toLocal8Bit());
    const auto unset = qScopeGuard([] {
        qunsetenv("DORVIK_UPDATER_PUBKEY");
        qunsetenv("DORVIK_TEST_APT_GET");
    });
    // The real installer with the testing helper, in place of the recording one.
    PkexecAptInstaller installer(pkexec, test::buildDir() + QStringLiteral("/host/dorvik-install-update-testing"));
    // Where the updater keeps what it verified.
    const QByteArray oldTemp = qgetenv("TMPDIR");
    // Set before the client exists, so the updater's private folder is made inside `temp`.
    qputenv("TMPDIR", temp.path().toLocal8Bit());
    const auto restoreTemp = qScopeGuard([&oldTemp] { qputenv("TMPDIR", oldTemp); });
    // The real installer is passed in; the client's recording installer receives nothing in this
    // test.
    Client client(settingsFor(QStringLiteral("latest.json")), &installer);

    const qint64 rid = client.call(QStringLiteral("plugin:updater|check")).value[QStringLiteral("rid")].toInteger();
    QVERIFY(client.call(QStringLiteral("plugin:updater|download"), { { "rid", rid }, { "onEvent", 1 } }).ok);
    // One folder: the one the updater made for the package it verified.
    const QStringList folders = QDir(temp.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(folders.size(), 1);
    const QString verified = temp.filePath(folders.first() + QStringLiteral("/dorvik-update.deb"));
    QCOMPARE(readAll(verified), m_package);
    // Swapped after verification for the older release's genuine package, as any process of the
    // same user could do.
    QVERIFY(writeAll(verified, readAll(releasePath(QStringLiteral("dorvik_3.1.4_all.deb")))));

    // The helper checks its own copy again and finds that the signature no longer matches the
    // file.
    QCOMPARE(client.call(QStringLiteral("plugin:updater|install"), { { "rid", rid } }).error,
        QStringLiteral(
            "The update was not installed: its signature does not hold: The signature does not match the file."));
    // Refused before apt-get ran.
    QVERIFY(!QFileInfo::exists(record.filePath(QStringLiteral("arguments"))));
}

// The tests need no GUI, so the test runs under a QCoreApplication.
QTEST_GUILESS_MAIN(TestUpdater)
#include "TestUpdater.moc"
