#pragma once

// The real dorvik binary driven from outside, as the end-to-end suites share it: started with its
// own environment, its log kept, every wait a wait for a condition (a log line, a mapped window, an
// accessible name, the program's own status), its controls found by accessible name, keys from the
// X server's test keyboard, a screenshot when a test fails, and a clean stop.
//
// Every timeout here is a bound for a loaded machine (two builds beside the suite under sanitizers),
// never the time a step is expected to take.

#include "tests/support/AtSpiReader.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace dorvik::test {

// The bound of the waits below when a test names none.
inline constexpr int waitBoundMs = 30'000;

// The program of this build tree.
[[nodiscard]] QString dorvikProgram();

// Runs a tool to its end (killed after `timeoutMs`) and answers its standard output, trimmed.
QString run(const QString& program, const QStringList& args, int timeoutMs = waitBoundMs);
void xdotool(const QStringList& args);
// Presses keys ("Tab", "ctrl+a", …) and types text into whatever has the keyboard focus. Both return
// once the X server has the input; what follows waits for what the input should bring about.
void pressKeys(const QStringList& keys);
void typeText(const QString& text);
[[nodiscard]] QString activeWindow();

// Spins the event loop until `condition` holds; false when `timeoutMs` passed first.
[[nodiscard]] bool waitFor(const std::function<bool()>& condition, int timeoutMs = waitBoundMs);

// The whole screen of the test desktop as <build>/screenshots/<name>.png.
void saveScreenshot(const QString& name);

// The session the program saved in the Secret Service, or nothing; and its removal.
[[nodiscard]] QString savedSession();
void clearSavedSession();

struct Geometry {
    QString id;
    int width = 0;
    int height = 0;
};
// The mapped windows of dorvik processes, by their X class, with their sizes.
[[nodiscard]] QList<Geometry> dorvikWindows();
[[nodiscard]] int windowWidth(const QString& id);
// The mapped main window (the one of the size of a main window), or nothing.
[[nodiscard]] QString mainWindow();
// The first mapped window with exactly this title, or nothing.
[[nodiscard]] QString windowTitled(const QString& title);
// Waits until dorvik has mapped more windows than `before` (a menu that opens, say).
[[nodiscard]] bool moreWindowsThan(qsizetype before, int timeoutMs = waitBoundMs);

// The program's configuration folder, created, with preferences.json holding `preferences`; empty
// when it could not be written.
QString writePreferences(const QJsonObject& preferences);
// preferences.json of that folder as it is now.
[[nodiscard]] QJsonObject readPreferences(const QString& configDir);

// One run of `dorvik ARGUMENTS` to its end, as a key binding or a terminal runs it.
struct CommandRun {
    int exitCode = -1; // -1 when it crashed or did not end
    QString out;
    QString err;

    // The one line printed, when the command ended with 0; otherwise the exit code and its error.
    [[nodiscard]] QString line() const;
};
CommandRun runCommand(
    const QStringList& arguments, const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
// What `dorvik --status` prints for the running program ("Signed out", "No timer running", …).
[[nodiscard]] QString programStatus();

class ProgramUnderTest final {
public:
    struct Options {
        QStringList arguments;
        // Set over the test's own environment, and taken out of it.
        QHash<QString, QString> environment;
        QStringList unset;
        // A command that runs the program (unshare …), the program's path being its last argument.
        QString launcher;
        QStringList launcherArguments;
        // Standard error to this file rather than a pipe (a restarted program goes on writing to it).
        QString logFile;
        // The accessibility tree on, read through an AtSpiReader that listens for focus from the start.
        bool accessible = false;
    };

    ProgramUnderTest();
    explicit ProgramUnderTest(const Options& options);
    // A screenshot when the test has failed, then stop().
    ~ProgramUnderTest();
    ProgramUnderTest(const ProgramUnderTest&) = delete;
    ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;

    [[nodiscard]] QProcess& process() { return m_process; }
    [[nodiscard]] bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    // What it wrote on standard error (or to the log file) so far, and on standard output.
    [[nodiscard]] QString log() const;
    [[nodiscard]] QString output() const;

    [[nodiscard]] bool waitForLogLine(const QRegularExpression& pattern, int timeoutMs = waitBoundMs);
    // The main window's X id once it is mapped, or nothing; with a title, the first window of it.
    [[nodiscard]] QString waitForWindowMapped(int timeoutMs = waitBoundMs);
    [[nodiscard]] QString waitForWindowMapped(const QString& title, int timeoutMs = waitBoundMs);
    // The window with that title mapped and holding the keyboard focus; its X id or nothing.
    [[nodiscard]] QString waitForActiveWindow(const QString& title, int timeoutMs = waitBoundMs);
    // Until `dorvik --status` prints `line`.
    [[nodiscard]] bool waitForStatus(const QString& line, int timeoutMs = 2 * waitBoundMs);
    [[nodiscard]] bool waitForStatus(const QRegularExpression& line, int timeoutMs = 2 * waitBoundMs);
    // Until the process has ended by itself; true when it ended normally (any code).
    [[nodiscard]] bool waitForExit(int timeoutMs = waitBoundMs);
    // SIGTERM (which the program leaves to its default action), a wait, then SIGKILL; false when it
    // had to be killed.
    bool stop(int timeoutMs = waitBoundMs);

    // The main window mapped and active, the sign-in screen up: types the credentials and waits until
    // the program is signed in with its timer known. Fails the current test otherwise.
    void signIn(const QString& email);
    // The main window in front with the keyboard focus.
    void activate();

    // The accessibility tree (Options::accessible).
    [[nodiscard]] AtSpiReader& reader();
    // The showing control with that accessible name (and role, when given); invalid after the wait.
    [[nodiscard]] AtSpiObject waitForControl(
        const QString& name, const QString& role = {}, int timeoutMs = waitBoundMs);
    // The control's own action, as a screen reader user starts it ("Press" for a button).
    [[nodiscard]] bool press(const QString& name, const QString& role = {});

    // A click of the pointer's button (1 left, 3 right) on the middle of the control.
    [[nodiscard]] bool click(const AtSpiObject& control, int button = 1);
    // The first showing control whose accessible name starts with `prefix` and has that role.
    [[nodiscard]] AtSpiObject waitForControlStartingWith(
        const QString& prefix, const QString& role, int timeoutMs = waitBoundMs);

    // The focus as a screen reader hears it.
    using Match = std::function<bool(const QString& name, const QString& role)>;
    [[nodiscard]] static Match named(const QString& name);
    [[nodiscard]] static Match startingWith(const QString& prefix, const QString& role = {});
    [[nodiscard]] QString focusName();
    [[nodiscard]] bool waitForFocus(const Match& match, int timeoutMs = waitBoundMs);
    // Presses `key` until the focus is on what `match` accepts, at most `presses` times; each press
    // waits for the focus to move on (a key that moves inside a control may leave it in place).
    [[nodiscard]] bool pressUntil(const QString& key, const Match& match, int presses = 40);
    // What has the focus, for failure messages.
    [[nodiscard]] QByteArray where();

private:
    [[nodiscard]] AtSpiObject application();
    [[nodiscard]] AtSpiObject waitForShowing(const std::function<bool(const AtSpiObject&)>& match, int timeoutMs);

    QProcess m_process;
    QString m_logFile;
    QByteArray m_stderr;
    QByteArray m_stdout;
    std::unique_ptr<AtSpiReader> m_reader;
};

} // namespace dorvik::test
