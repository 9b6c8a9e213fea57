#include "host/MainWindow.h"

#include "assets/BundledImages.h"
#include "host/AppIdentity.h"
#include "host/ResizeGrip.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

#if defined(Q_OS_LINUX)
#include <QtGui/private/qtx11extras_p.h>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>
#endif

// The resources are in an object library; a static library brings them into a program only when
// something refers to them.
static void initResources()
{
    Q_INIT_RESOURCE(assets);
}

namespace dorvik {
namespace {

#if defined(Q_OS_LINUX)

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// Adds or removes _NET_WM_STATE_SKIP_TASKBAR. Qt has no public switch for it (Qt::Tool would also
// change the window type), so it is set the EWMH way: on a window that is not mapped yet the client
// edits _NET_WM_STATE itself (Qt merges its own atoms into what it finds there when it maps), on a
// mapped window it asks the window manager with a client message to the root window.
void setSkipTaskbar(WId window, bool skip, bool mapped)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection() || window == 0)
        return;
    xcb_connection_t* c = x11->connection();
    const auto xid = static_cast<xcb_window_t>(window);
    const xcb_atom_t netWmState = internAtom(c, "_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = internAtom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    if (netWmState == XCB_ATOM_NONE || skipTaskbar == XCB_ATOM_NONE)
        return;

    if (mapped) {
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, xid), nullptr);
        if (!geometry)
            return;
        xcb_client_message_event_t message;
        std::memset(&message, 0, sizeof message);
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = xid;
        message.type = netWmState;
        message.data.data32[0] = skip ? 1 : 0; // _NET_WM_STATE_ADD / _NET_WM_STATE_REMOVE
        message.data.data32[1] = skipTaskbar;
        message.data.data32[2] = 0;
        message.data.data32[3] = 1; // source: an application
        xcb_send_event(c, 0, geometry->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
            reinterpret_cast<const char*>(&message));
        std::free(geometry);
        xcb_flush(c);
        return;
    }

    std::vector<xcb_atom_t> atoms;
    const auto cookie = xcb_get_property(c, 0, xid, netWmState, XCB_ATOM_ATOM, 0, 1024);
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr)) {
        if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
            const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            atoms.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
    }
    std::erase(atoms, skipTaskbar);
    if (skip)
        atoms.push_back(skipTaskbar);
    if (atoms.empty())
        xcb_delete_property(c, xid, netWmState);
    else
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, xid, netWmState, XCB_ATOM_ATOM, 32,
            static_cast<uint32_t>(atoms.size()), atoms.data());
    xcb_flush(c);
}

// A window manager that prevents focus stealing weighs an activation request by its timestamp, and
// the program's own last event may be long past (the user came back from being idle, or worked in
// another program while the window was hidden). Activate with the server's current time instead.
void refreshUserTime()
{
    if (QX11Info::isPlatformX11())
        QX11Info::setAppTime(QX11Info::getTimestamp());
}

#else

void setSkipTaskbar(WId, bool, bool) { }
void refreshUserTime() { }

#endif

bool onWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1StringView("wayland"));
}

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    initResources();
    setObjectName(identity::mainWindowLabel);
    setWindowTitle(identity::productName);
    setWindowIcon(appIcon());
    setMinimumSize(minimumInnerSize);
    setMaximumWidth(maximumInnerWidth);
    resize(initialSize);
    centreOnScreen();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    const Qt::Edges edges[] = { Qt::LeftEdge, Qt::RightEdge, Qt::TopEdge, Qt::BottomEdge, Qt::TopEdge | Qt::LeftEdge,
        Qt::TopEdge | Qt::RightEdge, Qt::BottomEdge | Qt::LeftEdge, Qt::BottomEdge | Qt::RightEdge };
    for (std::size_t i = 0; i < m_grips.size(); ++i)
        m_grips[i] = new ResizeGrip(edges[i], this);
    placeGrips();
}

MainWindow::~MainWindow()
{
    stopDrag();
}

void MainWindow::setContent(QWidget* content)
{
    if (m_content == content)
        return;
    delete m_content.data();
    m_content = content;
    if (content)
        layout()->addWidget(content);
    placeGrips();
}

void MainWindow::placeGrips()
{
    // A native frame brings its own edges; a maximised or full-screen window has none to drag.
    const bool shown = !isDecorated() && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
    for (ResizeGrip* grip : m_grips) {
        grip->setGeometry(grip->placeIn(size()));
        grip->setVisible(shown);
    }
    // Corners last, so that they lie above the edges they overlap; all above the content.
    for (ResizeGrip* grip : m_grips)
        grip->raise();
}

