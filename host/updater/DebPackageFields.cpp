/*
 * Reads the Package and Version control fields of a .deb file by running dpkg-deb -f under a time
 * limit and an output cap, and parses its "Name: value" lines. readDebPackageFields() wires the
 * process signals to one finish lambda, which disconnects the process, schedules its deletion and
 * calls done. parseDebFields() does only the text work.
 */
#include "host/updater/DebPackageFields.h"

#include <QProcess>
#include <QTimer>

#include <memory>

namespace dorvik {
namespace {

// dpkg-deb answers two short lines; more than this is not read.
constexpr qint64 maxOutputBytes = 64 * 1024;

} // namespace

DebPackageFields parseDebFields(const QByteArray& output)
{
    DebPackageFields fields;
    for (const QByteArray& line : output.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // Lines without a colon or with an empty name are skipped. "Version: 1.2-3" gives name
        // "Version" and value "1.2-3"; a repeated field keeps its last value.
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QString value = QString::fromUtf8(line.mid(colon + 1).trimmed());
        if (name == "Package")
            fields.package = value;
        else if (name == "Version")
            fields.version = value;
    }
    return fields;
}

void readDebPackageFields(
    const QString& path, QObject* context, std::function<void(DebFieldsReading)> done, std::chrono::milliseconds limit)
{
    // The process is a child of context, and the timer is a child of the process, so both go with
    // it.
    auto* process = new QProcess(context);
    auto* timer = new QTimer(process);
    auto output = std::make_shared<QByteArray>();
    // Answers once; the process goes with the answer.
    auto finish = [process, done = std::move(done)](DebFieldsReading reading) {
        // Disconnecting stops every other handler from answering a second time.
        process->disconnect();
        process->deleteLater();
        done(std::move(reading));
    };
    process->setProgram(QStringLiteral("/usr/bin/dpkg-deb"));
    process->setArguments({ QStringLiteral("-f"), path, QStringLiteral("Package"), QStringLiteral("Version") });
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::SeparateChannels);
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, [process, output] {
        *output += process->read(maxOutputBytes + 1 - output->size());
        if (output->size() > maxOutputBytes)
            process->kill();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, finish](QProcess::ProcessError error) {
        // Only a failed start answers here; crashes and kills answer through finished.
        if (error == QProcess::FailedToStart)
            finish(DebFieldsError { QStringLiteral("dpkg-deb could not be started: %1").arg(process->errorString()) });
    });
    QObject::connect(
        process, &QProcess::finished, process, [process, output, finish](int exitCode, QProcess::ExitStatus status) {
            *output += process->read(maxOutputBytes + 1 - output->size());
            // A non-zero exit code, a crash or kill, or output over the cap all give the same
            // error.
            if (status != QProcess::NormalExit || exitCode != 0 || output->size() > maxOutputBytes) {
                finish(DebFieldsError { QStringLiteral("dpkg-deb could not read the package") });
                return;
            }
            finish(parseDebFields(*output));
        });
    timer->setSingleShot(true);
    // The kill ends the process abnormally, so finished reports the error.
    QObject::connect(timer, &QTimer::timeout, process, [process] { process->kill(); });
    timer->start(limit);
    process->start(QIODevice::ReadOnly);
}

} // namespace dorvik
