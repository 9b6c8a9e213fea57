/*
 * Turns a captured exception into text or a yes/no answer by rethrowing it and letting the catch
 * clauses pick its type. errorText prefers the service's own message inside an ApiException body,
 * failureDetail puts a host rejection's text ahead of that, and isNetworkError picks out transport
 * failures.
 */
#include "ui/service/ServiceErrors.h"

#include "lib/bridge/Bridge.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace dorvik {

QString errorText(const std::exception_ptr& error, const QString& fallback)
{
    if (!error)
        return fallback;
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& e) {
        const QJsonDocument doc = QJsonDocument::fromJson(e.response().toUtf8());
        if (doc.isObject()) {
            const QJsonValue err = doc.object().value(QLatin1StringView("error"));
            if (err.isObject()) {
                const QJsonValue message = err.toObject().value(QLatin1StringView("message"));
                // A body such as {"error":{"message":"","details":"Bad id"}} gives "Bad id"; a
                // body that is not a JSON object gives the exception's own message.
                if (message.isString() && !message.toString().isEmpty())
                    return message.toString();
                const QJsonValue details = err.toObject().value(QLatin1StringView("details"));
                if (details.isString() && !details.toString().isEmpty())
                    return details.toString();
            }
        }
        return e.message();
    } catch (const ErrorObject& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return fallback;
    }
}

QString failureDetail(const std::exception_ptr& error)
{
    try {
        // A null error skips the rethrow and reaches errorText, which gives back "unknown error".
        if (error)
            std::rethrow_exception(error);
    } catch (const HostRejection& rejection) {
        return rejection.text;
    } catch (...) {
    }
    return errorText(error, QStringLiteral("unknown error"));
}

bool isNetworkError(const std::exception_ptr& error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const NetworkError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace dorvik
