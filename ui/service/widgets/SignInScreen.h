#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QSvgWidget;
class QToolButton;

namespace dorvik {

class ApiBaseUrl;
class ServiceClientCache;
class SessionStore;
class Spinner;
class Toasts;

// What the window shows while nobody is signed in: e-mail and password sign-in, the sign-up line and
// the Server settings button. Every time it is shown it starts empty.
class SignInScreen final : public QWidget {
    Q_OBJECT
public:
    struct Services {
        SessionStore& sessions;
        ApiBaseUrl& baseUrl;
        ServiceClientCache& clients;
        Toasts& toasts;
    };

    SignInScreen(Services services, QString signUpAddress, QWidget* parent = nullptr);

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
    QLabel* m_signUp;
    QToolButton* m_serverSettings;
    bool m_busy = false;
};

} // namespace dorvik
