#include "ui/desktop/HotkeyRegistration.h"

#include "ui/common/HostApi.h"
#include "ui/common/Log.h"
#include "ui/common/Platform.h"
#include "ui/common/PreferenceKeys.h"
#include "ui/common/PreferenceStore.h"
#include "ui/common/TaskFailures.h"
#include "ui/common/Toasts.h"
#include "ui/desktop/HotkeyPreference.h"
#include "ui/service/ServiceErrors.h"

#include <QPointer>

#include <utility>

namespace dorvik {

namespace {

// Texts live outside the coroutines: GCC 12 miscompiles string literals inside coroutine bodies.
bool isPress(const QString& state)
{
    return state == QLatin1StringView("Pressed");
}

// What the user is told after "Couldn't set Ctrl+Shift+Space", by the host's text of the failure: a
// desktop that decides itself (the portal of a Wayland session) is not "another app".
QString failureTail(const QString& why)
{
    if (why.startsWith(QLatin1StringView("The desktop refused ")))
        return QStringLiteral(
            " — your desktop refused it. Pick a different shortcut, or allow it when the desktop asks.");
    if (why.startsWith(QLatin1StringView("The desktop did not answer ")))
        return QStringLiteral(
            " — your desktop did not answer. Try again, or set it in your desktop's keyboard settings.");
    if (why.startsWith(QLatin1StringView("Global shortcuts are unavailable in this Wayland session")))
        return QStringLiteral(" — this desktop doesn't let apps set global shortcuts.");
    return QStringLiteral(" — another app may be using it. Pick a different shortcut.");
}

void reportFailure(Toasts& toasts, const QString& accelerator, const QString& why, bool tellUser)
{
    Log::warning(QStringLiteral("Could not register global hotkey ") + accelerator, why);
    if (tellUser && accelerator != hotkey::defaultAccelerator)
        toasts.error(QStringLiteral("Couldn't set ") + shortcutDisplayText(accelerator) + failureTail(why));
}

// Built outside the coroutine: GCC 12 mishandles lambdas created inside coroutine bodies.
std::function<void(QString)> pressHandler(QPointer<HotkeyRegistration> self, std::function<void()>* onPressed)
{
    return [self, onPressed](const QString& state) {
        if (self && isPress(state) && *onPressed)
            (*onPressed)();
    };
}

bool isCurrent(const QPointer<HotkeyRegistration>& self, quint64 generation)
{
    return self && self->generation() == generation;
}

} // namespace

HotkeyRegistration::HotkeyRegistration(
    HostApi& host, PreferenceStore& preferences, Toasts& toasts, std::function<void()> onPressed, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_preferences(preferences)
    , m_toasts(toasts)
    , m_onPressed(std::move(onPressed))
{
    connect(&preferences, &PreferenceStore::announced, this, [this](const QString& event) {
        if (event == prefs::events::hotkeyChanged)
            follow();
        else if (event == hotkey::recordingStarted)
            setAside();
        else if (event == hotkey::recordingEnded)
            giveBack();
    });
    m_accelerator = hotkey::read(preferences);
    registerCurrent();
}

HotkeyRegistration::~HotkeyRegistration()
{
    retire();
}

void HotkeyRegistration::follow()
{
    const QString accelerator = hotkey::read(m_preferences);
    if (accelerator == m_accelerator)
        return;
    if (m_setAside) {
        // Nothing is registered now; the new combination follows when recording ends.
        m_accelerator = accelerator;
        m_giveBack = true;
        return;
    }
    retire();
    m_accelerator = accelerator;
    registerCurrent();
}

void HotkeyRegistration::setAside()
{
    if (m_setAside)
        return;
    // Only what was held (or on its way) is given back: a combination that failed stays failed, as
    // it would without the dialog, until another one is saved.
    m_giveBack = isActive() || m_registering;
    m_setAside = true;
    retire();
}

void HotkeyRegistration::giveBack()
{
    if (!m_setAside)
        return;
    m_setAside = false;
    if (std::exchange(m_giveBack, false))
        registerCurrent();
}

void HotkeyRegistration::retire()
{
    ++m_generation;
    m_registering = false;
    m_channel.reset();
    // Sent after whatever the retired registration has sent, so the host ends unregistered.
    ignoreFailure(m_host.unregisterGlobalShortcut(m_accelerator));
}

QCoro::Task<> HotkeyRegistration::registerCurrent()
{
    const QPointer<HotkeyRegistration> self(this);
    const quint64 generation = m_generation;
    const QString accelerator = m_accelerator;
    HostApi& host = m_host;
    Toasts& toasts = m_toasts;
    std::function<void(QString)> onEvent = pressHandler(self, &m_onPressed);
    m_registering = true;

    TaskOutcome outcome;
    BridgeSubscription channel;
    try {
        if (co_await host.isGlobalShortcutRegistered(accelerator))
            co_await host.unregisterGlobalShortcut(accelerator);
        if (!isCurrent(self, generation))
            co_return;
        channel = co_await host.registerGlobalShortcut(accelerator, std::move(onEvent));
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    // A registration retired meanwhile has been unregistered by its retirement: nothing to keep.
    if (outcome.failure)
        reportFailure(toasts, accelerator, failureDetail(outcome.failure), isCurrent(self, generation));
    if (!isCurrent(self, generation))
        co_return;
    self->m_registering = false;
    self->m_channel = std::move(channel);
    Q_EMIT self->settled(!outcome.failure);
}

} // namespace dorvik
