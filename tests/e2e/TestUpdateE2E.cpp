// An update of the real program from end to end: a signed release on the stand-in publisher over
// TLS, the check at sign-in, the download verified against the release key and offered with
// "Install and restart" (no authorisation prompt yet), then the install the user asks for: one
// call of /usr/bin/pkexec (a recording stand-in) running /usr/lib/dorvik/install-update (the
// helper's test build), which checks its own copy again and hands it to apt-get (a recording
// stand-in), and this run ending with 0 while a new one starts. The stand-ins sit at those fixed
// paths in a mount namespace of the program's own, over /usr: that needs root (or the right to
// make one), else the test is skipped.
#include "dorvik/Version.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace dorvik;
using test::mainWindow;
using test::waitFor;

namespace {

// The release offered: one patch above the program's own version.
QString nextRelease()
{
    QStringList parts = QString::fromLatin1(build::version).split(QLatin1Char('.'));
    parts.last() = QString::number(parts.last().toInt() + 1);
    return parts.join(QLatin1Char('.'));
}

QString makeRelease(const QString& dir, const QString& baseUrl)
{
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(test::sourceDir() + QStringLiteral("/scripts/make-test-release"), { dir, nextRelease(), baseUrl });
    if (!script.waitForFinished(60'000))
        return QStringLiteral("make-test-release did not finish");
    return script.exitCode() == 0 ? QString() : QString::fromUtf8(script.readAll());
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeScript(const QString& path, const QString& body)
{
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return false;
    script.write("#!/bin/sh\n" + body.toUtf8());
    script.close();
    return script.setPermissions(
        script.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
}

// What lies over /usr for the program: bin/pkexec, which writes down each call and then runs what
// it was given (as pkexec would, once authorised), and lib/dorvik/install-update, the helper.
bool writeOverlay(const QString& overlay, const QString& calls)
{
    return QDir().mkpath(overlay + QStringLiteral("/bin")) && QDir().mkpath(overlay + QStringLiteral("/lib/dorvik"))
        && writeScript(overlay + QStringLiteral("/bin/pkexec"),
            QStringLiteral("n=$(ls '%1' | wc -l)\n"
                           "printf '%s\\n' \"$@\" > '%1'/call-$n.tmp && mv '%1'/call-$n.tmp '%1'/call-$n.args\n"
                           "exec \"$@\"\n")
                .arg(calls))
        && QFile::copy(test::buildDir() + QStringLiteral("/host/dorvik-install-update-testing"),
            overlay + QStringLiteral("/lib/dorvik/install-update"));
}

// unshare's arguments that run a program (the one that follows) inside a mount namespace where the
// overlay lies over /usr.
QStringList inNamespace(const QString& overlay)
{
    return { QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
        QStringLiteral("mount -t overlay dorvik-test -o lowerdir='%1':/usr /usr && exec \"$0\"").arg(overlay) };
}

} // namespace

class TestUpdateE2E : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void updateInstallAndRestart()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString overlay = dir.filePath(QStringLiteral("overlay"));
        const QString calls = dir.filePath(QStringLiteral("calls"));
        const QString installed = dir.filePath(QStringLiteral("installed"));
        const QString temp = dir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(calls) && QDir().mkpath(installed) && QDir().mkpath(temp));
        QVERIFY(writeOverlay(overlay, calls));
        const QString apt = dir.filePath(QStringLiteral("apt-get"));
        QVERIFY(writeScript(apt,
            QStringLiteral("printf '%s\\n' \"$@\" > '%1/arguments'\n"
                           "for a; do last=$a; done\ncp \"$last\" '%1/package'\n")
                .arg(installed)));
        QProcess check;
        check.start(
            QStringLiteral("unshare"), inNamespace(overlay) << QStringLiteral("/usr/lib/dorvik/install-update"));
        QVERIFY(check.waitForFinished(30'000));
        if (check.exitCode() != 2) // the helper's "called wrongly": the overlay is in place
            QSKIP("needs a mount namespace with an overlay over /usr (root)");

        // The certificates first, then the release for the publisher's port.
        QCOMPARE(makeRelease(dir.path(), QStringLiteral("https://127.0.0.1:1/desktop")), QString());
        test::DevServerProcess publisher({ QStringLiteral("--tls-cert"), dir.filePath(QStringLiteral("tls/server.pem")),
            QStringLiteral("--tls-key"), dir.filePath(QStringLiteral("tls/server.key")),
            QStringLiteral("--release-dir"), dir.filePath(QStringLiteral("release")) });
        QVERIFY(publisher.isStarted());
        QCOMPARE(makeRelease(dir.path(), publisher.baseUrl() + QStringLiteral("/desktop")), QString());
        const QByteArray package
            = readAll(dir.filePath(QStringLiteral("release/dorvik_%1_all.deb").arg(nextRelease())));
        QVERIFY(!package.isEmpty());

        test::DevServerProcess service;
        QVERIFY(service.isStarted());
        QVERIFY(!test::writePreferences({ { QStringLiteral("dorvik.apiBaseUrl"), service.baseUrl() },
                                            { QStringLiteral("dorvik.firstRunHintShown"), QStringLiteral("1") } })
                     .isEmpty());

        const QString key = QString::fromLatin1(readAll(dir.filePath(QStringLiteral("keys/pubkey.b64"))));
        // Standard error to a file, not a pipe: the next run inherits it and goes on writing after this
        // one has ended.
        const QString log = dir.filePath(QStringLiteral("dorvik.log"));
        test::ProgramUnderTest app(
            { .environment = { { QStringLiteral("DORVIK_UPDATER_ENDPOINT"),
                                   publisher.baseUrl() + QStringLiteral("/desktop/latest.json") },
                  { QStringLiteral("DORVIK_UPDATER_CA_FILE"), dir.filePath(QStringLiteral("tls/ca.pem")) },
                  { QStringLiteral("DORVIK_UPDATER_PUBKEY"), key },
                  // For the helper's test build, which pkexec's stand-in leaves the environment to.
                  { QStringLiteral("DORVIK_TEST_APT_GET"), apt }, { QStringLiteral("TMPDIR"), temp } },
                .launcher = QStringLiteral("unshare"),
                .launcherArguments = inNamespace(overlay),
                .logFile = log,
                .accessible = true });

        // Signing in checks at once: the update is downloaded and verified, and nothing asks for
        // authorisation.
        app.signIn(QStringLiteral("ada@dorvik.test"));
        if (QTest::currentTestFailed())
            return;
        const auto verified = [&temp] {
            const QStringList folders = QDir(temp).entryList({ QStringLiteral("dorvik-update-*") }, QDir::Dirs);
            return folders.size() == 1
                && QFile::exists(
                    temp + QLatin1Char('/') + folders.first() + QStringLiteral("/dorvik-update.deb.minisig"));
        };
        QVERIFY(waitFor(verified));

        // The offer: "Install and restart" shows once the package's own name and version are read as well.
        QVERIFY(app.waitForControl(QStringLiteral("Install and restart")).isValid());
        test::saveScreenshot(QStringLiteral("e2e-update-ready"));
        QCOMPARE(QDir(calls).entryList(QDir::Files), QStringList());
        const QString args = QDir(calls).filePath(QStringLiteral("call-0.args"));
        QVERIFY(app.press(QStringLiteral("Install and restart")));

        // One authorisation: the helper by its full path with the version and the verified package;
        // apt-get is given the helper's own copy of exactly the release.
        QVERIFY(waitFor([&args] { return QFile::exists(args); }));
        const QStringList asked = QString::fromUtf8(readAll(args)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(asked.size(), 3);
        QCOMPARE(asked.mid(0, 2), (QStringList { "/usr/lib/dorvik/install-update", nextRelease() }));
        QVERIFY2(asked.last().startsWith(temp + QStringLiteral("/dorvik-update-")), qPrintable(asked.last()));
        QVERIFY(waitFor([&] { return QFile::exists(installed + QStringLiteral("/package")); }));
        QVERIFY(waitFor([&] { return readAll(installed + QStringLiteral("/package")) == package; }));
        const QStringList aptArgs = QString::fromUtf8(readAll(installed + QStringLiteral("/arguments")))
                                        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(aptArgs.mid(0, 3), (QStringList { "install", "-y", "--reinstall" }));
        QVERIFY2(aptArgs.value(3).startsWith(QStringLiteral("/tmp/dorvik-install-")), qPrintable(aptArgs.value(3)));

        // Installed, this run ends cleanly and names the process that took its place.
        QVERIFY(app.waitForExit());
        QCOMPARE(app.process().exitCode(), 0);
        QCOMPARE(QDir(calls).entryList(QDir::Files).size(), 1);
        const auto restarted
            = QRegularExpression(QStringLiteral("\\[process\\] restarting as process (\\d+)")).match(app.log());
        QVERIFY(restarted.hasMatch());
        const pid_t next = restarted.captured(1).toInt();
        QVERIFY(next > 0 && ::kill(next, 0) == 0);
        // The new run shows its window, signed in from the saved session.
        const auto windowOfNext = [next] {
            const QString window = mainWindow();
            return !window.isEmpty()
                && test::run(QStringLiteral("xdotool"), { QStringLiteral("getwindowpid"), window })
                == QString::number(next);
        };
        QVERIFY(waitFor(windowOfNext, 2 * test::waitBoundMs));
        ::kill(next, SIGTERM);
    }

private:
    static QString run(const QString& program, const QStringList& args) { return test::run(program, args); }
};

QTEST_GUILESS_MAIN(TestUpdateE2E)
#include "TestUpdateE2E.moc"
