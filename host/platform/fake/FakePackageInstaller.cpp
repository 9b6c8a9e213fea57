#include "host/platform/fake/FakePackageInstaller.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>

namespace dorvik {

void FakePackageInstaller::install(const QString& packagePath, Done done)
{
    QFile file(packagePath);
    m_received.append({ packagePath, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray() });
    // Answered later, as a real installer would.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [done = std::move(done), failure = m_failure] { done(failure); },
        Qt::QueuedConnection);
}

} // namespace dorvik
