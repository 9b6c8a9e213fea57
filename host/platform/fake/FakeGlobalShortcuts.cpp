/*
 * Registrations either answer at once through registerNow or, while holding, wait in m_held,
 * oldest first. They wait until answerHeld, unregisterShortcut or destruction gives their
 * ShortcutAnswer. The tables are keyed by canonical spelling, so any spelling of one combination
 * shares its registration, forced failure and key events.
 */
#include "host/platform/fake/FakeGlobalShortcuts.h"

#include "host/platform/Accelerator.h"

namespace dorvik {
namespace {

// The canonical spelling, or the text itself when it doesn't parse.
QString canonical(const QString& accelerator)
{
    // Keys in m_registered are always canonical, so with this fallback an unparsable text matches
    // nothing registered.
    const AcceleratorParse parsed = parseAccelerator(accelerator.toStdString());
    return parsed.accelerator ? QString::fromStdString(parsed.accelerator->canonical()) : accelerator;
}

QString closingText()
{
    return QStringLiteral("Global shortcuts are no longer available: the program is closing");
}

QString givenBackText(const QString& accelerator)
{
    return QStringLiteral("Global shortcut \"%1\" was given back before it was registered").arg(accelerator);
}

} // namespace

FakeGlobalShortcuts::~FakeGlobalShortcuts()
{
    // The list is taken out first so that answering never walks a list that the resumed tasks
    // could change.
    const QList<Held> held = std::exchange(m_held, {});
    for (const Held& h : held)
        h.answer.give(closingText());
}

QString FakeGlobalShortcuts::unavailableText()
{
    return QStringLiteral("Global shortcuts are not available on this platform");
}

QString FakeGlobalShortcuts::unavailableReason() const
{
    return m_available ? QString() : unavailableText();
}

QCoro::Task<std::optional<QString>> FakeGlobalShortcuts::registerShortcut(QString accelerator, QString description)
{
    m_lastDescription = description;
    if (!m_hold)
        co_return registerNow(accelerator);
    ShortcutAnswer answer;
    m_held.append({ accelerator, answer });
    // Copies of `answer` share their state, so giving the copy kept in m_held resumes this
    // coroutine.
    co_return co_await answer;
}

bool FakeGlobalShortcuts::answerHeld()
{
    if (m_held.isEmpty())
        return false;
    const Held held = m_held.takeFirst();
    // Availability and forced failures are checked now, not when the request was held, so settings
    // changed while holding apply.
    held.answer.give(registerNow(held.accelerator));
    return true;
}

std::optional<QString> FakeGlobalShortcuts::registerNow(const QString& accelerator)
{
    const AcceleratorParse parsed = parseAccelerator(accelerator.toStdString());
    if (!parsed.accelerator)
        return QString::fromStdString(parsed.error);
    if (!m_available)
        return unavailableText();
    const QString key = QString::fromStdString(parsed.accelerator->canonical());
    if (const auto failure = m_failures.constFind(key); failure != m_failures.constEnd())
        return *failure;
    // Registering the same combination again overwrites the stored text, so later key events carry
    // the newest spelling.
    m_registered.insert(key, accelerator);
    return std::nullopt;
}

void FakeGlobalShortcuts::unregisterShortcut(const QString& accelerator)
{
    const QString key = canonical(accelerator);
    m_registered.remove(key);
    // Only the first held registration of this combination is refused; any later duplicate stays
    // waiting.
    for (qsizetype i = 0; i < m_held.size(); ++i) {
        if (canonical(m_held[i].accelerator) == key) {
            const Held held = m_held.takeAt(i);
            held.answer.give(givenBackText(held.accelerator));
            return;
        }
    }
}

bool FakeGlobalShortcuts::isRegistered(const QString& accelerator) const
{
    return m_registered.contains(canonical(accelerator));
}

QString FakeGlobalShortcuts::trigger(const QString& accelerator) const
{
    // Empty unless a desktop trigger was set and the combination is registered; every registered
    // combination reports the same trigger text.
    return m_setByDesktop && isRegistered(accelerator) ? m_desktopTrigger : QString();
}

void FakeGlobalShortcuts::setDesktopTrigger(const QString& trigger)
{
    m_setByDesktop = true;
    m_desktopTrigger = trigger;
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
