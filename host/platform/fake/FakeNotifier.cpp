/*
 * Answers every call at once, before it returns: no server answers, and each show fails with
 * unavailableText.
 */
#include "host/platform/fake/FakeNotifier.h"

namespace dorvik {

void FakeNotifier::checkServer(ServerAnswer done)
{
    done(false);
}

void FakeNotifier::show(const QString&, const QString&, ShowResult done)
{
    done(unavailableText());
}

QString FakeNotifier::unavailableText()
{
    return QStringLiteral("Notifications are not available on this platform");
}

} // namespace dorvik
