#include "host/platform/linux/PkexecAptInstaller.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QProcess>

#include <memory>

namespace dorvik {
namespace {

// What of the helper's error output is kept for the rejection text.
constexpr qsizetype keptErrorBytes = 4 * 1024;

// pkexec's own exit codes: 126 when the user dismissed the prompt, 127 when authorisation was not
// obtained. The helper never ends with either.
constexpr int pkexecDismissed = 126;
constexpr int pkexecNotAuthorised = 127;

// The last non-empty line of the helper's error output, fit for one line of text.
QString lastLine(const QByteArray& output)
{
    const QList<QByteArray> lines = output.trimmed().split('\n');
    QString line = QString::fromUtf8(lines.isEmpty() ? QByteArray() : lines.last()).trimmed();
    for (QChar& c : line) {
        if (c.category() == QChar::Other_Control)
            c = u'?';
    }
    return line.left(300);
}

QString failedText(int exitCode, const QByteArray& errors)
{
    const QLatin1StringView prefix("install-update: ");
    const QString line = lastLine(errors);
    if (line.startsWith(prefix))
        return QStringLiteral("The update was not installed: ") + line.mid(prefix.size());
    return QStringLiteral("The update was not installed: the install helper ended with exit code %1.").arg(exitCode);
}

} // namespace

PkexecAptInstaller::PkexecAptInstaller(QObject* parent)
    : PkexecAptInstaller(QString(pkexecPath), QString(helperPath), parent)
{
}

PkexecAptInstaller::PkexecAptInstaller(QString pkexec, QString helper, QObject* parent)
    : QObject(parent)
    , m_pkexec(std::move(pkexec))
    , m_helper(std::move(helper))
{
}

PkexecAptInstaller::~PkexecAptInstaller()
{
    // An install still running is left to finish: once authorised it runs as root, out of our
    // reach, and waiting for it here would hold up the program's exit.
    for (QProcess* process : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
        process->disconnect();
        process->setParent(nullptr);
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    }
}

QString PkexecAptInstaller::missingPkexecText()
{
    return QStringLiteral("Installing updates needs pkexec, which is not installed.");
}

QString PkexecAptInstaller::missingHelperText()
{
    return QStringLiteral("Installing updates needs the install helper of the Dorvik package, which is not installed.");
}

QString PkexecAptInstaller::refusedText()
{
    return QStringLiteral("The update was not installed: authorisation was refused.");
}

void PkexecAptInstaller::install(const VerifiedPackage& package, Done done)
{
    auto answer = [this, done = std::move(done)](std::optional<QString> error) {
        QMetaObject::invokeMethod(
            this, [done, error] { done(error); }, Qt::QueuedConnection);
    };
    // The helper takes a package only as an absolute path to a .deb, with its signature beside it.
    const QFileInfo info(package.path);
    if (!info.isAbsolute() || !package.path.endsWith(QLatin1StringView(".deb")) || !info.isFile()
        || !QFileInfo(package.path + QStringLiteral(".minisig")).isFile()) {
        answer(QStringLiteral("The update was not installed: %1 is not a verified package.").arg(package.path));
        return;
    }
    if (!QFileInfo(m_pkexec).isExecutable()) {
        answer(missingPkexecText());
        return;
    }
    if (!QFileInfo(m_helper).isExecutable()) {
        answer(missingHelperText());
        return;
    }

    auto* process = new QProcess(this);
    process->setProgram(m_pkexec);
    // The prompt names the helper and, through its command line, the version.
    process->setArguments({ m_helper, package.version, QDir::cleanPath(package.path) });
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    auto errors = std::make_shared<QByteArray>();
    connect(process, &QProcess::readyReadStandardError, process, [process, errors] {
        *errors += process->readAllStandardError();
        if (errors->size() > keptErrorBytes)
            *errors = errors->right(keptErrorBytes);
    });
    connect(process, &QProcess::errorOccurred, process, [process, answer](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return; // a crash ends in finished() as well
        process->deleteLater();
        answer(missingPkexecText());
    });
    connect(
        process, &QProcess::finished, process, [process, answer, errors](int exitCode, QProcess::ExitStatus status) {
            process->deleteLater();
            *errors += process->readAllStandardError();
            if (status != QProcess::NormalExit)
                answer(QStringLiteral("The update was not installed: the installer stopped unexpectedly."));
            else if (exitCode == pkexecDismissed || exitCode == pkexecNotAuthorised)
                answer(refusedText());
            else if (exitCode != 0)
                answer(failedText(exitCode, *errors));
            else
                answer(std::nullopt);
        });
    process->start(QIODevice::ReadOnly);
}

} // namespace dorvik
