#pragma once

#include <QString>
#include <QUrl>

namespace signalr::url {

// `url` with `key=value` added to its query; the caller's query is kept byte for byte.
[[nodiscard]] QUrl withQueryItem(const QUrl& url, const QString& key, const QString& value);
[[nodiscard]] bool hasQueryItem(const QUrl& url, const QString& key);
// {path}/negotiate?{query}&negotiateVersion=1 (the version only when the query lacks it).
[[nodiscard]] QUrl negotiateUrl(const QUrl& hub);
// The transport address: the hub address with id=<token>, or without id when the token is empty.
[[nodiscard]] QUrl connectUrl(const QUrl& hub, const QString& connectionToken);
// The address without query, fragment or user info: the only form that may reach a log or a message.
[[nodiscard]] QString redacted(const QUrl& url);
// `text` with every spelling of `url` replaced by its redacted form (Qt's error strings quote URLs).
[[nodiscard]] QString scrubbed(QString text, const QUrl& url);

} // namespace signalr::url
