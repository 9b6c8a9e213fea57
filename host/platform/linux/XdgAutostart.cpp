/*
 * Writes, deletes and inspects an XDG autostart desktop entry for the executable. enable builds
 * the entry text with entryText, whose Exec line comes from execValue (quote when needed, double
 * each %, then apply string-value escaping), and writes it to the path that entryPath derives from
 * the config location. disable deletes that file, including a dangling symlink. isEnabled scans
 * the main group for keys that switch the entry off. Every method works out the path again, so a
 * change to the environment between calls moves the entry.
 */
#include "host/platform/linux/XdgAutostart.h"

#include "host/AppIdentity.h"
#include "lib/files/AtomicWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace dorvik {
namespace {

// Characters that make an Exec argument need quotes.
constexpr QStringView reservedInExec = u" \t\n\"'\\><~|&;$*?#()`";
// Characters escaped with a backslash inside a quoted Exec argument.
constexpr QStringView escapedInQuotes = u"\"`$\\";

// The general escaping of a string value; it applies on top of the Exec quoting.
QString escapeStringValue(const QString& value)
{
    // Applied last, so a backslash that execValue already doubled inside quotes is doubled again.
    // For example, /opt/a b\c becomes "/opt/a b\\c" and then "/opt/a b\\\\c".
    QString out;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'\\':
            out += QLatin1StringView("\\\\");
            break;
        case u'\n':
            out += QLatin1StringView("\\n");
            break;
        case u'\t':
            out += QLatin1StringView("\\t");
            break;
        case u'\r':
            out += QLatin1StringView("\\r");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString entryText(const QString& executable)
{
    // The multi-argument arg() fills all three placeholders in one pass, so a % sequence inside
    // the product name or description is never substituted again.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=%1\n"
                          "Comment=%2\n"
                          "Exec=%3\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(identity::productName, QString::fromUtf8(identity::description), XdgAutostart::execValue(executable));
}

} // namespace

QString XdgAutostart::entryPath()
{
    // Empty when Qt finds no writable config location; callers read an empty path as "no home
    // folder".
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty())
        return {};
    return QDir(base).filePath(QStringLiteral("autostart/%1.desktop").arg(identity::identifier));
}

QString XdgAutostart::execValue(const QString& program)
{
    QString argument = program;
    // Quotes are added only when a reserved character occurs: /usr/bin/dorvik stays bare, and
    // /opt/My App/dorvik is quoted because of its space.
    if (std::any_of(program.begin(), program.end(), [](QChar c) { return reservedInExec.contains(c); })) {
        argument.clear();
        for (const QChar c : program) {
            if (escapedInQuotes.contains(c))
                argument += u'\\';
            argument += c;
        }
        argument = u'"' + argument + u'"';
    }
    // A lone "%" would start a field code.
    argument.replace(u'%', QLatin1StringView("%%"));
    return escapeStringValue(argument);
}

std::optional<QString> XdgAutostart::enable()
{
    const QString path = entryPath();
    if (path.isEmpty())
        return QStringLiteral("Couldn't enable launch at login: no home folder");
    // The writer's error text is wrapped in the caller's message; entryText is rendered fresh from
    // m_executable on every call.
    if (const std::optional<QString> error = writeFileAtomically(path, entryText(m_executable).toUtf8()))
        return QStringLiteral("Couldn't enable launch at login: %1").arg(*error);
    return std::nullopt;
}

std::optional<QString> XdgAutostart::disable()
{
    const QString path = entryPath();
    const QFileInfo info(path);
    // QFileInfo::exists follows symlinks, so a dangling link reports false there but true for
    // isSymLink, and it is still deleted. A missing entry counts as success, so disable can be
    // repeated.
    if (path.isEmpty() || (!info.exists() && !info.isSymLink()))
        return std::nullopt;
    QFile file(path);
    if (!file.remove())
        return QStringLiteral("Couldn't disable launch at login: %1 (%2)").arg(file.errorString(), path);
    return std::nullopt;
}

bool XdgAutostart::isEnabled()
{
    // An entry the desktop can't read won't start anything either.
    QFile file(entryPath());
    // isFile follows symlinks, so a dangling link or a directory at the path reads as not enabled.
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    bool inMainGroup = false;
    bool sawMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // A header line switches groups; only an exact, trimmed [Desktop Entry] line opens the
        // main group.
        if (line.startsWith(u'[')) {
            inMainGroup = line == QLatin1StringView("[Desktop Entry]");
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // Comment lines, lines without '=', and keys in any other group are skipped.
        if (!inMainGroup || line.startsWith(u'#') || equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        // The comparisons are exact and case-sensitive: Hidden=True or X-GNOME-Autostart-enabled=0
        // do not turn the entry off.
        if ((key == QLatin1StringView("Hidden") && value == QLatin1StringView("true"))
            || (key == QLatin1StringView("X-GNOME-Autostart-enabled") && value == QLatin1StringView("false")))
            return false;
    }
    // A file with no [Desktop Entry] group is not enabled, whatever keys it holds.
    return sawMainGroup;
}

} // namespace dorvik
