#include "ui/desktop/widgets/SignedInScreen.h"

#include "ui/common/HostApi.h"
#include "ui/common/Log.h"
#include "ui/common/Notifier.h"
#include "ui/common/TaskFailures.h"
#include "ui/desktop/AppCommandHandler.h"
#include "ui/desktop/HotkeyRegistration.h"
#include "ui/desktop/IdlePrompt.h"
#include "ui/desktop/LongTimerReminder.h"
#include "ui/desktop/StartStopToggle.h"
#include "ui/desktop/StopAtShutdown.h"
#include "ui/desktop/TimerCommands.h"
#include "ui/desktop/TraySync.h"
#include "ui/desktop/UpdateChecks.h"
#include "ui/desktop/widgets/HeaderTools.h"
#include "ui/desktop/widgets/IdlePromptDialog.h"
#include "ui/desktop/widgets/MainScreen.h"
#include "ui/service/ApiBaseUrl.h"
#include "ui/service/SessionStore.h"
#include "ui/tracking/RefDataProvider.h"
#include "ui/tracking/TimerHubSync.h"
#include "ui/tracking/TrackingProvider.h"

#include <QEvent>
#include <QNetworkAccessManager>
#include <QPointer>

namespace dorvik {

namespace {

// The workers without a screen of their own: tray synchronisation, the global hotkey and the commands
// of later starts (all driving the one start/stop toggle), the idle prompt, the long-timer reminder,
// the stop at shutdown and the automatic update checks.
class DesktopWorkers final : public QObject {
public:
    DesktopWorkers(
        const SignedInServices& services, TrackingProvider& tracking, RefDataProvider& refData, Notifier& notifier)
        : m_toggle(tracking, refData, services.toasts, services.host)
        , m_tray(tracking, refData, services.host, m_toggle)
        , m_hotkey(services.host, services.preferences, services.toasts,
              [this, &host = services.host] {
                  // The window comes forward whatever the toggle then does.
                  ignoreFailure(summonWindow(host));
                  ignoreFailure(m_toggle.run());
              })
        , m_commands(tracking, refData, m_toggle, services.host)
        , m_idle(tracking, refData, services.host, services.preferences, services.toasts)
        , m_reminder(tracking, refData, notifier, services.preferences, services.clock, services.timing)
        , m_shutdown(tracking, services.host, services.preferences)
        , m_updates(services.updates, services.timing)
    {
        if (services.commands)
            services.commands->setTimer(&m_commands);
    }

    [[nodiscard]] IdlePrompt& idlePrompt() { return m_idle; }

private:
    StartStopToggle m_toggle;
    TraySync m_tray;
    HotkeyRegistration m_hotkey;
    TimerCommands m_commands;
    IdlePrompt m_idle;
    LongTimerReminder m_reminder;
    StopAtShutdown m_shutdown;
    AutomaticUpdateChecks m_updates;
};

// Shows the idle prompt's question whenever a prompt opens, as a sheet over the main window (its
// backdrop keeps the rest of the window from input).
class IdlePromptPresenter final : public QObject {
public:
    IdlePromptPresenter(IdlePrompt& prompt, QWidget* screen)
        : QObject(screen)
    {
        connect(&prompt, &IdlePrompt::periodChanged, this, [this, &prompt, screen] {
            if (!prompt.period() || m_dialog)
                return;
            auto* dialog = new IdlePromptDialog(prompt, screen->window());
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            m_dialog = dialog;
            dialog->open();
            // Drawn inside the main window, the question is no window of its own that a desktop (or
            // a test) could find by its title.
            Log::info(QStringLiteral("Idle prompt shown"), dialog->windowTitle());
        });
    }
    ~IdlePromptPresenter() override { delete m_dialog.data(); }

private:
    QPointer<IdlePromptDialog> m_dialog;
};

// Tells the signed-in contexts when the main window gains the focus.
class FocusWatch final : public QObject {
public:
    FocusWatch(QWidget* content, RefDataProvider* refData, TrackingProvider* tracking)
        : QObject(content)
        , m_content(content)
        , m_refData(refData)
        , m_tracking(tracking)
    {
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched == m_content && m_content->window() != m_window) {
            if (m_window)
                m_window->removeEventFilter(this);
            m_window = m_content->window();
            m_window->installEventFilter(this);
        } else if (event->type() == QEvent::ActivationChange && watched == m_window && m_window->isActiveWindow()) {
            m_refData->onWindowFocused();
            m_tracking->onWindowFocused();
        }
        return false;
    }

private:
    QWidget* m_content;
    QPointer<QWidget> m_window;
    RefDataProvider* m_refData;
    TrackingProvider* m_tracking;
};

} // namespace

AppScreen SignedInScreen::create(const SignedInServices& services)
{
    // The contexts of the signed-in user live in a holder that the screen comes to own.
    auto holder = std::make_unique<QObject>();
    auto* notifier = new Notifier(services.host.bridge(), holder.get());
    auto* refData = new RefDataProvider(services.clients, services.clock, services.timing, holder.get());
    // The journal belongs to the account signed in now (this screen lives for one session).
    QString journalPath;
    if (const std::optional<Session>& session = services.sessions.state().session;
        session && !services.journalFolder.isEmpty()) {
        journalPath = TrackingProvider::journalFileFor(
            services.journalFolder, services.baseUrl.read(), session->tenantId, session->userId);
    }
    auto* tracking = new TrackingProvider(services.clients, services.sessions, services.toasts, *notifier,
        services.clock, services.timing, journalPath, holder.get());
    // The hub's one manager for the whole signed-in time; it goes after the sync that uses it.
    auto* hubNetwork = new QNetworkAccessManager(holder.get());
    ApiBaseUrl& baseUrl = services.baseUrl;
    auto* sync = new TimerHubSync(
        *tracking, services.sessions, services.toasts, *notifier, *hubNetwork, [&baseUrl] { return baseUrl.read(); },
        services.timing);

    auto* workers = new DesktopWorkers(services, *tracking, *refData, *notifier);

    AppScreen screen;
    auto main = std::make_unique<MainScreen>(services, *tracking, *refData);
    main->installEventFilter(new FocusWatch(main.get(), refData, tracking));
    // Children are deleted in the order they joined: the screen's widgets, the sync and the workers,
    // then the contexts that all of them use.
    new IdlePromptPresenter(workers->idlePrompt(), main.get());
    sync->setParent(main.get());
    workers->setParent(main.get());
    holder.release()->setParent(main.get());
    screen.headerTools = std::make_unique<HeaderTools>(services, *tracking, main->dialogs());
    screen.content = std::move(main);
    return screen;
}

} // namespace dorvik
