#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QString>

namespace dorvik::test {

// Waits for answers of the stand-in service over real HTTP (the event loop runs meanwhile).
class ServiceCaller final {
public:
    struct Answer {
        int status = 0; // 0: no HTTP answer
        QByteArray body;
        QJsonObject envelope; // the body, when it is a JSON object
        QList<QPair<QByteArray, QByteArray>> headers;

        [[nodiscard]] QJsonValue result() const { return envelope.value(QLatin1String("result")); }
        [[nodiscard]] QString errorMessage() const
        {
            return envelope.value(QLatin1String("error")).toObject().value(QLatin1String("message")).toString();
        }
    };
    struct Session {
        QString accessToken;
        QString encryptedAccessToken;
        QString refreshToken;
        qint64 userId = 0;
        QJsonValue tenantId;
    };
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    explicit ServiceCaller(QString baseUrl);

    Answer call(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body = {},
        const Headers& headers = {}, int timeoutMs = 30'000);
    Answer get(const QString& pathAndQuery, const Session& session);
    Answer post(const QString& pathAndQuery, const QJsonObject& body, const Session& session);
    Answer post(const QString& pathAndQuery, const Session& session);
    Answer del(const QString& pathAndQuery, const Session& session);

    // Signs in with the demo password; fails the current test when that does not work.
    Session signIn(const QString& email);

    [[nodiscard]] static Headers bearer(const Session& session);
    // Percent-encodes a query value the way the client does ('+' and ':' escaped).
    [[nodiscard]] static QString encode(const QString& value);
    // The member names of the first JSON object in the text, outermost level, in the order written.
    [[nodiscard]] static QStringList keysInOrder(const QByteArray& objectJson);

private:
    QString m_baseUrl;
    QNetworkAccessManager m_network;
};

} // namespace dorvik::test
