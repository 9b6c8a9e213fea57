#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace dorvik {

class ApiBaseUrl;
class ServiceClientCache;
class Toasts;

// Points the client at another service address. Save stores the typed address (trimmed, without
// trailing slashes; empty means the built-in default), Reset removes the stored one; both make the
// next request go to the new address. Cancel, Escape or the close control change nothing.
class ServerSettingsDialog final : public QDialog {
    Q_OBJECT
public:
    ServerSettingsDialog(ApiBaseUrl& baseUrl, ServiceClientCache& clients, Toasts& toasts, QWidget* parent = nullptr);

    [[nodiscard]] QLineEdit* urlField() const { return m_url; }
    [[nodiscard]] QPushButton* resetButton() const { return m_reset; }

private:
    void save();
    void resetToDefault();

    ApiBaseUrl& m_baseUrl;
    ServiceClientCache& m_clients;
    Toasts& m_toasts;
    QLineEdit* m_url;
    QPushButton* m_reset = nullptr;
};

} // namespace dorvik
