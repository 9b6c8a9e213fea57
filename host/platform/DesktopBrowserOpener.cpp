/*
 * Opens a URL through QDesktopServices and turns each way that can fail into a text for the
 * caller.
 */
#include "host/platform/DesktopBrowserOpener.h"

#include <QDesktopServices>
#include <QGuiApplication>

namespace dorvik {

std::optional<QString> DesktopBrowserOpener::open(const QUrl& url)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QStringLiteral("no desktop session");
    // The failure names the scheme, such as "https addresses".
    if (!QDesktopServices::openUrl(url))
        return QStringLiteral("no program could be started to open %1")
            .arg(url.scheme() + QStringLiteral(" addresses"));
    return std::nullopt;
}

} // namespace dorvik
