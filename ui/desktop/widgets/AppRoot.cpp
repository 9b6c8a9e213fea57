/*
 * Builds the main window's root: a drag strip header over a stacked widget that holds the loading
 * screen and at most one factory-made screen, with a toast host laid over both. setStatus and the
 * two factory setters all lead to rebuild. rebuild drops the previous screen and its header tools,
 * shows the loading screen, and then asks the factory for the current status for new content and
 * header tools. The loading screen stays in the stack the whole time, so it shows whenever there
 * is no factory or the factory returns no content.
 */
#include "ui/desktop/widgets/AppRoot.h"

#include "ui/common/Platform.h"
#include "ui/common/PreferenceStore.h"
#include "ui/common/Toasts.h"
#include "ui/common/widgets/DragStrip.h"
#include "ui/common/widgets/LoadingScreen.h"
#include "ui/common/widgets/ToastHost.h"
#include "ui/common/widgets/WindowButtons.h"

#include <QHBoxLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace dorvik {

AppRoot::AppRoot(Bridge& bridge, PreferenceStore& preferences, Toasts& toasts, QWidget* parent)
    : QWidget(parent)
    , m_host(bridge)
    , m_preferences(preferences)
    , m_toasts(toasts)
    , m_header(new DragStrip(m_host, this))
    , m_headerLayout(qobject_cast<QHBoxLayout*>(m_header->layout()))
    , m_windowButtons(nullptr)
    , m_screens(new QStackedWidget(this))
    , m_loading(new LoadingScreen(m_screens))
    , m_toastHost(nullptr)
{
    setObjectName(QStringLiteral("appRoot"));
    setAttribute(Qt::WA_StyledBackground);

    // On Windows the header's own controls sit at its left edge; elsewhere everything sits at the right.
    if (!isWindows())
        m_headerLayout->addStretch(1);
    // Window buttons exist only where isDesktop() holds; otherwise m_windowButtons stays null.
    if (isDesktop()) {
        m_windowButtons = new WindowButtons(m_host, m_header);
        m_headerLayout->addWidget(m_windowButtons);
    }
    // Inserting the stretch at index 0 after the buttons pushes everything after it to the right
    // edge, leaving slot 0 free for the screen's tools.
    if (isWindows())
        m_headerLayout->insertStretch(0, 1);

    m_screens->setObjectName(QStringLiteral("screens"));
    // The spinner sits at the centre of the window, not of the area under the header.
    m_loading->setContentsMargins(0, 0, 0, DragStrip::stripHeight);
    m_screens->addWidget(m_loading);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(m_screens, 1);

    // Made last and kept out of the layout, so as the youngest child it is drawn above the header
    // and the screens.
    m_toastHost = new ToastHost(m_toasts, this);
}

AppRoot::~AppRoot()
{
    // Screens go before the members their factories may have captured.
    delete m_screen.data();
    // QPointer reads null once its widget is gone, so a screen already dropped, or one never made,
    // only costs a delete of nullptr.
    delete m_headerTools.data();
}

void AppRoot::setStatus(SessionStatus status)
{
    // A repeated status keeps the current screen and its state instead of building it again.
    if (status == m_status)
        return;
    m_status = status;
    rebuild();
}

void AppRoot::setSignedOutScreen(ScreenFactory factory)
{
    m_signedOut = std::move(factory);
    // A factory for some other status is only stored; it is used when that status begins.
    if (m_status == SessionStatus::LoggedOut)
        rebuild();
}

void AppRoot::setSignedInScreen(ScreenFactory factory)
{
    m_signedIn = std::move(factory);
    if (m_status == SessionStatus::LoggedIn)
        rebuild();
}

QWidget* AppRoot::currentScreen() const
{
    return m_screens->currentWidget();
}

const AppRoot::ScreenFactory& AppRoot::factoryFor(SessionStatus status) const
{
    // The empty function converts to false in rebuild, so Loading, and any status without a
    // factory, leaves the loading screen showing.
    static const ScreenFactory none;
    switch (status) {
    case SessionStatus::LoggedOut:
        return m_signedOut;
    case SessionStatus::LoggedIn:
        return m_signedIn;
    case SessionStatus::Loading:
        break;
    }
    return none;
}

void AppRoot::dropScreen()
{
    // Later, not now: the change of status may come from a signal of a control on the old screen.
    for (QWidget* widget : { m_screen.data(), m_headerTools.data() }) {
        if (!widget)
            continue;
        widget->hide();
        // Unparenting takes the widget out of the stack or the header layout at once, while
        // deleteLater puts off its destruction until control returns to the event loop.
        widget->setParent(nullptr);
        widget->deleteLater();
    }
    // Cleared here because the widgets still exist until deleteLater runs, and rebuild must start
    // with neither pointer set.
    m_screen.clear();
    m_headerTools.clear();
}

void AppRoot::rebuild()
{
    dropScreen();
    // Shown first so that it stays visible when the factory gives no content.
    m_screens->setCurrentWidget(m_loading);

    if (const ScreenFactory& factory = factoryFor(m_status)) {
        // Each rebuild calls the factory again, so every return to a status gets a fresh screen.
        AppScreen screen = factory();
        if (screen.headerTools) {
            m_headerTools = screen.headerTools.release();
            // On Windows, slot 0 puts the tools before the leading stretch, at the left edge.
            // Elsewhere, count() - 1 puts them just before the layout's last item; for example, a
            // stretch followed by window buttons gives count 2 and slot 1.
            const int slot = isWindows() ? 0 : m_headerLayout->count() - 1;
            m_headerLayout->insertWidget(slot, m_headerTools);
            m_headerTools->show();
        }
        if (screen.content) {
            m_screen = screen.content.release();
            m_screens->addWidget(m_screen);
            m_screens->setCurrentWidget(m_screen);
        }
    }
    // Emitted after every rebuild, including one that ends on the loading screen.
    Q_EMIT screenChanged();
}

} // namespace dorvik
