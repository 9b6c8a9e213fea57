/*
 * Drives the program under test from outside, as a user would. It launches the built binary as a
 * child process, sends keys and clicks with xdotool, finds windows with xdotool and xwininfo, and
 * reads controls and focus through an AtSpiReader on the accessibility bus. ProgramUnderTest owns
 * the process and collects its stdout, and also its stderr unless a log file is given. Its waits
 * poll conditions through waitFor. Status checks run the program again with --status and compare
 * the one line it prints. signIn chains these steps.
 */
#include "tests/support/ProgramUnderTest.h"

#include "tests/support/DevServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>

namespace dorvik::test {
namespace {

const QString appId = QStringLiteral("com.karvelin.dorvik.desktop");

// Between two looks at a condition that needs a process or a D-Bus walk to check.
constexpr int pollMs = 100;

// Copies the child's stderr bytes unchanged to the test's own stderr, so they appear in the test
// log.
void passOn(const QByteArray& chunk)
{
    std::fwrite(chunk.constData(), 1, static_cast<size_t>(chunk.size()), stderr);
}

} // namespace

QString dorvikProgram()
{
    return QDir(buildDir()).filePath(QStringLiteral("app/dorvik"));
}

// Returns only the trimmed stdout. A run that overruns is killed, but what it printed before that
// is still returned. stderr and the exit code are dropped.
QString run(const QString& program, const QStringList& args, int timeoutMs)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5'000);
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

void xdotool(const QStringList& args)
{
    run(QStringLiteral("xdotool"), args);
}

void pressKeys(const QStringList& keys)
{
    // For example, {"Tab", "Return"} runs xdotool key --delay 40 Tab Return.
    xdotool(QStringList { QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40") } + keys);
}

void typeText(const QString& text)
{
    xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), text });
}

QString activeWindow()
{
    return run(QStringLiteral("xdotool"), { QStringLiteral("getactivewindow") });
}

// The condition is checked before the first pause, so one that already holds returns at once. A
// condition that turns true during the last pause is still seen, because the deadline is only
// checked after a failed check.
bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // qWait runs the event loop, and that is what lets the process's readyRead handlers fill
        // the collected output while a test waits.
        QTest::qWait(pollMs);
    }
    return true;
}

void saveScreenshot(const QString& name)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return; // a Wayland-only session has no X root window to take
    run(QStringLiteral("import"), { QStringLiteral("-window"), QStringLiteral("root"), screenshotPath(name) });
}

QString savedSession()
{
    // Prints the stored session secret; run turns "nothing stored" into an empty string.
    return run(QStringLiteral("secret-tool"),
        { QStringLiteral("lookup"), QStringLiteral("service"), appId, QStringLiteral("username"),
            QStringLiteral("session") });
}

void clearSavedSession()
{
    run(QStringLiteral("secret-tool"),
        { QStringLiteral("clear"), QStringLiteral("service"), appId, QStringLiteral("username"),
            QStringLiteral("session") });
}

QList<Geometry> dorvikWindows()
{
    static const QRegularExpression width(QStringLiteral("Width: (\\d+)"));
    static const QRegularExpression height(QStringLiteral("Height: (\\d+)"));
    QList<Geometry> windows;
    // The class name is anchored, so only windows whose class name is exactly the program's are
    // found.
    const QStringList ids = run(QStringLiteral("xdotool"),
        { QStringLiteral("search"), QStringLiteral("--classname"), QStringLiteral("^dorvik$") })
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& id : ids) {
        const QString info = run(QStringLiteral("xwininfo"), { QStringLiteral("-id"), id });
        const auto w = width.match(info);
        const auto h = height.match(info);
        // Only windows that xwininfo reports as viewable count. A height that fails to match
        // becomes 0.
        if (info.contains(QLatin1StringView("IsViewable")) && w.hasMatch())
            windows.append({ id, w.captured(1).toInt(), h.captured(1).toInt() });
    }
    return windows;
}

int windowWidth(const QString& id)
{
    for (const Geometry& g : dorvikWindows()) {
        if (g.id == id)
            return g.width;
    }
    // 0 when the id is not among the viewable windows.
    return 0;
}

QString mainWindow()
{
    for (const Geometry& g : dorvikWindows()) {
        // The first viewable window that is at least 360 by 480, in the order xdotool listed them,
        // counts as the main window.
        if (g.width >= 360 && g.height >= 480)
            return g.id;
    }
    return {};
}

