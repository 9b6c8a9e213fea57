/*
 * Sends HTTP requests to a base URL and blocks until each one finishes by running a local event
 * loop. It packs the status, raw body, headers and the body parsed as a JSON object into an
 * Answer. get, post and del add a bearer header taken from a Session. signIn posts the demo
 * credentials and builds a Session from the result object. Two static helpers serve assertions:
 * encode percent-escapes query values, and keysInOrder reads member names from raw JSON text in
 * written order. A parsed QJsonObject cannot give that order because it keeps its keys sorted.
 */
#include "tests/devserver/ServiceCaller.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTest>
#include <QTimer>

namespace dorvik::test {

ServiceCaller::ServiceCaller(QString baseUrl)
    : m_baseUrl(std::move(baseUrl))
{
}

ServiceCaller::Answer ServiceCaller::call(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body,
    const Headers& headers, int timeoutMs)
{
    // StrictMode makes QUrl reject malformed input instead of repairing it, so the path and query
    // are used as the test wrote them.
    QNetworkRequest request(QUrl(m_baseUrl + pathAndQuery, QUrl::StrictMode));
    // The request is aborted after timeoutMs without data, 30 s by default. finished still fires
    // in that case, and the status stays 0.
    request.setTransferTimeout(timeoutMs);
    // The content type is set only when there is a body, so GET and DELETE calls without a body
    // carry no such header.
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json-patch+json"));
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    // sendCustomRequest takes any verb as raw bytes, which lets GET, POST and DELETE share this
    // one path.
    QNetworkReply* reply = m_network.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply can already be finished when it is returned. Its finished signal has then passed
    // before the connect, and exec would wait for nothing.
    if (!reply->isFinished())
        loop.exec();
    Answer answer;
    // With no HTTP answer (timeout or lost connection) the attribute is invalid and toInt yields
    // 0, which matches the Answer default.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    answer.headers = reply->rawHeaderPairs();
    // A body that is not a JSON object (empty, an array, or text) gives an empty envelope, so
    // result() returns an undefined value.
    answer.envelope = QJsonDocument::fromJson(answer.body).object();
    // The reply is freed on a later turn of the event loop, after its data has been copied into
    // the answer.
    reply->deleteLater();
    return answer;
}

ServiceCaller::Headers ServiceCaller::bearer(const Session& session)
{
    // The token is converted to UTF-8 bytes and prefixed with "Bearer ", for example "Bearer abc".
    return { { "Authorization", "Bearer " + session.accessToken.toUtf8() } };
}

ServiceCaller::Answer ServiceCaller::get(const QString& pathAndQuery, const Session& session)
{
    return call("GET", pathAndQuery, {}, bearer(session));
}

ServiceCaller::Answer ServiceCaller::post(const QString& pathAndQuery, const QJsonObject& body, const Session& session)
{
    return call("POST", pathAndQuery, QJsonDocument(body).toJson(QJsonDocument::Compact), bearer(session));
}

ServiceCaller::Answer ServiceCaller::post(const QString& pathAndQuery, const Session& session)
{
    return call("POST", pathAndQuery, {}, bearer(session));
}

ServiceCaller::Answer ServiceCaller::del(const QString& pathAndQuery, const Session& session)
{
    return call("DELETE", pathAndQuery, {}, bearer(session));
}

ServiceCaller::Session ServiceCaller::signIn(const QString& email)
{
    // The sign-in sends no tenant header; loginToDefaultTenant is true and loginToHost is false.
    const QJsonObject body { { QStringLiteral("emailAddress"), email },
        { QStringLiteral("password"), QStringLiteral("dorvik-demo") }, { QStringLiteral("rememberClient"), true },
        { QStringLiteral("singleSignIn"), false }, { QStringLiteral("loginToDefaultTenant"), true },
        { QStringLiteral("loginToHost"), false } };
    const Answer answer = call(
        "POST", QStringLiteral("/api/TokenAuth/Authenticate"), QJsonDocument(body).toJson(QJsonDocument::Compact));
    // The failure message includes the server's raw body, so the reason for a refused sign-in
    // shows in the test log.
    if (answer.status != 200)
        QTest::qFail(qPrintable(QStringLiteral("sign-in of %1 failed: %2").arg(email, QString::fromUtf8(answer.body))),
            __FILE__, __LINE__);
    const QJsonObject result = answer.result().toObject();
    Session session;
    session.accessToken = result.value(QLatin1String("accessToken")).toString();
    session.encryptedAccessToken = result.value(QLatin1String("encryptedAccessToken")).toString();
    session.refreshToken = result.value(QLatin1String("refreshToken")).toString();
    session.userId = result.value(QLatin1String("loggedIntoUserId")).toInteger();
    // The tenant id stays a QJsonValue, so a null tenant remains distinct from a number.
    session.tenantId = result.value(QLatin1String("loggedIntoTenantId"));
    return session;
}

QString ServiceCaller::encode(const QString& value)
{
    // The second argument lists the only punctuation left as is, so '+', ':' and '%' are escaped.
    // Example: "a+b:c" becomes "a%2Bb%3Ac".
    return QString::fromLatin1(QUrl::toPercentEncoding(value, "-_.!~*'()"));
}

QStringList ServiceCaller::keysInOrder(const QByteArray& objectJson)
{
    QStringList keys;
    int depth = 0;
    bool inString = false;
    bool expectKey = false;
    qsizetype stringStart = 0;
    for (qsizetype i = 0; i < objectJson.size(); ++i) {
        const char c = objectJson[i];
        // Inside a string, a backslash skips the next byte, so an escaped quote does not end the
        // string. A key is returned with its escapes undecoded.
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"') {
                inString = false;
                // A string counts as a key only at the outermost level and only right after '{' or
                // ','. expectKey is cleared here, so the value string after ':' is skipped.
                // Example: {"a":{"b":1},"c":"d"} gives ["a","c"].
                if (depth == 1 && expectKey) {
                    keys.append(QString::fromUtf8(objectJson.mid(stringStart, i - stringStart)));
                    expectKey = false;
                }
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            stringStart = i + 1;
            break;
        case '{':
        case '[':
            ++depth;
            if (depth == 1)
                expectKey = true;
            break;
        case '}':
        case ']':
            // Closing the outermost bracket ends the scan, so the text after the first object is
            // ignored. Callers use this to pass a slice that starts at an inner '{'.
            if (--depth == 0)
                return keys; // the end of the first object
            break;
        case ',':
            if (depth == 1)
                expectKey = true;
            break;
        default:
            break;
        }
    }
    return keys;
}

} // namespace dorvik::test
