/*
 * Reads version text into a SemanticVersion, writes it back, and orders two versions. parse peels
 * the text from the right: first the build metadata after the first '+', then the pre-release
 * identifiers after the first '-', then exactly three numeric core parts. Any part that breaks a
 * rule makes the whole result empty. compareVersions compares the core numbers, then a release
 * against a pre-release, then the pre-release identifiers one by one through compareIdentifiers.
 */
#include "host/updater/SemanticVersion.h"

#include <algorithm>

namespace dorvik {
namespace {

bool isDigits(QStringView s)
{
    // Only ASCII '0' to '9' count, so other Unicode digits make a part non-numeric. An empty part
    // is never digits.
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

bool isIdentifier(QStringView s)
{
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-';
    });
}

// A numeric part: digits without a leading zero (except "0" itself) that fit 64 bits.
std::optional<quint64> numericPart(QStringView s)
{
    if (!isDigits(s) || (s.size() > 1 && s.front() == u'0'))
        return std::nullopt;
    bool ok = false;
    // toULongLong fails above 18446744073709551615, so a part like "18446744073709551616" yields
    // nothing rather than a wrapped value.
    const quint64 value = s.toULongLong(&ok);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}

// Pre-release identifiers: numeric ones rank below alphanumeric ones and compare as numbers
// (of any length: no leading zeros, so the longer is the larger); the others compare in ASCII.
int compareIdentifiers(const QString& a, const QString& b)
{
    const bool numA = isDigits(a);
    const bool numB = isDigits(b);
    if (numA && numB) {
        // Without leading zeros, length decides first: "10" ranks above "9". Equal-length digit
        // strings order the same as text, so "12" against "19" is decided by compare.
        if (a.size() != b.size())
            return a.size() < b.size() ? -1 : 1;
        return a.compare(b);
    }
    if (numA != numB)
        return numA ? -1 : 1;
    return a.compare(b);
}

template <typename T> int compareNumbers(T a, T b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

} // namespace

std::optional<SemanticVersion> SemanticVersion::parse(QStringView text)
{
    // Only a lowercase "v" is dropped; "V1.2.3" then fails at the core.
    if (text.startsWith(u'v'))
        text = text.mid(1);
    SemanticVersion v;
    // Build metadata is cut off first because it may itself contain '-', as in "1.2.3+a-b", which
    // must not be read as a pre-release.
    const qsizetype plus = text.indexOf(u'+');
    if (plus >= 0) {
        const QStringView build = text.mid(plus + 1);
        // A trailing "+" or an empty dot-separated part gives an empty identifier and fails. A
        // second '+' is not an identifier character either.
        for (QStringView part : build.split(u'.')) {
            if (!isIdentifier(part))
                return std::nullopt;
        }
        v.build = build.toString();
        text = text.left(plus);
    }
    const qsizetype dash = text.indexOf(u'-');
    if (dash >= 0) {
        for (QStringView part : text.mid(dash + 1).split(u'.')) {
            // Numeric identifiers of any length, but without a leading zero.
            if (!isIdentifier(part) || (isDigits(part) && part.size() > 1 && part.front() == u'0'))
                return std::nullopt;
            v.preRelease.append(part.toString());
        }
        text = text.left(dash);
    }
    const QList<QStringView> core = text.split(u'.');
    if (core.size() != 3)
        return std::nullopt;
    const auto major = numericPart(core[0]);
    const auto minor = numericPart(core[1]);
    const auto patch = numericPart(core[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

QString SemanticVersion::toString() const
{
    QString text = QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
    if (!preRelease.isEmpty())
        text += u'-' + preRelease.join(u'.');
    if (!build.isEmpty())
        text += u'+' + build;
    return text;
}

int compareVersions(const SemanticVersion& a, const SemanticVersion& b)
{
    if (const int c = compareNumbers(a.major, b.major))
        return c;
    if (const int c = compareNumbers(a.minor, b.minor))
        return c;
    if (const int c = compareNumbers(a.patch, b.patch))
        return c;
    // A release ranks above every pre-release of the same number.
    if (a.preRelease.isEmpty() || b.preRelease.isEmpty())
        return compareNumbers(a.preRelease.isEmpty(), b.preRelease.isEmpty());
    const qsizetype common = std::min(a.preRelease.size(), b.preRelease.size());
    for (qsizetype i = 0; i < common; ++i) {
        // compareIdentifiers can return any magnitude from QString::compare, so it is folded to -1
        // or 1. When all shared identifiers tie, the longer list ranks higher, so "1.0.0-alpha" is
        // below "1.0.0-alpha.1".
        if (const int c = compareIdentifiers(a.preRelease[i], b.preRelease[i]))
            return c < 0 ? -1 : 1;
    }
    return compareNumbers(a.preRelease.size(), b.preRelease.size());
}

} // namespace dorvik
