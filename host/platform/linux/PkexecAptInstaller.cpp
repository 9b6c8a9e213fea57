#include "host/platform/linux/PkexecAptInstaller.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

#include <memory>

namespace dorvik {
namespace {

// What of apt's error output is kept for the rejection text.
constexpr qsizetype keptErrorBytes = 4 * 1024;

// pkexec's own exit codes: 126 when the user dismissed the prompt, 127 when authorisation was
// not obtained.
constexpr int pkexecDismissed = 126;
constexpr int pkexecNotAuthorised = 127;

// The last non-empty line of apt's error output, fit for one line of text.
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
    QString text = QStringLiteral("The update was not installed: apt-get ended with exit code %1.").arg(exitCode);
    const QString detail = lastLine(errors);
    if (!detail.isEmpty())
        text += QStringLiteral(" ") + detail;
    return text;
}

} // namespace

PkexecAptInstaller::PkexecAptInstaller(QObject* parent)
    : QObject(parent)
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

QString PkexecAptInstaller::refusedText()
{
    return QStringLiteral("The update was not installed: authorisation was refused.");
}

void PkexecAptInstaller::install(const QString& packagePath, Done done)
{
    auto answer = [this, done = std::move(done)](std::optional<QString> error) {
        QMetaObject::invokeMethod(
            this, [done, error] { done(error); }, Qt::QueuedConnection);
    };
    // apt-get takes an argument as a file only when it is a path; a name would be looked up in the
    // archives instead.
    const QFileInfo info(packagePath);
    if (!info.isAbsolute() || !packagePath.endsWith(QLatin1StringView(".deb")) || !info.isFile()) {
        answer(QStringLiteral("The update was not installed: %1 is not a package file.").arg(packagePath));
        return;
    }
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexec.isEmpty()) {
        answer(missingPkexecText());
        return;
    }

    auto* process = new QProcess(this);
    process->setProgram(pkexec);
    // apt-get by its full path, so that the prompt names the program that runs whatever PATH says.
    process->setArguments({ QStringLiteral("/usr/bin/apt-get"), QStringLiteral("install"), QStringLiteral("-y"),
        QStringLiteral("--reinstall"), QDir::cleanPath(packagePath) });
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
