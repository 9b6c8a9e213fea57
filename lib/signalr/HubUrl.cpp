/*
 * Builds the negotiate and transport addresses from a hub address, and keeps query strings out of
 * text meant for logs. Query items are added in fully encoded form, so an existing query is never
 * encoded a second time. scrubbed replaces each spelling of the address that Qt might print, then
 * blanks any query that is left.
 */
#include "lib/signalr/HubUrl.h"

namespace signalr::url {

QUrl withQueryItem(const QUrl& url, const QString& key, const QString& value)
{
    QString query = url.query(QUrl::FullyEncoded);
    if (!query.isEmpty())
        query += QLatin1Char('&');
    query += QString::fromLatin1(QUrl::toPercentEncoding(key)) + QLatin1Char('=')
        + QString::fromLatin1(QUrl::toPercentEncoding(value));
    QUrl out = url;
    // The string is already fully percent-encoded, and StrictMode makes Qt take it as is.
    out.setQuery(query, QUrl::StrictMode);
    return out;
}

bool hasQueryItem(const QUrl& url, const QString& key)
{
    const QString encodedKey = QString::fromLatin1(QUrl::toPercentEncoding(key));
    const QStringList pairs = url.query(QUrl::FullyEncoded).split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString& pair : pairs) {
        // Compares the encoded key before any '=', so a bare key also matches:
        // "a=1&negotiateVersion" returns true.
        if (pair.section(QLatin1Char('='), 0, 0) == encodedKey)
            return true;
    }
    return false;
}

QUrl negotiateUrl(const QUrl& hub)
{
    QUrl out = hub;
    QString path = hub.path();
    // Example: path "/chat" becomes "/chat/negotiate", and "/chat/" gives the same result rather
    // than "/chat//negotiate".
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    out.setPath(path + QStringLiteral("negotiate"));
    if (!hasQueryItem(out, QStringLiteral("negotiateVersion")))
        out = withQueryItem(out, QStringLiteral("negotiateVersion"), QStringLiteral("1"));
    return out;
}

QUrl connectUrl(const QUrl& hub, const QString& connectionToken)
{
    return connectionToken.isEmpty() ? hub : withQueryItem(hub, QStringLiteral("id"), connectionToken);
}

QString redacted(const QUrl& url)
{
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}

QString scrubbed(QString text, const QUrl& url)
{
    const QString safe = redacted(url);
    // An error string may quote the URL encoded, decoded or in display form, so each of the three
    // is replaced; an empty spelling is skipped.
    for (const QString& spelling : { url.toString(QUrl::FullyEncoded), url.toString(), url.toDisplayString() }) {
        if (!spelling.isEmpty())
            text.replace(spelling, safe);
    }
    // Anything left that still carries the query (another spelling of it) goes as well.
    const QString query = url.query(QUrl::FullyEncoded);
    if (!query.isEmpty()) {
        text.replace(query, QStringLiteral("…"));
        text.replace(url.query(QUrl::FullyDecoded), QStringLiteral("…"));
    }
    return text;
}

} // namespace signalr::url
