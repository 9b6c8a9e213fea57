/*
 * Turns the body of an update feed into one of three answers: nothing newer, an offered update, or
 * an error text for the caller. readUpdateFeed checks size, JSON shape and version first, and
 * returns NoUpdate as soon as the offered version does not rank above the running one. The
 * timestamp, notes and platform entry are checked only for a newer version. signatureFileText and
 * releaseComment serve the later download check, which needs the signature file's text and the
 * trusted comment a release must carry.
 */
#include "host/updater/UpdateFeed.h"

#include "lib/minisign/Minisign.h"

#include <QDate>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTime>

namespace dorvik {
namespace {

// Outside text quoted in an error: one line, not too long.
QString quoted(const QString& text)
{
    // Truncates to 100 UTF-16 units and replaces control characters, newlines included, with '?',
    // so a quoted value cannot break an error across lines.
    QString shown = text.left(100);
    for (QChar& c : shown) {
        if (c.category() == QChar::Other_Control)
            c = u'?';
    }
    return u'"' + shown + (text.size() > 100 ? QStringLiteral("…\"") : QStringLiteral("\""));
}

QString pubDateError(const QJsonValue& value)
{
    const QString what = value.isString() ? quoted(value.toString()) + QStringLiteral(" is not an RFC 3339 timestamp")
                                          : QStringLiteral("expected an RFC 3339 timestamp as a string");
    return QStringLiteral("invalid value for `pub_date`: ") + what;
}

QString missingFieldText(const char* field)
{
    return QStringLiteral("the `%1` field was not set on the updater response").arg(QLatin1StringView(field));
}

// A member that must be a non-empty string.
std::optional<QString> nonEmptyString(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    // An empty string counts as missing, the same as a wrong type or an absent member.
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

} // namespace

QString invalidFeedText()
{
    return QStringLiteral("Could not fetch a valid release JSON from the remote");
}

bool isRfc3339Timestamp(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(\.\d+)?(?:[Zz]|([+-])(\d{2}):(\d{2}))$)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return false;
    const auto number = [&m](int group) { return m.capturedView(group).toInt(); };
    // The pattern only fixes the shape; QDate rejects impossible dates such as "2026-02-30" or
    // month 13.
    if (!QDate(number(1), number(2), number(3)).isValid())
        return false;
    // RFC 3339 allows a leap second (":60").
    if (number(4) > 23 || number(5) > 59 || number(6) > 60)
        return false;
    // Group 8 is the offset sign and is empty for "Z", so the offset hours and minutes are
    // range-checked only when an offset was written.
    if (m.capturedLength(8) > 0 && (number(9) > 23 || number(10) > 59))
        return false;
    return true;
}

std::optional<QByteArray> signatureFileText(const QString& signature)
{
    // The base64 of the longest file the signature reader takes, with a line break every few bytes.
    constexpr qsizetype longestText = static_cast<qsizetype>(minisign::maxFileText) * 2;
    // The limit is checked on the untrimmed input, so surrounding whitespace counts towards it.
    if (signature.size() > longestText)
        return std::nullopt;
    const QString text = signature.trimmed();
    if (text.startsWith(QLatin1StringView("untrusted comment:")))
        return text.toUtf8();
    QByteArray base64;
    base64.reserve(text.size());
    for (const QChar c : text) {
        // Whitespace is dropped so that base64 broken into lines decodes as one block. A non-ASCII
        // character cannot be base64 and ends the reading.
        if (c == u'\n' || c == u'\r' || c == u' ' || c == u'\t')
            continue;
        if (c.unicode() > 0x7f)
            return std::nullopt;
        base64 += static_cast<char>(c.unicode());
    }
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    // The decoded bytes must themselves start like a signature file, so arbitrary valid base64 is
    // refused.
    if (!decoded || !decoded.decoded.startsWith("untrusted comment:"))
        return std::nullopt;
    return decoded.decoded;
}

QString releaseComment(const QString& packageName, const QString& version)
{
    return packageName + u' ' + version;
}

FeedReading readUpdateFeed(const QByteArray& body, const SemanticVersion& current, QLatin1StringView target)
{
    // The size check comes before parsing, so an oversized body is never handed to the JSON
    // parser.
    if (body.size() > maxFeedBytes)
        return FeedError { invalidFeedText() };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return FeedError { invalidFeedText() };
    const QJsonObject feed = document.object();

    const QJsonValue versionValue = feed.value(QStringLiteral("version"));
    const std::optional<SemanticVersion> version
        = versionValue.isString() ? SemanticVersion::parse(versionValue.toString()) : std::nullopt;
    if (!version)
        return FeedError { invalidFeedText() };
    // Example: with current 1.2.3, a feed version of "1.2.3+build" or "1.2.3-rc.1" gives NoUpdate,
    // since build metadata is ignored and a pre-release ranks below its release.
    if (compareVersions(*version, current) <= 0)
        return NoUpdate {};

    OfferedUpdate update;
    update.version = version->toString();
    update.rawJson = feed;

    const QJsonValue pubDate = feed.value(QStringLiteral("pub_date"));
    // An absent or null pub_date is allowed and leaves date empty; any other value must be an RFC
    // 3339 string.
    if (!pubDate.isUndefined() && !pubDate.isNull()) {
        if (!pubDate.isString() || !isRfc3339Timestamp(pubDate.toString()))
            return FeedError { pubDateError(pubDate) };
        update.date = pubDate.toString();
    }
    const QJsonValue notes = feed.value(QStringLiteral("notes"));
    if (notes.isString())
        update.body = notes.toString();

    // A missing or non-object platforms member becomes an empty object, so it ends in the same
    // platform-not-found error.
    const QJsonObject platforms = feed.value(QStringLiteral("platforms")).toObject();
    const QJsonValue entryValue = platforms.value(target);
    if (!entryValue.isObject()) {
        return FeedError {
            QStringLiteral("the platform `%1` was not found in the response `platforms` object").arg(target)
        };
    }
    const QJsonObject entry = entryValue.toObject();
    const std::optional<QString> url = nonEmptyString(entry, QStringLiteral("url"));
    if (!url)
        return FeedError { missingFieldText("url") };
    const std::optional<QString> signature = nonEmptyString(entry, QStringLiteral("signature"));
    if (!signature)
        return FeedError { missingFieldText("signature") };
    update.url = *url;
    update.signature = *signature;
    return update;
}

} // namespace dorvik