QString windowTitled(const QString& title)
{
    // The title is escaped and anchored, so only an exact match counts; for example, "Settings
    // (2)" is searched as ^Settings \(2\)$. Only the first id found is returned.
    return run(QStringLiteral("xdotool"),
        { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
            QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$') })
        .section(QLatin1Char('\n'), 0, 0);
}

bool moreWindowsThan(qsizetype before, int timeoutMs)
{
    // before is a count taken earlier from dorvikWindows().size().
    return waitFor([before] { return dorvikWindows().size() > before; }, timeoutMs);
}

QString writePreferences(const QJsonObject& preferences)
{
    const QString config
        = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath(appId);
    QFile file(QDir(config).filePath(QStringLiteral("preferences.json")));
    // Returns an empty string when the folder cannot be made or the file cannot be opened or
    // written; on success it returns the folder, not the file.
    if (!QDir().mkpath(config) || !file.open(QIODevice::WriteOnly)
        || file.write(QJsonDocument(preferences).toJson()) < 0)
        return {};
    return config;
}

QJsonObject readPreferences(const QString& configDir)
{
    QFile file(QDir(configDir).filePath(QStringLiteral("preferences.json")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A missing file or JSON that does not parse gives an empty object.
    return QJsonDocument::fromJson(file.readAll()).object();
}

QString CommandRun::line() const
{
    // For example, exit code 2 with stderr "no session" gives "exit 2: no session".
    return exitCode == 0 ? out.trimmed() : QStringLiteral("exit %1: %2").arg(exitCode).arg(err.trimmed());
}

CommandRun runCommand(const QStringList& arguments, const QProcessEnvironment& environment)
{
    CommandRun result;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(dorvikProgram(), arguments);
    // Allows twice the shared wait bound. On timeout only err is set, with the limit given in
    // seconds.
    if (!process.waitForFinished(2 * waitBoundMs)) {
        process.kill();
        process.waitForFinished(5'000);
        result.err = QStringLiteral("did not end within %1 s").arg(2 * waitBoundMs / 1000);
        return result;
    }
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    passOn(result.err.toUtf8());
    // A crash leaves exitCode as CommandRun initialises it; only a normal exit records the code.
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    return result;
}

QString programStatus()
{
    // A failed run reads as "exit N: ..." in place of the status line.
    return runCommand({ QStringLiteral("--status") }).line();
}

ProgramUnderTest::ProgramUnderTest()
    : ProgramUnderTest(Options {})
{
}

ProgramUnderTest::ProgramUnderTest(const Options& options)
    : m_logFile(options.logFile)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = options.environment.cbegin(); it != options.environment.cend(); ++it)
        environment.insert(it.key(), it.value());
    // Removals come after the additions, so a name listed in both options ends up unset.
    for (const QString& name : options.unset)
        environment.remove(name);
    if (options.accessible) {
        // A screen reader is present before the program starts, as it would be for its user.
        m_reader = std::make_unique<AtSpiReader>();
        // qFail marks the test failed, but construction goes on and the program still starts.
        if (!m_reader->isConnected() || !AtSpiReader::announceScreenReader())
            QTest::qFail("no accessibility bus to read the program's controls on", __FILE__, __LINE__);
        // Subscribes to focus events so that the reader can answer focused() later.
        m_reader->listen({ QStringLiteral("focus:"), QStringLiteral("object:state-changed:focused") });
    }
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // Without a log file, stderr is kept in memory and echoed; with one, the child writes straight
    // to the file and log() reads it back.
    if (m_logFile.isEmpty()) {
        // Using m_process as the context ties the connection to the process's lifetime.
        QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process, [this] {
            const QByteArray chunk = m_process.readAllStandardError();
            m_stderr += chunk;
            passOn(chunk);
        });
    } else {
        m_process.setStandardErrorFile(m_logFile);
    }
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
        [this] { m_stdout += m_process.readAllStandardOutput(); });
    if (options.launcher.isEmpty()) {
        // A test that crashes takes the program with it.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.start(dorvikProgram(), options.arguments);
    } else {
        // For example, launcher "env" with launcherArguments {"A=1"} runs env A=1 <program>
        // <arguments>. No parent-death signal is set in this case.
        m_process.start(
            options.launcher, options.launcherArguments + QStringList { dorvikProgram() } + options.arguments);
    }
}

ProgramUnderTest::~ProgramUnderTest()
{
    // The screenshot is taken before stop, so the failed test's picture still shows the program.
    if (QTest::currentTestFailed() && QTest::currentTestFunction())
        saveScreenshot(QStringLiteral("failed-%1").arg(QLatin1StringView(QTest::currentTestFunction())));
    stop();
}

QString ProgramUnderTest::log() const
{
    if (m_logFile.isEmpty())
        return QString::fromUtf8(m_stderr);
    QFile file(m_logFile);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString ProgramUnderTest::output() const
{
    return QString::fromUtf8(m_stdout);
}

bool ProgramUnderTest::waitForLogLine(const QRegularExpression& pattern, int timeoutMs)
{
    QRegularExpression line = pattern;
    // MultilineOption lets ^ and $ match at every line of the log. The whole log is read again and
    // matched on every poll.
    line.setPatternOptions(line.patternOptions() | QRegularExpression::MultilineOption);
    return waitFor([&] { return line.match(log()).hasMatch(); }, timeoutMs);
}

QString ProgramUnderTest::waitForWindowMapped(int timeoutMs)
{
    QString window;
    (void)waitFor([&] { return !(window = mainWindow()).isEmpty(); }, timeoutMs);
    return window;
}

QString ProgramUnderTest::waitForWindowMapped(const QString& title, int timeoutMs)
{
    QString window;
    (void)waitFor([&] { return !(window = windowTitled(title)).isEmpty(); }, timeoutMs);
    return window;
}

QString ProgramUnderTest::waitForActiveWindow(const QString& title, int timeoutMs)
{
    QString window;
    (void)waitFor([&] { return !(window = windowTitled(title)).isEmpty() && activeWindow() == window; }, timeoutMs);
    return window;
}

bool ProgramUnderTest::waitForStatus(const QString& line, int timeoutMs)
{
    // isRunning is checked first, so no --status run is spent once the program has ended.
    return waitFor([&] { return isRunning() && programStatus() == line; }, timeoutMs);
}

bool ProgramUnderTest::waitForStatus(const QRegularExpression& line, int timeoutMs)
{
    return waitFor([&] { return isRunning() && line.match(programStatus()).hasMatch(); }, timeoutMs);
}

bool ProgramUnderTest::waitForExit(int timeoutMs)
{
    // waitForFinished() is false for a process that has already ended.
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(timeoutMs))
        return false;
    // A crash gives false; the exit code itself is not checked.
    return m_process.exitStatus() == QProcess::NormalExit;
}

bool ProgramUnderTest::stop(int timeoutMs)
{
    if (m_process.state() == QProcess::NotRunning)
        return true;
    m_process.terminate();
    if (m_process.waitForFinished(timeoutMs))
        return true;
    m_process.kill();
    m_process.waitForFinished(5'000);
    // false means SIGTERM was not enough within timeoutMs and the program had to be killed.
    return false;
}

void ProgramUnderTest::activate()
{
    const QString window = waitForWindowMapped();
    QVERIFY2(!window.isEmpty(), "the main window was not mapped");
    // --sync makes xdotool wait for the activation, and the check below still confirms it through
    // activeWindow.
    xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), window });
    QVERIFY2(waitFor([&] { return activeWindow() == window; }), "the main window did not become active");
}

