/*
 * Reads the bytes at the start of a connection's buffer as an HttpParse, with one of three
 * results: incomplete while more bytes are needed, a request with the count of leading bytes it
 * took, or a refusal with a status and message. The head is split into the request line and header
 * lines. The body is then taken either by Content-Length or by decoding chunks, and the path and
 * query are decoded last, only once the whole request is present. The buffer itself is never
 * modified here.
 */
#include "devserver/HttpRequestParser.h"

namespace dorvik::devserver {

namespace {

// drainBytes defaults to 0, meaning nothing is read and dropped before the connection closes.
HttpParse refused(int status, QString message, qint64 drainBytes = 0)
{
    HttpParse parse;
    parse.outcome = HttpParse::Outcome::Refused;
    parse.status = status;
    parse.message = std::move(message);
    parse.drainBytes = drainBytes;
    return parse;
}

} // namespace

HttpParse HttpRequestParser::parse(const QByteArray& buffer)
{
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        // Refused only once the head is sure to pass the limit, the way the whole head would be:
        // the last bytes may still be the start of its closing empty line.
        if (buffer.size() > maxHeaderBytes + 3)
            return refused(431, QStringLiteral("The request headers are too large."));
        return {};
    }
    // headerEnd counts the bytes before the blank line, so a head of exactly maxHeaderBytes
    // (65536) bytes is still accepted.
    if (headerEnd > maxHeaderBytes)
        return refused(431, QStringLiteral("The request headers are too large."));
    // Splitting on '\n' leaves a '\r' at the end of each line, which the trimmed() calls below
    // remove.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || requestLine[0].isEmpty() || !requestLine[1].startsWith('/'))
        return refused(400, QStringLiteral("The request line is malformed."));
    const QByteArray version = requestLine[2];
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return refused(505, QStringLiteral("Only HTTP/1.1 is spoken here."));
    HttpParse parse;
    HttpRequest& request = parse.request;
    request.method = requestLine[0];
    request.target = requestLine[1];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // A colon at index 0 means an empty header name and no colon gives -1; both are refused.
        if (colon <= 0)
            return refused(400, QStringLiteral("A request header is malformed."));
        request.headers.append({ line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed() });
    }
    const QByteArray connectionHeader = request.header("connection").value_or(QByteArray()).toLower();
    // HTTP/1.1 stays open unless Connection mentions close, while HTTP/1.0 stays open only if it
    // mentions keep-alive. Both tests are substring matches on the lowered value, so "Keep-Alive,
    // close" under 1.1 closes.
    parse.keepAlive
        = version == "HTTP/1.1" ? !connectionHeader.contains("close") : connectionHeader.contains("keep-alive");

    const qsizetype bodyStart = headerEnd + 4;
    // When both headers are present, Transfer-Encoding wins and Content-Length is ignored.
    if (const auto te = request.header("transfer-encoding")) {
        if (!te->toLower().contains("chunked"))
            return refused(501, QStringLiteral("Only the chunked transfer encoding is understood."));
        // A non-negative result is the offset just past the closing empty line, which becomes the
        // consumed count.
        const qsizetype end = decodeChunked(buffer, bodyStart, request.body);
        if (end == -1)
            return {};
        if (end == -2)
            return refused(400, QStringLiteral("The chunked request body is malformed."));
        if (end == -3)
            return refused(413, QStringLiteral("The request body is larger than 1 MiB."));
        parse.consumed = end;
    } else {
        // Without Content-Length the body is empty, so the request is complete as soon as its head
        // is.
        qsizetype length = 0;
        if (const auto cl = request.header("content-length")) {
            bool ok = false;
            length = cl->toLongLong(&ok);
            if (!ok || length < 0)
                return refused(400, QStringLiteral("The Content-Length header is malformed."));
        }
        if (length > maxBodyBytes) {
            // unread is the part of the declared body not yet buffered: with Content-Length
            // 2000000 and 100 body bytes present, 1999900 are left to drain. Above maxDrainBytes
            // (64 MiB) drainBytes stays 0, and the connection closes without reading them.
            const qint64 unread = length - (buffer.size() - bodyStart);
            return refused(
                413, QStringLiteral("The request body is larger than 1 MiB."), unread <= maxDrainBytes ? unread : 0);
        }
        if (buffer.size() < bodyStart + length)
            return {};
        request.body = buffer.mid(bodyStart, length);
        parse.consumed = bodyStart + length;
    }

    const qsizetype queryAt = request.target.indexOf('?');
    const QByteArray rawPath = queryAt < 0 ? request.target : request.target.left(queryAt);
    // Only the path part is percent-decoded here; a '+' in the path stays a '+', unlike in the
    // query.
    request.path = QString::fromUtf8(QByteArray::fromPercentEncoding(rawPath));
    if (queryAt >= 0)
        request.query = HttpRequest::parseQuery(request.target.mid(queryAt + 1));
    parse.outcome = HttpParse::Outcome::Request;
    return parse;
}

qsizetype HttpRequestParser::decodeChunked(const QByteArray& buffer, qsizetype from, QByteArray& body)
{
    qsizetype pos = from;
    // The body is rebuilt from `from` on each call, so a retry after more bytes arrive decodes
    // every chunk again.
    body.clear();
    for (;;) {
        // A size line is at most maxChunkLineBytes long, however its bytes arrive; while its line
        // break is missing, a last \r may still be the start of it.
        const qsizetype lineEnd = buffer.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return buffer.size() - pos > maxChunkLineBytes + 1 ? -2 : -1;
        if (lineEnd - pos > maxChunkLineBytes)
            return -2;
        QByteArray sizeText = buffer.mid(pos, lineEnd - pos);
        // Chunk extensions after ';' are dropped: "1a;name=v" reads as hex 1a, which is 26 bytes.
        if (const qsizetype semi = sizeText.indexOf(';'); semi >= 0)
            sizeText.truncate(semi);
        bool ok = false;
        const qlonglong size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0)
            return -2;
        pos = lineEnd + 2;
        if (size == 0) {
            // Trailer fields, then the closing empty line.
            for (;;) {
                const qsizetype end = buffer.indexOf("\r\n", pos);
                if (end < 0)
                    return -1;
                // An empty line ends the trailers; each non-empty trailer line is skipped without
                // being stored.
                const bool last = end == pos;
                pos = end + 2;
                if (last)
                    return pos;
            }
        }
        // The size is checked against the room left under the 1 MiB limit before waiting for the
        // chunk's bytes, so an oversize chunk is refused without buffering it. Subtracting instead
        // of adding also keeps a huge size from overflowing.
        if (size > maxBodyBytes - body.size())
            return -3;
        if (buffer.size() < pos + size + 2)
            return -1;
        // The chunk data must be followed by exactly CRLF; anything else means the declared size
        // did not match the data.
        if (buffer.mid(pos + size, 2) != "\r\n")
            return -2;
        body += buffer.mid(pos, size);
        pos += size + 2;
    }
}

} // namespace dorvik::devserver
