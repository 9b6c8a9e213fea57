#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QIODevice;

namespace dorvik {

// What the running program accepts from a later start. The later start's argument list is the whole
// request, so these bound everything that comes in over either channel.
struct InstanceLimits {
    int maxArguments = 32;
    qsizetype maxArgumentBytes = 1024; // one argument, in UTF-8
    qsizetype maxReplyBytes = 4096; // the running program's answer, in UTF-8
};

// The running program's answer to a hand-over: a short text (empty for "done"), or a refusal.
struct InstanceReply {
    QString text;
    bool refused = false;
};

// Answers one hand-over, exactly once.
using InstanceAnswer = std::function<void(const InstanceReply&)>;
// Where a channel delivers the hand-overs it receives.
using InstanceRequestSink = std::function<void(const QStringList& arguments, InstanceAnswer answer)>;

enum class InstanceClaim {
    Claimed, // this process is the running program now
    Taken, // another process is
    Failed, // the channel cannot be used (the error says why)
};

enum class InstanceHandOver {
    Answered, // the running program took the arguments; the text is its answer
    Refused, // it read them and said no; the text says why
    Gone, // nobody took the call (the running program ended meanwhile): claim again
    TimedOut, // it holds the channel but did not answer in time
    Failed, // the call could not be made; the text says why
};

struct InstanceHandOverResult {
    InstanceHandOver outcome = InstanceHandOver::Failed;
    QString text;
};

// Why `arguments` may not be handed over under `limits`, or nothing.
[[nodiscard]] std::optional<QString> checkInstanceArguments(const QStringList& arguments, const InstanceLimits& limits);

// Cuts an answer to the reply limit, on a character boundary.
[[nodiscard]] QString boundInstanceReply(const QString& text, const InstanceLimits& limits);

// The local socket's messages: a 4-byte big-endian length, then that many bytes of a JSON object,
// {"arguments":[…]} one way and {"reply":"…"} or {"refused":"…"} the other.
[[nodiscard]] QByteArray encodeInstanceRequest(const QStringList& arguments);
[[nodiscard]] QByteArray encodeInstanceReply(const InstanceReply& reply);
// The arguments of a request body, or the reason it is refused.
[[nodiscard]] std::optional<QStringList> decodeInstanceRequest(
    const QByteArray& body, const InstanceLimits& limits, QString* error);
[[nodiscard]] std::optional<InstanceReply> decodeInstanceReply(const QByteArray& body);

// The largest request body the limits allow (every argument escaped at its worst), and the largest reply.
[[nodiscard]] qsizetype maxInstanceRequestBytes(const InstanceLimits& limits);
[[nodiscard]] qsizetype maxInstanceReplyBytes(const InstanceLimits& limits);

// Reads one length-prefixed message from a device as its bytes arrive.
class InstanceFrameReader {
public:
    enum class State { Incomplete, Complete, TooLarge };

    explicit InstanceFrameReader(qsizetype maxBody)
        : m_maxBody(maxBody)
    {
    }

    // Takes what the device has; never reads past the end of the message.
    State read(QIODevice& device);
    [[nodiscard]] const QByteArray& body() const { return m_body; }

private:
    qsizetype m_maxBody;
    QByteArray m_header;
    QByteArray m_body;
    qsizetype m_expected = -1;
};

} // namespace dorvik
