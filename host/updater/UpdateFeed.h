#pragma once

#include "host/updater/SemanticVersion.h"

#include <QByteArray>
#include <QJsonObject>
#include <QLatin1StringView>
#include <QString>

#include <optional>
#include <variant>

namespace dorvik {

// The feed's name for the package of this system.
#if defined(Q_OS_WIN)
inline constexpr QLatin1StringView updateTarget { "windows-x86_64" };
#else
inline constexpr QLatin1StringView updateTarget { "linux-x86_64" };
#endif

// A feed larger than this is not read.
inline constexpr qsizetype maxFeedBytes = 1024 * 1024;

// A release the feed offers that is newer than the running version.
struct OfferedUpdate {
    QString version; // without a leading "v"
    std::optional<QString> date; // the feed's `pub_date`, as written
    std::optional<QString> body; // the feed's `notes`
    QString url; // of the package for this system
    QString signature; // the package's minisign signature file: its text, or its base64
    QJsonObject rawJson; // the whole feed
};

// Nothing newer is offered.
struct NoUpdate { };

// Why the feed could not be used: the text the check is rejected with.
struct FeedError {
    QString text;
};

using FeedReading = std::variant<NoUpdate, OfferedUpdate, FeedError>;

// Reads the feed `body` (JSON: `version`, optional `notes` and `pub_date`, and `platforms` with an
// entry holding `url` and `signature` per target) against the running version `current`. A feed
// that offers nothing newer is answered with NoUpdate before its other members are looked at.
[[nodiscard]] FeedReading readUpdateFeed(
    const QByteArray& body, const SemanticVersion& current, QLatin1StringView target = updateTarget);

// Whether `text` is an RFC 3339 timestamp ("2026-12-17T04:05:06Z", "…06.5+01:00").
[[nodiscard]] bool isRfc3339Timestamp(const QString& text);

// The rejection of a feed that cannot be fetched or read.
[[nodiscard]] QString invalidFeedText();

// The text of the signature file that a feed's `signature` gives: the file's own text (it starts
// with "untrusted comment:"), or the base64 of it, on one line or broken into several. Nothing when
// it is neither, or longer than a signature file can be.
[[nodiscard]] std::optional<QByteArray> signatureFileText(const QString& signature);

// What a release's signature must say in its trusted comment: the package's name and the offered
// version, one space between ("dorvik 0.2.0").
[[nodiscard]] QString releaseComment(const QString& packageName, const QString& version);

} // namespace dorvik
