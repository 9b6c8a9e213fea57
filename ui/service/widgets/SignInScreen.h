#pragma once

#include "ui/service/GoogleClientSettings.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QSvgWidget;
class QToolButton;

namespace dorvik {

class ApiBaseUrl;
class HostApi;
class ServiceClientCache;
class SessionStore;
class Spinner;
class Toasts;

// What the window shows while nobody is signed in: e-mail and password sign-in, Google sign-in in the
// system browser when a Google client is configured, the sign-up line and the Server settings button.
// Every time it is shown it starts empty.
class SignInScreen final : public QWidget {
    Q_OBJECT
public:
    struct Services {
        SessionStore& sessions;
        ApiBaseUrl& baseUrl;
        ServiceClientCache& clients;
        Toasts& toasts;
        HostApi& host;
    };

    // "Continue with Google" is offered only when `google` has both its values.
    SignInScreen(Services services, QString signUpAddress, GoogleClientSettings google = {}, QWidget* parent = nullptr);

    [[nodiscard]] bool isBusy() const { return m_busy; }

    // Opens the Server settings dialog (also reachable with the faint button at the bottom right).
    void openServerSettings();

Q_SIGNALS:
    void busyChanged(bool busy);

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void submit();
    void continueWithGoogle();
    // Ends the sign-in run `run`; an older run's end changes nothing.
    void finishRun(quint64 run);
    void setBusy(bool busy);
    void updateControls();
    void applyTheme();
    [[nodiscard]] bool emailLooksValid() const;

    Services m_services;
    QSvgWidget* m_logo;
    QLineEdit* m_email;
    QLabel* m_emailHint;
    QLineEdit* m_password;
    QPushButton* m_signIn;
    Spinner* m_spinner;
    GoogleClientSettings m_google;
    QWidget* m_divider = nullptr; // only when Google sign-in is offered
    QPushButton* m_googleButton = nullptr;
    QLabel* m_signUp;
    QToolButton* m_serverSettings;
    bool m_busy = false;
    quint64 m_run = 0; // advances with every sign-in started here
    bool m_refocusGoogle = false;
};

} // namespace dorvik