void ProgramUnderTest::signIn(const QString& email)
{
    // "Signed out" once the restore has found no session: the sign-in screen is up.
    QVERIFY2(waitForStatus(QStringLiteral("Signed out")), qPrintable(programStatus()));
    activate();
    // A failed QVERIFY2 inside activate only leaves activate, so signIn has to check for failure
    // itself.
    if (QTest::currentTestFailed())
        return;
    // Without a reader, the focus is not checked before typing.
    if (m_reader)
        QVERIFY2(waitForFocus(named(QStringLiteral("Email"))), where());
    typeText(email);
    pressKeys({ QStringLiteral("Tab") });
    if (m_reader)
        QVERIFY2(waitForFocus(named(QStringLiteral("Password"))), where());
    typeText(DevServerProcess::seedPassword());
    pressKeys({ QStringLiteral("Return") });
    // A signed-in program reports either no timer or a running timer. The wait allows twice the
    // shared bound.
    QVERIFY2(waitFor(
                 [] {
                     const QString status = programStatus();
                     return status == QLatin1StringView("No timer running")
                         || status.startsWith(QLatin1StringView("Running"));
                 },
                 2 * waitBoundMs),
        qPrintable(programStatus()));
}

AtSpiReader& ProgramUnderTest::reader()
{
    // Valid only when the program was started with options.accessible set.
    Q_ASSERT(m_reader);
    return *m_reader;
}

AtSpiObject ProgramUnderTest::application()
{
    return m_reader ? m_reader->application(QStringLiteral("Dorvik")) : AtSpiObject();
}

