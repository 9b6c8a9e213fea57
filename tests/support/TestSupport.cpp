/*
 * Finds the build and source folders from the environment and places screenshots. It also turns an
 * asynchronous bridge call into a blocking one that insists on exactly one answer.
 */
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QTest>

namespace dorvik::test {

QString buildDir()
{
    const QString dir = qEnvironmentVariable("DORVIK_BUILD_DIR");
    // Falls back to the working folder when the variable is unset or empty.
    return dir.isEmpty() ? QDir::currentPath() : dir;
}

QString sourceDir()
{
    return qEnvironmentVariable("DORVIK_SOURCE_DIR");
}

QString screenshotPath(const QString& name)
{
    QDir dir(buildDir());
    // Creates the screenshots folder on each call; an existing folder is left as it is.
    dir.mkpath(QStringLiteral("screenshots"));
    return dir.filePath(QStringLiteral("screenshots/%1.png").arg(name));
}

BridgeAnswer callSync(Bridge& bridge, const QString& command, const QJsonObject& args)
{
    std::optional<BridgeAnswer> answer;
    int answers = 0;
    bridge.invoke(command, args, [&](const BridgeAnswer& a) {
        answer = a;
        ++answers;
    });
    // qFatal ends the whole test program, not just the current test.
    if (!QTest::qWaitFor([&] { return answer.has_value(); }, 10'000))
        qFatal("no answer to %s", qPrintable(command));
    // Exactly one answer: give a second one the chance to arrive.
    QCoreApplication::processEvents();
    if (answers != 1)
        qFatal("%d answers to %s", answers, qPrintable(command));
    return *answer;
}

} // namespace dorvik::test
