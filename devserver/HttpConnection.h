#pragma once

#include "devserver/HttpRequest.h"
#include "devserver/HttpRequestParser.h"
#include "devserver/HttpResponse.h"

#include <QObject>
#include <QTimer>

#include <functional>

class QTcpSocket;

namespace dorvik::devserver {

class HttpResponder;

// One client socket speaking HTTP/1.1: parses requests one at a time (keep-alive, Content-Length
// or chunked bodies), hands each to the dispatcher and writes its answer. Malformed or oversize
// requests get an error answer and the connection is closed.
class HttpConnection final : public QObject {
    Q_OBJECT

public:
    using Dispatch = std::function<void(const HttpRequest&, const HttpResponder&)>;
    using Upgrade = std::function<void(QTcpSocket*)>;

    static constexpr qsizetype maxHeaderBytes = HttpRequestParser::maxHeaderBytes;
    static constexpr qsizetype maxBodyBytes = HttpRequestParser::maxBodyBytes;

    HttpConnection(QTcpSocket* socket, Dispatch dispatch, Upgrade upgrade, QObject* parent = nullptr);
    ~HttpConnection() override;

    [[nodiscard]] bool isCurrent(quint64 sequence) const;
    bool send(quint64 sequence, const HttpResponse& response);
    bool beginStream(quint64 sequence, int status, const QList<QPair<QByteArray, QByteArray>>& headers);
    bool writeStream(quint64 sequence, const QByteArray& bytes);
    void closeFor(quint64 sequence);
    bool upgrade(quint64 sequence);

private:
    void onReadyRead();
    void processBuffer();
    void failAndClose(int status, const QString& message, qint64 drainBytes = 0);
    void writeHead(int status, const QByteArray& contentType, qsizetype contentLength, bool close,
        const QList<QPair<QByteArray, QByteArray>>& headers);
    void finishTransaction();

    QTcpSocket* m_socket;
    Dispatch m_dispatch;
    Upgrade m_upgrade;
    QByteArray m_buffer;
    QTimer m_idle;
    quint64 m_sequence = 0;
    qint64 m_drainRemaining = 0;
    bool m_busy = false;
    bool m_streaming = false;
    bool m_closing = false;
    bool m_handedOver = false;
    bool m_keepAlive = true;
    bool m_transactionAtRequestStart = false;
    bool m_transactionHeld = false;
};

} // namespace dorvik::devserver
