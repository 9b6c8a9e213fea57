#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace dorvik {

// A version number after Semantic Versioning 2.0: MAJOR.MINOR.PATCH, an optional pre-release
// ("-beta.2") and optional build metadata ("+20260101"). Build metadata is kept for display and
// plays no part in the order.
struct SemanticVersion {
    quint64 major = 0;
    quint64 minor = 0;
    quint64 patch = 0;
    QStringList preRelease;
    QString build;

    // Strict reading of `text`; a leading "v" ("v1.2.3") is accepted. Nothing for anything else.
    [[nodiscard]] static std::optional<SemanticVersion> parse(QStringView text);

    // The canonical text, without a leading "v".
    [[nodiscard]] QString toString() const;
};

// Precedence as Semantic Versioning 2.0 orders versions: negative when `a` is older than `b`, 0
// when they rank the same (build metadata ignored), positive when `a` is newer.
[[nodiscard]] int compareVersions(const SemanticVersion& a, const SemanticVersion& b);

} // namespace dorvik
