#pragma once

#include "devserver/HttpRequest.h"

#include <QByteArray>
#include <QString>

namespace dorvik::devserver {

// What the start of a connection's unread bytes holds.
struct HttpParse {
    enum class Outcome {
        Incomplete, // not yet a whole request: wait for more bytes
        Request, // `request`, taking the first `consumed` bytes
        Refused, // malformed or oversize: answer `status` with `message` and close
    };
    Outcome outcome = Outcome::Incomplete;
    HttpRequest request; // without peerPort
    qsizetype consumed = 0;
    bool keepAlive = true; // whether the connection stays open after the answer
    int status = 0;
    QString message;
    // Bytes of a refused body still to come, which the connection reads and drops before closing, so
    // that the client reads the answer instead of a connection reset.
    qint64 drainBytes = 0;
};

// Parses one HTTP/1.1 (or 1.0) request at the start of `buffer`: the request line, headers (names in
// lower case), and a body by Content-Length or the chunked transfer encoding.
class HttpRequestParser final {
public:
    static constexpr qsizetype maxHeaderBytes = 64 * 1024;
    static constexpr qsizetype maxBodyBytes = 1024 * 1024;
    static constexpr qint64 maxDrainBytes = 64 * 1024 * 1024;
    // A chunk's size line: the size in hex and any extensions.
    static constexpr qsizetype maxChunkLineBytes = 64;

    [[nodiscard]] static HttpParse parse(const QByteArray& buffer);

private:
    // Decodes a chunked body starting at `from`; -1: incomplete, -2: malformed, -3: too large.
    static qsizetype decodeChunked(const QByteArray& buffer, qsizetype from, QByteArray& body);
};

} // namespace dorvik::devserver
