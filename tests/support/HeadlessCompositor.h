/*
 * Starts one Wayland compositor (sway, KWin or Mutter) for a test, with a temporary folder of its
 * own as its runtime folder, and reports the path of its socket. start finds the binary, strips
 * the display settings the test inherits, builds that compositor's environment and arguments, and
 * launches it. It then polls for up to 30 s until the socket exists and the caller's ready check
 * agrees. On failure it stops the process and returns the tail of its output. socketPath searches
 * the folder and name that start chose. stop, also run by the destructor, sends SIGTERM and falls
 * back to SIGKILL.
 */
#pragma once

// A real Wayland compositor without a screen, for the tests of Wayland sessions: sway (headless
// backend; run as "nobody" when the test runs as root, which sway refuses), KWin (virtual backend,
// from a copy of its binary without the file capability a container refuses) or Mutter (headless, on
// the test's session bus), each on a runtime folder of its own.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <pwd.h>
#include <unistd.h>

namespace dorvik::test {

class HeadlessCompositor {
public:
    ~HeadlessCompositor() { stop(); }

    // Empty when it runs, else why it could not start. `name` is "sway", "kwin" or "mutter". It runs
    // once its socket is there and `ready`, when given, says so too (Mutter's bus names come later).
    QString start(const QString& name, const std::function<bool()>& ready = {})
    {
        // KWin's Wayland binary is named kwin_wayland; sway and mutter are found under the name
        // given.
        const QString program = QStandardPaths::findExecutable(name == QLatin1String("kwin") ? "kwin_wayland" : name);
        if (program.isEmpty())
            return name + QStringLiteral(" is not installed");
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Without these the compositor would see the display the test itself runs on, and Qt's
        // platform choice would leak into its environment.
        for (const char* variable : { "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM" })
            env.remove(QLatin1String(variable));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());

        if (name == QLatin1String("sway")) {
            const QString runtime = m_dir.filePath(QStringLiteral("run"));
            // sway gets a run subfolder with mode 0700 as its runtime folder; the temporary folder
            // becomes its HOME and holds its configuration.
            QDir().mkdir(runtime);
            QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QFile config(m_dir.filePath(QStringLiteral("config")));
            if (!config.open(QIODevice::WriteOnly) || config.write("xwayland disable\n") < 0)
                return QStringLiteral("cannot write sway's configuration");
            config.close();
            // sway starts from an empty environment with only PATH copied over, so nothing else
            // from the test's session reaches it.
            env = QProcessEnvironment();
            env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
            env.insert(QStringLiteral("HOME"), m_dir.path());
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
            env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
            env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
            env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
            QStringList args { QStringLiteral("-c"), config.fileName() };
            QString command = program;
            // As root, the temporary folder is opened to others for reading and traversal, so that
            // "nobody" can reach run and the configuration, and run itself is handed over to
            // "nobody".
            if (::geteuid() == 0) {
                const passwd* nobody = ::getpwnam("nobody");
                if (!nobody)
                    return QStringLiteral("no user \"nobody\" to run sway as");
                QFile::setPermissions(m_dir.path(),
                    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
                if (::chown(QFile::encodeName(runtime).constData(), nobody->pw_uid, nobody->pw_gid) != 0)
                    return QStringLiteral("cannot hand the runtime folder to \"nobody\"");
                // The command becomes setpriv --reuid=<uid> --regid=<gid> --clear-groups -- <sway>
                // -c <folder>/config, so sway runs with the ids of "nobody" and no extra groups.
                args = QStringList { QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                    QStringLiteral("--regid=%1").arg(nobody->pw_gid), QStringLiteral("--clear-groups"),
                    QStringLiteral("--"), program }
                    + args;
                command = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
                if (command.isEmpty())
                    return QStringLiteral("setpriv is not installed");
            }
            // sway picks its own socket name, so m_socketName stays empty and socketPath accepts
            // any wayland-* entry.
            m_socketDir = runtime;
            launch(command, args, env);
        } else if (name == QLatin1String("kwin")) {
            // The copy lives in the temporary folder and goes away with it.
            const QString copy = m_dir.filePath(QStringLiteral("kwin_wayland"));
            if (!QFile::copy(program, copy))
                return QStringLiteral("cannot copy kwin_wayland");
            m_socketDir = m_dir.path();
            // A fixed socket name lets socketPath look for exactly this entry.
            m_socketName = QStringLiteral("wayland-dorvik");
            launch(copy,
                { QStringLiteral("--virtual"), QStringLiteral("--no-lockscreen"), QStringLiteral("--socket"),
                    m_socketName, QStringLiteral("--width"), QStringLiteral("800"), QStringLiteral("--height"),
                    QStringLiteral("600") },
                env);
        } else {
            m_socketDir = m_dir.path();
            m_socketName = QStringLiteral("wayland-dorvik");
            launch(program,
                { QStringLiteral("--headless"), QStringLiteral("--virtual-monitor"), QStringLiteral("800x600"),
                    QStringLiteral("--wayland"), QStringLiteral("--no-x11"), QStringLiteral("--wayland-display"),
                    m_socketName },
                env);
        }
        // 600 rounds of 50 ms give about 30 s. The loop ends early when the process exits, and
        // ready is only asked once the socket exists.
        for (int i = 0; i < 600 && m_process.state() != QProcess::NotRunning; ++i) {
            if (!socketPath().isEmpty() && (!ready || ready()))
                return {};
            QTest::qWait(50);
        }
        // The channels are merged, so this is the last 600 characters of stdout and stderr
        // together.
        const QString output = QString::fromLocal8Bit(m_process.readAll()).right(600);
        stop();
        return name + QStringLiteral(" did not start: ") + output;
    }

    // The compositor's socket, empty until it exists.
    [[nodiscard]] QString socketPath() const
    {
        const QStringList names
            = QDir(m_socketDir)
                  .entryList({ m_socketName.isEmpty() ? QStringLiteral("wayland-*") : m_socketName }, QDir::System);
        for (const QString& name : names) {
            // A name ending in .lock is the lock file that sits beside a socket, not the socket
            // itself.
            if (!name.endsWith(QLatin1String(".lock")))
                return QDir(m_socketDir).filePath(name);
        }
        return {};
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        // The compositor gets 15 s to shut down after SIGTERM, then it is killed and given 5 s
        // more.
        if (!m_process.waitForFinished(15'000)) {
            m_process.kill();
            m_process.waitForFinished(5'000);
        }
    }

private:
    void launch(const QString& program, const QStringList& args, const QProcessEnvironment& env)
    {
        m_process.setProcessEnvironment(env);
        // The channels are merged so that the single readAll in start picks up the error messages
        // as well.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, args);
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_socketDir;
    QString m_socketName;
};

} // namespace dorvik::test