void MainWindow::setDecorated(bool decorated)
{
    if (isDecorated() == decorated)
        return;
    // Changing the flags of a window hides it; bring it back as it was.
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::FramelessWindowHint, !decorated);
    placeGrips();
    if (wasVisible)
        show();
}

bool MainWindow::isDecorated() const
{
    return !windowFlags().testFlag(Qt::FramelessWindowHint);
}

void MainWindow::centreOnScreen()
{
    const QScreen* s = isVisible() ? screen() : QGuiApplication::primaryScreen();
    if (!s)
        return;
    QRect frame = frameGeometry();
    frame.moveCenter(s->availableGeometry().center());
    move(frame.topLeft());
}

void MainWindow::showAndFocus()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raiseAndActivate();
    if (!onWayland())
        return;
    // A Wayland compositor decides alone whether a request for the focus (xdg-activation) is granted;
    // one that refuses it should at least draw attention to the window, which then stays marked
    // until the user comes to it.
    QTimer::singleShot(activationGrace, this, [this] {
        if (isVisible() && !isActiveWindow())
            QApplication::alert(this);
    });
}

void MainWindow::raiseAndActivate()
{
    raise();
    refreshUserTime();
    activateWindow();
}

void MainWindow::unminimize()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
}

bool MainWindow::isVisibleAndFocused() const
{
    return isVisible() && !isMinimized() && isActiveWindow();
}

bool MainWindow::startDrag()
{
    QWindow* handle = windowHandle();
    if (!handle || !isVisible() || !QGuiApplication::mouseButtons().testFlag(Qt::LeftButton))
        return false;
    // On X11 the window manager's move (_NET_WM_MOVERESIZE) needs the pointer grab that the button
    // press gave this program, and Qt cannot hand over an XInput 2 grab: the window would not follow.
    // The press's grab keeps the pointer events coming here, so the window follows them itself.
    if (QGuiApplication::platformName() != QLatin1StringView("xcb"))
        return handle->startSystemMove();
    if (!m_dragging)
        qApp->installEventFilter(this);
    m_dragging = true;
    m_dragOffset = QCursor::pos() - pos();
    return true;
}

void MainWindow::stopDrag()
{
    if (!m_dragging)
        return;
    m_dragging = false;
    qApp->removeEventFilter(this);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Every pointer event of the window passes its QWindow once, whichever widget it is for.
    if (m_dragging && watched == windowHandle()) {
        if (event->type() == QEvent::MouseMove) {
            const auto* e = static_cast<QMouseEvent*>(event);
            if (e->buttons().testFlag(Qt::LeftButton))
                move(e->globalPosition().toPoint() - m_dragOffset);
            else
                stopDrag();
        } else if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::Hide) {
            stopDrag();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::setTrayShown(std::function<bool()> trayShown)
{
    m_trayShown = std::move(trayShown);
    trayShownChanged();
}

void MainWindow::trayShownChanged()
{
    applyTaskbarHint(isVisible());
}

bool MainWindow::isTrayShown() const
{
    return m_trayShown ? m_trayShown() : QSystemTrayIcon::isSystemTrayAvailable();
}

void MainWindow::setTaskbarVisible(bool visible)
{
    m_taskbarVisible = visible;
    applyTaskbarHint(isVisible());
}

void MainWindow::applyTaskbarHint(bool windowMapped)
{
    setSkipTaskbar(internalWinId(), !isTaskbarVisible(), windowMapped);
}

void MainWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        placeGrips();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeGrips();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    event->ignore();
    // Without a tray host a hidden window could not be brought back: keep it on the taskbar instead.
    if (isTrayShown())
        hide();
    else
        showMinimized();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A spontaneous show (after minimising) is of a window that stayed managed.
    if (event->spontaneous())
        return;
    // Sent before the native window is mapped; a window manager drops _NET_WM_STATE of a withdrawn
    // window, so the hint is written again for every show.
    applyTaskbarHint(false);
    // A window manager still busy with an earlier withdrawal of this window may drop that too; a
    // request sent after the map reaches it after the window is managed again.
    if (!isTaskbarVisible()) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (isVisible() && !isTaskbarVisible())
                    applyTaskbarHint(true);
            },
            Qt::QueuedConnection);
    }
}

} // namespace dorvik
