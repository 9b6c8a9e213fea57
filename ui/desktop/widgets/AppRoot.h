#pragma once

#include "ui/common/HostApi.h"
#include "ui/desktop/widgets/AppScreen.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QStackedWidget;

namespace dorvik {

class Bridge;
class DragStrip;
class LoadingScreen;
class PreferenceStore;
class ToastHost;
class Toasts;
class WindowButtons;

// The root widget of the main window: the header (the drag strip with the window buttons at its
// right end) over exactly one screen chosen by the session status, with the toasts on top. A screen
// is made by its factory when its status begins and destroyed when it ends, so everything a screen
// owns lives exactly as long as that status. Without a factory for a status, the loading screen shows.
class AppRoot final : public QWidget {
    Q_OBJECT
public:
    enum class SessionStatus { Loading, LoggedOut, LoggedIn };
    using ScreenFactory = std::function<AppScreen()>;

    AppRoot(Bridge& bridge, PreferenceStore& preferences, Toasts& toasts, QWidget* parent = nullptr);
    ~AppRoot() override;

    [[nodiscard]] SessionStatus status() const { return m_status; }
    void setStatus(SessionStatus status);

    // Installing a factory for the current status replaces the screen at once.
    void setSignedOutScreen(ScreenFactory factory);
    void setSignedInScreen(ScreenFactory factory);

    [[nodiscard]] HostApi& host() { return m_host; }
    [[nodiscard]] PreferenceStore& preferences() const { return m_preferences; }
    [[nodiscard]] Toasts& toasts() const { return m_toasts; }

    // The screen shown now (the loading screen included).
    [[nodiscard]] QWidget* currentScreen() const;
    [[nodiscard]] DragStrip* header() const { return m_header; }
    [[nodiscard]] WindowButtons* windowButtons() const { return m_windowButtons; }
    [[nodiscard]] ToastHost* toastHost() const { return m_toastHost; }

Q_SIGNALS:
    void screenChanged();

private:
    void rebuild();
    void dropScreen();
    [[nodiscard]] const ScreenFactory& factoryFor(SessionStatus status) const;

    HostApi m_host;
    PreferenceStore& m_preferences;
    Toasts& m_toasts;
    SessionStatus m_status = SessionStatus::Loading;
    ScreenFactory m_signedOut;
    ScreenFactory m_signedIn;

    DragStrip* m_header;
    QHBoxLayout* m_headerLayout;
    WindowButtons* m_windowButtons;
    QStackedWidget* m_screens;
    LoadingScreen* m_loading;
    ToastHost* m_toastHost;
    QPointer<QWidget> m_screen;
    QPointer<QWidget> m_headerTools;
};

} // namespace dorvik
