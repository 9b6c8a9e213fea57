#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace dorvik {

// One GET over https with limits: at most `maxBytes` of body, and failure after `stallLimit`
// without a byte received. Redirects may not leave https; a request that trusts the extra
// authorities (loopback hosts only) may not leave its origin at all. Reports exactly once through
// `done` and deletes itself afterwards; destroying it (or its parent) first cancels the request
// and reports nothing.
class BoundedFetch final : public QObject {
    Q_OBJECT
public:
    struct Limits {
        qint64 maxBytes = 0;
        std::chrono::milliseconds stallLimit { 60'000 };
    };
    struct Callbacks {
        // The answer's headers came: its announced length, if any. Optional.
        std::function<void(std::optional<qint64> contentLength)> started;
        // Bytes of the body came. Optional.
        std::function<void(qint64 chunkLength)> chunk;
        // The whole body, or the failure's text (HTTP status, network error, limit).
        std::function<void(QByteArray body, std::optional<QString> error)> done;
    };

    // `extraCas` are added to the trusted authorities when `url` names a loopback host.
    static BoundedFetch* start(QNetworkAccessManager& network, const QUrl& url, const QByteArray& accept,
        const QList<QSslCertificate>& extraCas, Limits limits, Callbacks callbacks, QObject* parent);

    ~BoundedFetch() override;

private:
    BoundedFetch(Limits limits, Callbacks callbacks, QObject* parent);

    void onReadyRead();
    void onFinished();
    void fail(const QString& text);
    void announceStart();
    // Adds a piece of the body; false (and the request failed) when it would pass the limit.
    bool take(const QByteArray& chunk);
    [[nodiscard]] bool isSuccessStatus() const;
    [[nodiscard]] QString durationText() const;

    Limits m_limits;
    Callbacks m_callbacks;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_body;
    QTimer m_stall;
    std::optional<QString> m_failure;
    bool m_started = false;
    bool m_done = false;
};

} // namespace dorvik
