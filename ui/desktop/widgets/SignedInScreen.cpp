#include "ui/desktop/widgets/SignedInScreen.h"

#include "ui/common/HostApi.h"
#include "ui/common/Notifier.h"
#include "ui/desktop/widgets/HeaderTools.h"
#include "ui/desktop/widgets/MainScreen.h"
#include "ui/service/ApiBaseUrl.h"
#include "ui/tracking/RefDataProvider.h"
#include "ui/tracking/TimerHubSync.h"
#include "ui/tracking/TrackingProvider.h"

#include <QEvent>
#include <QPointer>

namespace dorvik {

namespace {

// Tells the signed-in contexts when the main window gains the focus.
class FocusWatch final : public QObject {
public:
    FocusWatch(QWidget* content, RefDataProvider* refData, TrackingProvider* tracking)
        : QObject(content), m_content(content), m_refData(refData), m_tracking(tracking)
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
    auto* tracking = new TrackingProvider(
        services.clients, services.sessions, services.toasts, *notifier, services.clock, services.timing, holder.get());
    ApiBaseUrl& baseUrl = services.baseUrl;
    auto* sync = new TimerHubSync(*tracking, services.sessions, services.toasts, *notifier,
        [&baseUrl] { return baseUrl.read(); }, services.timing);

    AppScreen screen;
    auto main = std::make_unique<MainScreen>(services, *tracking, *refData);
    main->installEventFilter(new FocusWatch(main.get(), refData, tracking));
    // Children are deleted in the order they joined: the screen's widgets, the sync, then the
    // contexts that both of them use.
    sync->setParent(main.get());
    holder.release()->setParent(main.get());
    screen.content = std::move(main);
    screen.headerTools = std::make_unique<HeaderTools>(services, *tracking);
    return screen;
}

} // namespace dorvik
