// The stand-in service's HTTP request parser, over the bytes a client sends on one connection:
// requests one after the other (keep-alive), each taking exactly its own bytes, every prefix of a
// request waiting for more, and oversize or malformed ones refused with an error status.
//
// Input: the bytes of the connection.

#include "FuzzSupport.h"

#include "devserver/HttpRequestParser.h"

using dorvik::devserver::HttpParse;
using dorvik::devserver::HttpRequestParser;

namespace {

bool sameRequest(const HttpParse& a, const HttpParse& b)
{
    return a.outcome == b.outcome && a.consumed == b.consumed && a.keepAlive == b.keepAlive
        && a.request.method == b.request.method && a.request.target == b.request.target
        && a.request.path == b.request.path && a.request.query == b.request.query
        && a.request.headers == b.request.headers && a.request.body == b.request.body;
}

void checkRequest(const QByteArray& buffer, const HttpParse& parse)
{
    FUZZ_CHECK(parse.consumed > 0 && parse.consumed <= buffer.size());
    FUZZ_CHECK(parse.request.body.size() <= HttpRequestParser::maxBodyBytes);
    FUZZ_CHECK(parse.request.target.startsWith('/') && !parse.request.method.isEmpty());
    for (const auto& [name, value] : parse.request.headers)
        FUZZ_CHECK(!name.isEmpty() && name == name.toLower());
    // The request is its own bytes: the same without what follows, and a prefix is not yet one.
    const QByteArray own = buffer.left(parse.consumed);
    FUZZ_CHECK(sameRequest(HttpRequestParser::parse(own), parse));
    for (const qsizetype cut : { parse.consumed - 1, parse.consumed / 2, qsizetype(own.indexOf("\r\n\r\n") + 3) }) {
        if (cut >= 0 && cut < parse.consumed)
            FUZZ_CHECK(HttpRequestParser::parse(own.left(cut)).outcome == HttpParse::Outcome::Incomplete);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray buffer = fuzz::bytes(data, size);
    // As a keep-alive connection reads them; each request takes at least its head, so this ends.
    for (int i = 0; i < 64; ++i) {
        const HttpParse parse = HttpRequestParser::parse(buffer);
        switch (parse.outcome) {
        case HttpParse::Outcome::Incomplete:
            return 0;
        case HttpParse::Outcome::Refused:
            FUZZ_CHECK(parse.status >= 400 && parse.status < 600 && !parse.message.isEmpty());
            FUZZ_CHECK(parse.drainBytes >= 0 && parse.drainBytes <= HttpRequestParser::maxDrainBytes);
            return 0;
        case HttpParse::Outcome::Request:
            checkRequest(buffer, parse);
            if (!parse.keepAlive)
                return 0;
            buffer = buffer.mid(parse.consumed);
            break;
        }
    }
    return 0;
}
