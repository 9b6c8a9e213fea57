#pragma once

#include <QString>

#include <QCoroTask>

#include <optional>

namespace dorvik {

class HostApi;

// Named text secrets of the user interface layer, kept by the host's secret store. Failures throw
// HostRejection with the host's text.
class SecretStore {
public:
    explicit SecretStore(HostApi& host)
        : m_host(host)
    {
    }

    QCoro::Task<std::optional<QString>> get(QString key);
    QCoro::Task<> set(QString key, QString value);
    QCoro::Task<> remove(QString key);

private:
    HostApi& m_host;
};

} // namespace dorvik
