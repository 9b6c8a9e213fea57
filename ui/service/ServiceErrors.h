#pragma once

#include <QHash>
#include <QString>

#include <exception>

namespace dorvik {

// An error object: every failure of ours that carries a message for the user.
class ErrorObject : public std::exception {
public:
    explicit ErrorObject(QString message)
        : m_message(std::move(message))
        , m_utf8(m_message.toUtf8())
    {
    }

    [[nodiscard]] const QString& message() const { return m_message; }
    [[nodiscard]] const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A call that reached the service and got a status other than 200 or 204.
class ApiException final : public ErrorObject {
public:
    ApiException(int status, QString response, QHash<QString, QString> headers)
        : ErrorObject(QStringLiteral("An unexpected server error occurred."))
        , m_status(status)
        , m_response(std::move(response))
        , m_headers(std::move(headers))
    {
    }

    [[nodiscard]] int status() const { return m_status; }
    // The answer body exactly as received.
    [[nodiscard]] const QString& response() const { return m_response; }
    // Header names in lower case.
    [[nodiscard]] const QHash<QString, QString>& headers() const { return m_headers; }

private:
    int m_status;
    QString m_response;
    QHash<QString, QString> m_headers;
};

// No HTTP answer at all: name resolution, connection, TLS, transport failure or a stalled transfer.
class NetworkError final : public ErrorObject {
public:
    using ErrorObject::ErrorObject;
};

// A 200 answer whose body is not JSON.
class JsonError final : public ErrorObject {
public:
    using ErrorObject::ErrorObject;
};

// The client's own refusals ("The parameter 'userId' cannot be null.", "Sign-in failed: …").
class ClientError final : public ErrorObject {
public:
    using ErrorObject::ErrorObject;
};

// The text an error toast shows for a failed call: the service's own error message or details for an
// ApiException that carries them, the message of any other error object, else `fallback` (a host
// rejection text or anything else that is not an error object).
[[nodiscard]] QString errorText(const std::exception_ptr& error, const QString& fallback);

[[nodiscard]] bool isNetworkError(const std::exception_ptr& error);

// The detail a log line gives for a failure: its error text, the host's text for a rejected host
// command, else "unknown error".
[[nodiscard]] QString failureDetail(const std::exception_ptr& error);

} // namespace dorvik
