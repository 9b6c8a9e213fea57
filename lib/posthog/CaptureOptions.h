#pragma once

#include <QString>
#include <QUrl>

#include <chrono>

namespace posthog {

// What a capture client is set up with. Every period is here so that tests can shorten them.
struct CaptureOptions {
    QString apiKey; // the project key; empty: the client sends nothing at all
    QUrl host; // the ingestion host (never the web application's host)
    QString statePath; // file keeping the anonymous id between runs; empty: kept in memory only
    QString libraryName = QStringLiteral("posthog-qt");
    QString libraryVersion = QStringLiteral("1.0.0");

    int maxQueuedEvents = 1000; // beyond this the oldest waiting event is dropped
    int maxBatchEvents = 50;
    int maxRetries = 3; // after the first attempt, for network failures, time-outs and 5xx
    std::chrono::milliseconds sendDelay { 1'000 }; // events close together go in one batch
    std::chrono::milliseconds firstRetryDelay { 1'000 }; // doubled for every further retry
    std::chrono::milliseconds maxRetryDelay { 60'000 };
    std::chrono::milliseconds requestTimeout { 15'000 }; // without progress
};

} // namespace posthog
