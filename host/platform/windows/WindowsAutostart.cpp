/*
 * Adapts WinRunKey to the autostart backend interface, passing its results on with error texts
 * converted from UTF-8 to QString.
 */
#include "host/platform/windows/WindowsAutostart.h"

#include "host/AppIdentity.h"

#include <QDir>

namespace dorvik {
namespace {

std::optional<QString> toQt(const std::optional<std::string>& error)
{
    if (!error)
        return std::nullopt;
    return QString::fromStdString(*error);
}

} // namespace

// The value is named after the product, and the path is converted with toNativeSeparators, so
// "C:/Apps/x.exe" is stored as "C:\Apps\x.exe".
WindowsAutostart::WindowsAutostart(const QString& executable)
    : m_runKey(QString(identity::productName).toStdWString(), QDir::toNativeSeparators(executable).toStdWString())
{
}

std::optional<QString> WindowsAutostart::enable()
{
    return toQt(m_runKey.enable());
}

std::optional<QString> WindowsAutostart::disable()
{
    return toQt(m_runKey.disable());
}

bool WindowsAutostart::isEnabled()
{
    return m_runKey.isEnabled();
}

} // namespace dorvik
