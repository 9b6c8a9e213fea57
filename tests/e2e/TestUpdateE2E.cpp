// An update of the real program from end to end: a signed release on the stand-in publisher over
// TLS, the check at sign-in, the download verified against the release key, the package handed to
// pkexec (a recording stand-in first on PATH), the ready toast, and "Restart now" ending this run
// with 0 while a new one starts.
#include "E2ESupport.h"

#include "tests/support/DevServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace dorvik;
using test::mainWindow;
using test::xdotool;

namespace {

QString makeRelease(const QString& dir, const QString& baseUrl)
{
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(test::sourceDir() + QStringLiteral("/scripts/make-test-release"), {dir, QStringLiteral("0.1.6"), baseUrl});
    if (!script.waitForFinished(60'000))
        return QStringLiteral("make-test-release did not finish");
    return script.exitCode() == 0 ? QString() : QString::fromUtf8(script.readAll());
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A pkexec that writes down what it was asked to run and keeps a copy of the package it was given.
bool writeRecordingPkexec(const QString& binDir, const QString& recordDir)
{
    QFile script(QDir(binDir).filePath(QStringLiteral("pkexec")));
    if (!script.open(QIODevice::WriteOnly))
        return false;
    script.write(QStringLiteral("#!/bin/sh\n"
                                "n=$(ls '%1' | wc -l)\n"
                                "printf '%s\\n' \"$@\" > '%1'/call-$n.args\n"
                                "for a; do last=$a; done\n"
                                "cp \"$last\" '%1'/call-$n.deb\n")
                     .arg(recordDir)
                     .toUtf8());
    script.close();
    return script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
}

void keys(const QStringList& names)
{
    xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80")} + names);
    QTest::qWait(300);
}

} // namespace

class TestUpdateE2E : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void updateInstallAndRestart()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString bin = dir.filePath(QStringLiteral("bin"));
        const QString calls = dir.filePath(QStringLiteral("calls"));
        QVERIFY(QDir().mkpath(bin) && QDir().mkpath(calls));
        QVERIFY(writeRecordingPkexec(bin, calls));

        // The certificates first, then the release for the publisher's port.
        QCOMPARE(makeRelease(dir.path(), QStringLiteral("https://127.0.0.1:1/desktop")), QString());
        test::DevServerProcess publisher({QStringLiteral("--tls-cert"), dir.filePath(QStringLiteral("tls/server.pem")),
            QStringLiteral("--tls-key"), dir.filePath(QStringLiteral("tls/server.key")), QStringLiteral("--release-dir"),
            dir.filePath(QStringLiteral("release"))});
        QVERIFY(publisher.isStarted());
        QCOMPARE(makeRelease(dir.path(), publisher.baseUrl() + QStringLiteral("/desktop")), QString());
        const QByteArray package = readAll(dir.filePath(QStringLiteral("release/dorvik-test-update_0.1.6_all.deb")));
        QVERIFY(!package.isEmpty());

        test::DevServerProcess service;
        QVERIFY(service.isStarted());
        QVERIFY(!test::writePreferences({{QStringLiteral("dorvik.apiBaseUrl"), service.baseUrl()},
                                            {QStringLiteral("dorvik.firstRunHintShown"), QStringLiteral("1")}})
                     .isEmpty());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("DORVIK_UPDATER_ENDPOINT"), publisher.baseUrl() + QStringLiteral("/desktop/latest.json"));
        env.insert(QStringLiteral("DORVIK_UPDATER_CA_FILE"), dir.filePath(QStringLiteral("tls/ca.pem")));
        env.insert(QStringLiteral("DORVIK_UPDATER_PUBKEY"),
            QString::fromLatin1(readAll(dir.filePath(QStringLiteral("keys/pubkey.b64")))));
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProgram(QDir(test::buildDir()).filePath(QStringLiteral("app/dorvik")));
        // A file, not a pipe: the next run inherits it and goes on writing after this one has ended.
        const QString log = dir.filePath(QStringLiteral("dorvik.log"));
        app.setStandardErrorFile(log);
        app.start();
        QTRY_VERIFY_WITH_TIMEOUT(!mainWindow().isEmpty(), 20'000);
        const QString firstWindow = mainWindow();

        // Signing in checks at once: the update is downloaded, verified and handed to pkexec once.
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), firstWindow});
        QTest::qWait(500);
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("ada@dorvik.test")});
        keys({QStringLiteral("Tab")});
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), test::DevServerProcess::seedPassword()});
        keys({QStringLiteral("Return")});
        const QString args = QDir(calls).filePath(QStringLiteral("call-0.args"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(args), 30'000);
        QTest::qWait(500);
        const QStringList asked = QString::fromUtf8(readAll(args)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(asked.mid(0, 4), (QStringList{"/usr/bin/apt-get", "install", "-y", "--reinstall"}));
        QVERIFY(QDir::isAbsolutePath(asked.last()));
        QCOMPARE(readAll(QDir(calls).filePath(QStringLiteral("call-0.deb"))), package);

        // The ready toast sits at the bottom of the window; "Restart now" is its button, left of the
        // close button.
        QTest::qWait(1'000);
        run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                          test::screenshotPath(QStringLiteral("e2e-update-ready"))});
        const QString info = test::run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), firstWindow});
        const int width = QRegularExpression(QStringLiteral("Width: (\\d+)")).match(info).captured(1).toInt();
        const int height = QRegularExpression(QStringLiteral("Height: (\\d+)")).match(info).captured(1).toInt();
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), firstWindow, QString::number(width - 90),
            QString::number(height - 52), QStringLiteral("click"), QStringLiteral("1")});

        // This run ends cleanly and names the process that took its place.
        QVERIFY(app.waitForFinished(20'000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        const auto restarted = QRegularExpression(QStringLiteral("\\[process\\] restarting as process (\\d+)"))
                                   .match(QString::fromUtf8(readAll(log)));
        QVERIFY(restarted.hasMatch());
        const pid_t next = restarted.captured(1).toInt();
        QVERIFY(next > 0 && ::kill(next, 0) == 0);
        // The new run shows its window, signed in from the saved session.
        const auto windowOfNext = [next] {
            const QString window = mainWindow();
            return !window.isEmpty()
                && test::run(QStringLiteral("xdotool"), {QStringLiteral("getwindowpid"), window}) == QString::number(next);
        };
        QTRY_VERIFY_WITH_TIMEOUT(windowOfNext(), 40'000);
        ::kill(next, SIGTERM);
    }

private:
    static QString run(const QString& program, const QStringList& args) { return test::run(program, args); }
};

QTEST_GUILESS_MAIN(TestUpdateE2E)
#include "TestUpdateE2E.moc"
