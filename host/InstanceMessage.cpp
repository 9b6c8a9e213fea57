/*
 * Bounds, encodes and decodes the hand-over messages. checkInstanceArguments and
 * boundInstanceReply enforce InstanceLimits; frame() prefixes compact JSON with its length; the
 * decoders check the type and the limits of what arrives. InstanceFrameReader assembles one frame
 * from a device across several reads, first the header, then the body.
 */
#include "host/InstanceMessage.h"

#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

namespace dorvik {
namespace {

constexpr qsizetype headerBytes = 4;

QByteArray frame(const QJsonObject& object)
{
    const QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    QByteArray out(headerBytes, Qt::Uninitialized);
    // The length counts the body only, not the 4 header bytes: {"reply":""} is 12 bytes, so the
    // header is 00 00 00 0C.
    qToBigEndian(static_cast<quint32>(body.size()), out.data());
    return out + body;
}

} // namespace

std::optional<QString> checkInstanceArguments(const QStringList& arguments, const InstanceLimits& limits)
{
    if (arguments.size() > limits.maxArguments)
        return QStringLiteral("too many arguments (%1, at most %2)").arg(arguments.size()).arg(limits.maxArguments);
    for (const QString& argument : arguments) {
        if (argument.toUtf8().size() > limits.maxArgumentBytes)
            return QStringLiteral("an argument is longer than %1 bytes").arg(limits.maxArgumentBytes);
    }
    return std::nullopt;
}

QString boundInstanceReply(const QString& text, const InstanceLimits& limits)
{
    qsizetype bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const char16_t unit = text.at(i).unicode();
        const bool pair = QChar::isHighSurrogate(unit) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        // Each character's UTF-8 length, with a surrogate pair as 4 bytes, so a pair is never
        // split; with a limit of 4, "aé€" keeps "aé", since € needs 3 more.
        const qsizetype length = pair ? 4 : unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        if (bytes + length > limits.maxReplyBytes)
            break;
        bytes += length;
        i += pair ? 2 : 1;
    }
    return text.left(i);
}

QByteArray encodeInstanceRequest(const QStringList& arguments)
{
    return frame({ { QStringLiteral("arguments"), QJsonArray::fromStringList(arguments) } });
}

QByteArray encodeInstanceReply(const InstanceReply& reply)
{
    return frame({ { reply.refused ? QStringLiteral("refused") : QStringLiteral("reply"), reply.text } });
}

std::optional<QStringList> decodeInstanceRequest(const QByteArray& body, const InstanceLimits& limits, QString* error)
{
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parse);
    // Read before the parse error is checked; on failure the value is not an array, and the test
    // below rejects it either way.
    const QJsonValue list = document.object().value(QLatin1StringView("arguments"));
    if (parse.error != QJsonParseError::NoError || !list.isArray()) {
        *error = QStringLiteral("not a hand-over");
        return std::nullopt;
    }
    const QJsonArray array = list.toArray();
    // The count is checked before the strings are copied, so an oversized array is refused early.
    if (array.size() > limits.maxArguments) {
        *error = QStringLiteral("too many arguments (%1, at most %2)").arg(array.size()).arg(limits.maxArguments);
        return std::nullopt;
    }
    QStringList arguments;
    for (const QJsonValue& value : array) {
        if (!value.isString()) {
            *error = QStringLiteral("not a hand-over");
            return std::nullopt;
        }
        arguments << value.toString();
    }
    if (std::optional<QString> problem = checkInstanceArguments(arguments, limits)) {
        *error = *problem;
        return std::nullopt;
    }
    return arguments;
}

std::optional<InstanceReply> decodeInstanceReply(const QByteArray& body)
{
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    // "reply" is tried before "refused"; an object with neither, or a body that is not JSON,
    // decodes to nothing.
    if (object.value(QLatin1StringView("reply")).isString())
        return InstanceReply { object.value(QLatin1StringView("reply")).toString(), false };
    if (object.value(QLatin1StringView("refused")).isString())
        return InstanceReply { object.value(QLatin1StringView("refused")).toString(), true };
    return std::nullopt;
}

// With the default limits this is 64 + 32 × (1024 × 6 + 3) = 196768 bytes.
qsizetype maxInstanceRequestBytes(const InstanceLimits& limits)
{
    // "\u0001" is the longest escape: six bytes for one byte of an argument.
    return 64 + qsizetype(limits.maxArguments) * (limits.maxArgumentBytes * 6 + 3);
}

qsizetype maxInstanceReplyBytes(const InstanceLimits& limits)
{
    // With the default limits this is 64 + 4096 × 6 = 24640 bytes.
    return 64 + limits.maxReplyBytes * 6;
}

InstanceFrameReader::State InstanceFrameReader::read(QIODevice& device)
{
    // m_expected stays -1 until all 4 header bytes are in; each read asks only for the bytes still
    // missing, so a later call resumes mid-header.
    if (m_expected < 0) {
        m_header += device.read(headerBytes - m_header.size());
        if (m_header.size() < headerBytes)
            return State::Incomplete;
        const quint32 length = qFromBigEndian<quint32>(m_header.constData());
        // Checked before the reserve, so a header claiming a huge length allocates nothing.
        if (length > static_cast<quint64>(m_maxBody))
            return State::TooLarge;
        m_expected = static_cast<qsizetype>(length);
        m_body.reserve(m_expected);
    }
    if (m_body.size() < m_expected)
        m_body += device.read(m_expected - m_body.size());
    // After Complete, further calls read nothing more and stay Complete; the reader holds one
    // frame only.
    return m_body.size() == m_expected ? State::Complete : State::Incomplete;
}

} // namespace dorvik
