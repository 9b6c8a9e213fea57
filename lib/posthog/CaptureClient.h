#pragma once

#include "lib/posthog/CaptureOptions.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <deque>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace posthog {

// One frame of an exception's stack, as far as the caller knows it.
struct ExceptionFrame {
    QString function;
    QString filename;
    int line = 0;
};

struct ExceptionReport {
    QString type;
    QString value;
    bool handled = false;
    QList<ExceptionFrame> frames; // outermost first
};

// A small client of the PostHog capture API. Events are queued (bounded, the oldest dropped first)
// and sent in batches in the background, one request at a time, with a few retries and back-off.
// Nothing here ever blocks, except flush(), which waits at most as long as it is told.
//
// Identity follows the PostHog SDKs: an anonymous id (a random UUID, kept in `statePath`) is the
// distinct id until identify(); reset() forgets the identified person and the super-properties and
// starts a new anonymous id. The identified id lasts for the run only.
class CaptureClient final : public QObject {
    Q_OBJECT
public:
    explicit CaptureClient(CaptureOptions options, QObject* parent = nullptr);
    ~CaptureClient() override;

    // A key and an acceptable ingestion host: otherwise every call does nothing and no request is made.
    [[nodiscard]] bool isEnabled() const { return m_enabled; }
    // https anywhere; plain http only to a loopback address, so that the key never crosses a network in clear.
    [[nodiscard]] static bool isAcceptableHost(const QUrl& host);
    [[nodiscard]] static bool isLoopback(const QUrl& url);

    // Merged into the properties of every later event.
    void registerProperties(const QJsonObject& properties);
    void capture(const QString& event, const QJsonObject& properties = {});
    // Ids such as "anonymous", "null", "0" or blank ones are refused. The same id again sends only
    // person properties that changed; another id while identified starts from a reset.
    void identify(const QString& distinctId, const QJsonObject& personProperties = {});
    void reset();
    void captureException(const ExceptionReport& report);

    // Sends everything waiting and waits for the answers, at most `limit`; what is still unsent then
    // is dropped. For quitting. Returns whether everything went out.
    bool flush(std::chrono::milliseconds limit);

    [[nodiscard]] const QString& anonymousId() const { return m_anonymousId; }
    // The identified id, or the anonymous id.
    [[nodiscard]] QString distinctId() const { return m_distinctId.isEmpty() ? m_anonymousId : m_distinctId; }
    // Waiting plus in flight.
    [[nodiscard]] qsizetype pendingEvents() const { return static_cast<qsizetype>(m_queue.size()) + m_batch.size(); }
    // Dropped because the queue was full, refused by the host or given up after the retries.
    [[nodiscard]] qint64 droppedEvents() const { return m_dropped; }

Q_SIGNALS:
    void batchDelivered(int events);
    void batchDropped(int events);
    // A request ended, however it ended.
    void requestEnded();

private:
    void enqueue(QJsonObject event);
    void schedule();
    void sendBatch();
    void onFinished(QNetworkReply* reply);
    void dropBatch();
    void abortRequest();
    void loadAnonymousId();
    void newAnonymousId();
    void saveState() const;
    [[nodiscard]] std::chrono::milliseconds retryDelay() const;

    CaptureOptions m_options;
    bool m_enabled = false;
    QString m_anonymousId;
    QString m_distinctId;
    QJsonObject m_personProperties; // last sent for the identified person
    QJsonObject m_superProperties;

    std::deque<QJsonObject> m_queue;
    QJsonArray m_batch; // in flight, or waiting for its retry
    int m_attempts = 0; // failed attempts of m_batch
    int m_failedInARow = 0; // batches given up on since the last success, for the pause before the next
    qint64 m_dropped = 0;
    bool m_flushing = false;
    QTimer m_timer;
    std::unique_ptr<QNetworkAccessManager> m_network; // made at the first request
    QPointer<QNetworkReply> m_reply;
};

} // namespace posthog
