#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace signalr {

// Why a start failed; the message is safe to log (it never holds a URL's query).
class HubError final : public std::exception {
public:
    explicit HubError(QString message)
        : m_message(std::move(message))
        , m_utf8(m_message.toUtf8())
    {
    }

    [[nodiscard]] QString message() const { return m_message; }
    [[nodiscard]] const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

} // namespace signalr
