/*
 * Records each package, then posts the answer to the application's event loop so it arrives after
 * install returns.
 */
#include "host/platform/fake/FakePackageInstaller.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>

namespace dorvik {

void FakePackageInstaller::install(const VerifiedPackage& package, Done done)
{
    QFile file(package.path);
    // An unreadable package is recorded with empty contents; the failure is copied now, so a later
    // setFailure doesn't change this answer.
    m_received.append(
        { package.path, package.version, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray() });
    // Answered later, as a real installer would.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [done = std::move(done), failure = m_failure] { done(failure); },
        Qt::QueuedConnection);
}

} // namespace dorvik
