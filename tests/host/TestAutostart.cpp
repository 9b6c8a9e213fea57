/*
 * Tests launch at login through the XDG autostart entry. Each test points XDG_CONFIG_HOME at a
 * temporary folder of its own, builds an XdgAutostart backend for a program path and registers the
 * autostart commands on a fresh HostBridge. It then calls those commands through test::callSync
 * and checks the entry file on disk. Two helpers read the file back independently of the backend:
 * entryKeys reads the [Desktop Entry] keys, and execArguments splits the Exec value as a launcher
 * would. The test can then run the program itself and look for the marker file it writes.
 */
#include "host/AutostartCommands.h"
#include "host/HostBridge.h"
#include "host/platform/linux/XdgAutostart.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace dorvik;

namespace {

// Command names as the bridge dispatches them, each with the plugin:autostart| prefix.
const QString kEnable = QStringLiteral("plugin:autostart|enable");
const QString kDisable = QStringLiteral("plugin:autostart|disable");
const QString kIsEnabled = QStringLiteral("plugin:autostart|is_enabled");

// Splits an Exec value the way a launcher does: the string escapes of the value, then the quoting of
// arguments, then "%%" to "%".
QStringList execArguments(const QString& value)
{
    // First pass, the string escapes. For example "a\sb" becomes "a b", and a backslash at the
    // very end is kept as it is.
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        // The pre-increment steps past the backslash onto the escaped character.
        switch (value[++i].unicode()) {
        case u's':
            text += u' ';
            break;
        case u'n':
            text += u'\n';
            break;
        case u't':
            text += u'\t';
            break;
        case u'r':
            text += u'\r';
            break;
        case u'\\':
            text += u'\\';
            break;
        // An unknown escape keeps both characters, so "\$" reaches the quoting pass intact.
        default:
            text += u'\\';
            text += value[i];
        }
    }
    // Second pass, splitting on spaces that are outside double quotes.
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // Inside quotes a backslash only escapes ", `, $ or \. Traced through the backslash
            // row: after the first pass the text is "/opt/a\\b", and this step turns it into
            // /opt/a\b.
            if (c == u'\\' && i + 1 < text.size() && QStringView(u"\"`$\\").contains(text[i + 1]))
                current += text[++i];
            else if (c == u'"')
                quoted = false;
            else
                current += c;
        } else if (c == u' ') {
            // Runs of spaces give no empty arguments, but a bare "" starts one, because the quote
            // sets inArgument.
            if (inArgument)
                arguments << std::exchange(current, QString());
            inArgument = false;
        } else {
            inArgument = true;
            if (c == u'"')
                quoted = true;
            else
                current += c;
        }
    }
    if (inArgument)
        arguments << current;
    // "%%" is undone only after splitting. For example "/opt/100%%/dorvik" becomes
    // "/opt/100%/dorvik".
    for (QString& argument : arguments)
        argument.replace(QLatin1StringView("%%"), QLatin1StringView("%"));
    return arguments;
}

// The keys of the [Desktop Entry] group.
QHash<QString, QString> entryKeys(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QHash<QString, QString> keys;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    // A file whose first line is not exactly the group header gives no keys at all.
    if (lines.value(0) != QLatin1StringView("[Desktop Entry]"))
        return {};
    for (const QString& line : lines.mid(1)) {
        const qsizetype equals = line.indexOf(u'=');
        // Lines without "=", or starting with it, are skipped; that includes group headers. A
        // later duplicate key replaces an earlier one.
        if (equals > 0)
            keys.insert(line.left(equals), line.mid(equals + 1));
    }
    return keys;
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // Parent folders are made first. The result is false if mkpath or open fails, or if fewer
    // bytes are written than given.
    return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly)
        && file.write(content) == content.size();
}

} // namespace

