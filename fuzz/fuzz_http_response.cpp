// Any bytes may come back from a storage server: parsing must never crash, must keep memory
// bounded, and must not depend on how the connection happened to split the bytes.
#include <cstdint>
#include <cstdlib>

#include "upload/HttpResponseParser.h"

using ivoreld::HttpResponseParser;

namespace
{

HttpResponseParser parse(QByteArrayView bytes, qsizetype piece)
{
    HttpResponseParser parser;
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        parser.feed(bytes.sliced(at, qMin(piece, bytes.size() - at)));
    parser.finish();
    return parser;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte chooses how the rest is split into reads.
    const qsizetype piece = qsizetype(data[0] % 32) + 1;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    const HttpResponseParser whole = parse(bytes, qMax<qsizetype>(bytes.size(), 1));
    const HttpResponseParser pieces = parse(bytes, piece);
    const ivoreld::HttpAnswer &a = whole.answer();
    const ivoreld::HttpAnswer &b = pieces.answer();
    if (whole.state() != pieces.state() || a.status != b.status || a.body != b.body || a.headers != b.headers
        || a.errorString != b.errorString)
        std::abort();
    if (whole.state() == HttpResponseParser::State::Incomplete)
        std::abort(); // finish() always settles the answer
    if (a.status != 0 && (a.status < 200 || a.status > 599))
        std::abort(); // interim answers are never the answer
    if (a.body.size() > HttpResponseParser::kMaxKeptBody)
        std::abort();
    if ((whole.state() == HttpResponseParser::State::Failed) == a.errorString.isEmpty())
        std::abort();
    return 0;
}
