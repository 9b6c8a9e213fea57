#include "host/platform/fake/FakeGlobalShortcuts.h"

#include "host/platform/Accelerator.h"

namespace dorvik {
namespace {

// The canonical spelling, or the text itself when it doesn't parse.
QString canonical(const QString& accelerator)
{
    const AcceleratorParse parsed = parseAccelerator(accelerator.toStdString());
    return parsed.accelerator ? QString::fromStdString(parsed.accelerator->canonical()) : accelerator;
}

} // namespace

QString FakeGlobalShortcuts::unavailableText()
{
    return QStringLiteral("Global shortcuts are not available on this platform");
}

std::optional<QString> FakeGlobalShortcuts::registerShortcut(const QString& accelerator)
{
    const AcceleratorParse parsed = parseAccelerator(accelerator.toStdString());
    if (!parsed.accelerator)
        return QString::fromStdString(parsed.error);
    if (!m_available)
        return unavailableText();
    const QString key = QString::fromStdString(parsed.accelerator->canonical());
    if (const auto failure = m_failures.constFind(key); failure != m_failures.constEnd())
        return *failure;
    m_registered.insert(key, accelerator);
    return std::nullopt;
}

void FakeGlobalShortcuts::unregisterShortcut(const QString& accelerator)
{
    m_registered.remove(canonical(accelerator));
}

bool FakeGlobalShortcuts::isRegistered(const QString& accelerator) const
{
    return m_registered.contains(canonical(accelerator));
}

void FakeGlobalShortcuts::failWith(const QString& accelerator, const QString& error)
{
    m_failures.insert(canonical(accelerator), error);
}

void FakeGlobalShortcuts::press(const QString& accelerator)
{
    emitKey(accelerator, KeyState::Pressed);
}

void FakeGlobalShortcuts::release(const QString& accelerator)
{
    emitKey(accelerator, KeyState::Released);
}

void FakeGlobalShortcuts::emitKey(const QString& accelerator, KeyState state)
{
    const auto it = m_registered.constFind(canonical(accelerator));
    if (it != m_registered.constEnd())
        Q_EMIT keyEvent(*it, state);
}

} // namespace dorvik