AtSpiObject ProgramUnderTest::waitForShowing(const std::function<bool(const AtSpiObject&)>& match, int timeoutMs)
{
    AtSpiObject found;
    if (!m_reader)
        return found;
    (void)waitFor(
        [&] {
            const AtSpiObject app = application();
            if (!app.isValid())
                return false;
            found = m_reader->find(app, [&](const AtSpiObject& o) {
                // Only objects in the showing state count, so hidden controls with the same name
                // are skipped. The search starts again from the application on every poll.
                return match(o) && m_reader->states(o).contains(QLatin1StringView("showing"));
            });
            return found.isValid();
        },
        timeoutMs);
    return found;
}

AtSpiObject ProgramUnderTest::waitForControl(const QString& name, const QString& role, int timeoutMs)
{
    return waitForShowing(
        [&](const AtSpiObject& o) {
            // An empty role accepts any role.
            return m_reader->name(o) == name && (role.isEmpty() || m_reader->roleName(o) == role);
        },
        timeoutMs);
}

AtSpiObject ProgramUnderTest::waitForControlStartingWith(const QString& prefix, const QString& role, int timeoutMs)
{
    return waitForShowing(
        [&](const AtSpiObject& o) { return m_reader->name(o).startsWith(prefix) && m_reader->roleName(o) == role; },
        timeoutMs);
}

bool ProgramUnderTest::click(const AtSpiObject& control, int button)
{
    if (!m_reader || !control.isValid())
        return false;
    const QRect area = m_reader->extents(control);
    if (area.isEmpty())
        return false;
    // Clicks the centre of the control's extents; for example, extents (100, 200, 80x30) give a
    // click at (139, 214).
    xdotool({ QStringLiteral("mousemove"), QString::number(area.center().x()), QString::number(area.center().y()),
        QStringLiteral("click"), QString::number(button) });
    return true;
}

bool ProgramUnderTest::press(const QString& name, const QString& role)
{
    const AtSpiObject control = waitForControl(name, role);
    // Triggers the control's "Press" action over the accessibility bus instead of moving the
    // mouse.
    return control.isValid() && m_reader->doAction(control, QStringLiteral("Press"));
}

ProgramUnderTest::Match ProgramUnderTest::named(const QString& name)
{
    // The role is ignored.
    return [name](const QString& n, const QString&) { return n == name; };
}

ProgramUnderTest::Match ProgramUnderTest::startingWith(const QString& prefix, const QString& role)
{
    return [prefix, role](
               const QString& n, const QString& r) { return n.startsWith(prefix) && (role.isEmpty() || r == role); };
}

QString ProgramUnderTest::focusName()
{
    return m_reader && m_reader->focused().isValid() ? m_reader->name(m_reader->focused()) : QString();
}

bool ProgramUnderTest::waitForFocus(const Match& match, int timeoutMs)
{
    if (!m_reader)
        return false;
    return QTest::qWaitFor(
        [&] {
            const AtSpiObject focused = m_reader->focused();
            return focused.isValid() && match(m_reader->name(focused), m_reader->roleName(focused));
        },
        timeoutMs);
}

bool ProgramUnderTest::pressUntil(const QString& key, const Match& match, int presses)
{
    if (!m_reader)
        return false;
    const auto focusIs = [&] {
        const AtSpiObject focused = m_reader->focused();
        return focused.isValid() && match(m_reader->name(focused), m_reader->roleName(focused));
    };
    // Presses the key at most presses times, checking the focus before each press and once after
    // the last; presses = 3 allows three key presses and four checks.
    for (int i = 0; i < presses; ++i) {
        if (focusIs())
            return true;
        const AtSpiObject before = m_reader->focused();
        // The name is compared too, so a focus that stays on one object whose name changes counts
        // as a move.
        const QString beforeName = focusName();
        pressKeys({ key });
        // A bound, not a pause: most presses move the focus at once, and the loop looks again anyway.
        (void)QTest::qWaitFor([&] { return m_reader->focused() != before || focusName() != beforeName; }, 3'000);
    }
    return focusIs();
}

QByteArray ProgramUnderTest::where()
{
    if (!m_reader || !m_reader->focused().isValid())
        return QByteArrayLiteral("nothing focused");
    // For example, "push button \"Start\""; it is used as the message of failed focus checks.
    return (m_reader->roleName(m_reader->focused()) + QStringLiteral(" \"") + focusName() + u'"').toUtf8();
}

} // namespace dorvik::test