// Launch at login through the XDG autostart entry, in a configuration folder of each test's own.
class TestAutostart : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // A new folder for every test, held by pointer so cleanup can delete it before the next
        // init.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // Saved so cleanup can put the caller's value back.
        m_savedConfigHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_dir->filePath(QStringLiteral("config")).toUtf8());
        m_entry = m_dir->filePath(QStringLiteral("config/autostart/com.karvelin.dorvik.desktop.desktop"));
        // entryPath() must follow the variable set just above.
        QCOMPARE(XdgAutostart::entryPath(), m_entry);
    }

    void cleanup()
    {
        // The bridge goes first, because its commands were registered with the backend.
        m_bridge.reset();
        m_backend.reset();
        qputenv("XDG_CONFIG_HOME", m_savedConfigHome);
        // Gives back the write permission the read-only case took away, so the temporary folder
        // can be removed.
        if (m_dir)
            QFile::setPermissions(m_dir->filePath(QStringLiteral("config/autostart")),
                QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_dir.reset();
    }

    void enabledEntryIsValidAndStartsTheProgram()
    {
        // Every character that needs quoting or escaping in an Exec line, in the program's path.
        const QString folder = m_dir->filePath(QStringLiteral(R"(my "apps" $HOME 100% `x` back\slash)"));
        const QString marker = m_dir->filePath(QStringLiteral("started"));
        const QString program = folder + QStringLiteral("/run dorvik");
        // The script only creates the marker, so the marker's existence proves the parsed Exec
        // line started it.
        QVERIFY(writeFile(program, "#!/bin/sh\n: > '" + marker.toUtf8() + "'\n"));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        makeBackend(program);

        BridgeAnswer answer = test::callSync(*m_bridge, kEnable);
        QVERIFY2(answer.ok, qPrintable(answer.error));
        // A successful enable answers with null.
        QVERIFY(answer.value.isNull());
        QCOMPARE(test::callSync(*m_bridge, kIsEnabled).value, QJsonValue(true));

        // The validator is optional; the remaining checks run without it.
        const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        if (!validator.isEmpty()) {
            QProcess validate;
            validate.setProcessChannelMode(QProcess::MergedChannels);
            validate.start(validator, { m_entry });
            QVERIFY(validate.waitForFinished(10000));
            QVERIFY2(validate.exitCode() == 0, validate.readAll().constData());
        }

        const QHash<QString, QString> keys = entryKeys(m_entry);
        QCOMPARE(keys.value("Type"), QStringLiteral("Application"));
        QCOMPARE(keys.value("Name"), QStringLiteral("Dorvik"));
        QCOMPARE(keys.value("Comment"), QStringLiteral("Dorvik Desktop — focused time tracking"));
        QCOMPARE(keys.value("Terminal"), QStringLiteral("false"));
        // The Exec value must split back to exactly the program path, with no extra arguments.
        const QStringList arguments = execArguments(keys.value("Exec"));
        QCOMPARE(arguments, QStringList { program });
        QProcess run;
        run.start(arguments[0], arguments.mid(1));
        QVERIFY(run.waitForFinished(10000));
        QVERIFY(QFile::exists(marker));

        answer = test::callSync(*m_bridge, kDisable);
        QVERIFY(answer.ok);
        QVERIFY(answer.value.isNull());
        QVERIFY(!QFile::exists(m_entry));
        QCOMPARE(test::callSync(*m_bridge, kIsEnabled).value, QJsonValue(false));
        // Nothing left to remove is no failure.
        QVERIFY(test::callSync(*m_bridge, kDisable).ok);

        // The skip comes last, so every other check has already passed when it is reported.
        if (validator.isEmpty())
            QSKIP("desktop-file-validate is not installed (package desktop-file-utils): entry not validated");
    }

    // The two examples desktop entries spell out, and quotes only where they are needed.
    void execQuoting_data()
    {
        // Each row pairs a program path with the exact Exec value expected for it.
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/dorvik"
                               << "/usr/bin/dorvik";
        QTest::newRow("percent needs no quotes") << "/opt/100%/dorvik"
                                                 << "/opt/100%%/dorvik";
        QTest::newRow("space") << "/opt/My Apps/dorvik"
                               << R"("/opt/My Apps/dorvik")";
        QTest::newRow("backslash") << R"(/opt/a\b)"
                                   << R"("/opt/a\\\\b")";
        QTest::newRow("dollar") << "/opt/$x"
                                << R"("/opt/\\$x")";
        QTest::newRow("double quote") << R"(/opt/"x")"
                                      << R"("/opt/\\"x\\"")";
    }

    void execQuoting()
    {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        // Both directions are checked: the exact text produced, and the launcher's split giving
        // back the path.
        QCOMPARE(XdgAutostart::execValue(program), exec);
        QCOMPARE(execArguments(exec), QStringList { program });
    }

    void entriesThatTurnThemselvesOff_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("enabled");
        // A minimal entry that counts as on.
        const QByteArray head = "[Desktop Entry]\nType=Application\nName=Dorvik\nExec=/usr/bin/dorvik\n";
        QTest::newRow("plain") << head << true;
        QTest::newRow("Hidden=true") << QByteArray(head + "Hidden=true\n") << false;
        // Spaces around "=" still turn the entry off.
        QTest::newRow("Hidden = true") << QByteArray(head + "Hidden = true\n") << false;
        QTest::newRow("Hidden=false") << QByteArray(head + "Hidden=false\n") << true;
        QTest::newRow("GNOME switch off") << QByteArray(head + "X-GNOME-Autostart-enabled=false\n") << false;
        // Hidden only counts inside the [Desktop Entry] group.
        QTest::newRow("Hidden in another group") << QByteArray(head + "[Desktop Action x]\nHidden=true\n") << true;
        // Without the group header the file is no entry, so it reads as off.
        QTest::newRow("not a desktop entry") << QByteArray("Hidden=false\n") << false;
    }

    void entriesThatTurnThemselvesOff()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, enabled);
        makeBackend(QStringLiteral("/usr/bin/dorvik"));
        // The file is written after the backend exists, so is_enabled has to read the disk.
        QVERIFY(writeFile(m_entry, content));
        QCOMPARE(test::callSync(*m_bridge, kIsEnabled).value, QJsonValue(enabled));
        // Enabling again writes an entry that is on.
        QVERIFY(test::callSync(*m_bridge, kEnable).ok);
        QCOMPARE(test::callSync(*m_bridge, kIsEnabled).value, QJsonValue(true));
    }

    void failedWriteRejects_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("autostart folder is a file") << "file";
        QTest::newRow("entry is a folder") << "folder";
        QTest::newRow("read-only autostart folder") << "read-only";
    }

    void failedWriteRejects()
    {
        QFETCH(QString, obstacle);
        // Each obstacle blocks a different step of writing the entry.
        const QString autostart = m_dir->filePath(QStringLiteral("config/autostart"));
        if (obstacle == QLatin1StringView("file")) {
            QVERIFY(writeFile(autostart, "not a folder"));
        } else if (obstacle == QLatin1StringView("folder")) {
            QVERIFY(QDir().mkpath(m_entry));
        } else {
            // Owner permission bits do not stop root from writing.
            if (geteuid() == 0)
                QSKIP("running as root: folder permissions don't stop writes");
            QVERIFY(QDir().mkpath(autostart));
            // Read and search only, so no file can be created in the folder.
            QVERIFY(QFile::setPermissions(autostart, QFile::ReadOwner | QFile::ExeOwner));
        }
        makeBackend(QStringLiteral("/usr/bin/dorvik"));

        const BridgeAnswer answer = test::callSync(*m_bridge, kEnable);
        QVERIFY(!answer.ok);
        QVERIFY2(
            answer.error.startsWith(QLatin1StringView("Couldn't enable launch at login: ")), qPrintable(answer.error));
        // A failed enable leaves nothing that counts as on.
        QCOMPARE(test::callSync(*m_bridge, kIsEnabled).value, QJsonValue(false));
    }

private:
    void makeBackend(const QString& program)
    {
        // Each call replaces both the backend and the bridge, so every test registers its commands
        // once.
        m_backend = std::make_unique<XdgAutostart>(program);
        m_bridge = std::make_unique<HostBridge>();
        registerAutostartCommands(*m_bridge, *m_backend);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_savedConfigHome;
    QString m_entry;
    std::unique_ptr<XdgAutostart> m_backend;
    std::unique_ptr<HostBridge> m_bridge;
};

// Runs without a GUI application object, which these tests do not need.
QTEST_GUILESS_MAIN(TestAutostart)
#include "TestAutostart.moc"
