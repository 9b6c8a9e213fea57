/*
 * Builds a modal dialog with one address field, filled from the current setting, and a Save row
 * that gets a Reset button only when an address is stored. Save and Reset each change the stored
 * address, clear the client cache and show a success toast, in that order, before closing with
 * accept.
 */
#include "ui/service/widgets/ServerSettingsDialog.h"

#include "ui/common/Toasts.h"
#include "ui/common/widgets/DialogFrame.h"
#include "ui/service/ApiBaseUrl.h"
#include "ui/service/ServiceClientCache.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace dorvik {

ServerSettingsDialog::ServerSettingsDialog(
    ApiBaseUrl& baseUrl, ServiceClientCache& clients, Toasts& toasts, QWidget* parent)
    : QDialog(parent)
    , m_baseUrl(baseUrl)
    , m_clients(clients)
    , m_toasts(toasts)
{
    setObjectName(QStringLiteral("serverSettingsDialog"));
    frameDialog(this, tr("Server settings"));
    setMinimumWidth(320);

    QVBoxLayout* layout = dialogBody(this, tr("The Dorvik API this app talks to."));
    layout->addSpacing(4);

    auto* label = new QLabel(tr("API URL"), this);
    m_url = new QLineEdit(m_baseUrl.read(), this);
    m_url->setObjectName(QStringLiteral("apiUrl"));
    m_url->setPlaceholderText(QStringLiteral("https://localhost:44301"));
    m_url->setAccessibleName(tr("API URL"));
    label->setBuddy(m_url);
    layout->addWidget(label);
    layout->addWidget(m_url);
    layout->addSpacing(8);

    if (m_baseUrl.hasStored()) {
        m_reset = new QPushButton(tr("Reset to default"), this);
        m_reset->setObjectName(QStringLiteral("resetToDefault"));
        // Not auto-default, so Enter in the field does not trigger Reset.
        m_reset->setAutoDefault(false);
        connect(m_reset, &QPushButton::clicked, this, &ServerSettingsDialog::resetToDefault);
    }
    // m_reset is still null when nothing is stored, and is passed that way.
    connect(cancelSaveRow(this, layout, m_reset).save, &QPushButton::clicked, this, &ServerSettingsDialog::save);

    m_url->setFocus();
    // The text is selected so typing replaces the current address at once.
    m_url->selectAll();
}

void ServerSettingsDialog::save()
{
    m_baseUrl.store(m_url->text());
    // The cache is cleared after the store, so clients built afterwards use the new address.
    m_clients.clear();
    m_toasts.show({ ToastKind::Success, tr("Server updated — sign in again if data looks stale") });
    accept();
}

void ServerSettingsDialog::resetToDefault()
{
    // Storing nothing removes the stored address, so reading it gives the built-in default.
    m_baseUrl.store(std::nullopt);
    m_clients.clear();
    m_toasts.show({ ToastKind::Success, tr("Server reset to default") });
    accept();
}

} // namespace dorvik
