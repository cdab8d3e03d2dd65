#include "upload/HttpResponseParser.h"

#include <optional>

namespace ivoreld
{

namespace
{

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isDecimal(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// The value of every Content-Length header, also comma-separated repeats, when they all agree.
// Empty when there is none; a negative value when they are malformed or disagree.
std::optional<qint64> contentLength(const HttpAnswer &answer)
{
    std::optional<qint64> length;
    for (const auto &[name, value] : answer.headers) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray &part : value.split(',')) {
            const QByteArray digits = part.trimmed();
            // More than 18 digits could overflow; no body here is anywhere near that long.
            if (!isDecimal(digits) || digits.size() > 18)
                return -1;
            const qint64 parsed = digits.toLongLong();
            if (length && *length != parsed)
                return -1;
            length = parsed;
        }
    }
    return length;
}

// The last transfer coding named by the Transfer-Encoding headers, lower case; empty when the
// answer has none.
QByteArray lastTransferCoding(const HttpAnswer &answer)
{
    QByteArray last;
    for (const auto &[name, value] : answer.headers) {
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) != 0)
            continue;
        const QList<QByteArray> codings = value.split(',');
        last = codings.last().split(';').first().trimmed().toLower();
        if (last.isEmpty())
            last = QByteArrayLiteral("identity");
    }
    return last;
}

} // namespace

QByteArray HttpAnswer::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return QByteArray();
}

HttpResponseParser::State HttpResponseParser::feed(QByteArrayView bytes)
{
    if (m_state != State::Incomplete)
        return m_state;
    m_receivedAny = m_receivedAny || !bytes.isEmpty();
    m_buffer.append(bytes);
    for (;;) {
        bool progressed = false;
        switch (m_stage) {
        case Stage::StatusLine:
            progressed = parseStatusLine();
            break;
        case Stage::Headers:
            progressed = parseHeaders();
            break;
        case Stage::FixedBody:
            progressed = parseFixedBody();
            break;
        case Stage::ChunkSize:
            progressed = parseChunkSize();
            break;
        case Stage::ChunkData:
            progressed = parseChunkData();
            break;
        case Stage::ChunkDataEnd:
            progressed = parseChunkDataEnd();
            break;
        case Stage::Trailers:
            progressed = parseTrailers();
            break;
        case Stage::BodyToClose:
            keepBody(m_buffer);
            m_buffer.clear();
            break;
        }
        if (!progressed || m_state != State::Incomplete)
            return m_state;
    }
}

HttpResponseParser::State HttpResponseParser::finish()
{
    if (m_state != State::Incomplete)
        return m_state;
    if (m_stage == Stage::BodyToClose)
        complete();
    else if (!m_receivedAny)
        fail(tr("The server closed the connection without answering."));
    else
        fail(tr("The server closed the connection before its answer was complete."));
    return m_state;
}

bool HttpResponseParser::takeLine(QByteArray &line)
{
    // Bytes scanned before are not scanned again, so a line that arrives a byte at a time
    // costs no more than one that arrives whole.
    const qsizetype end = m_buffer.indexOf('\n', m_lineScanned);
    if (end < 0) {
        m_lineScanned = m_buffer.size();
        if (m_buffer.size() > kMaxHeaderBytes)
            fail(tr("The server's answer has an overlong line."));
        return false;
    }
    line = m_buffer.left(end);
    if (line.endsWith('\r'))
        line.chop(1);
    m_buffer.remove(0, end + 1);
    m_lineScanned = 0;
    return true;
}

bool HttpResponseParser::parseStatusLine()
{
    QByteArray line;
    if (!takeLine(line))
        return false;
    // A stray empty line before the status line is tolerated, as HTTP asks of clients; a stream
    // of them is no answer.
    if (line.isEmpty())
        return ++m_emptyLines <= kMaxEmptyLinesBeforeStatus || fail(tr("The server's answer is not HTTP."));
    m_headerBytes += line.size();
    // "HTTP/1.x 200 Reason"; the reason may be empty or missing.
    const QByteArrayView view(line);
    const bool wellFormed = view.size() >= 12 && view.startsWith("HTTP/1.") && view.at(8) == ' '
        && isDecimal(view.sliced(9, 3)) && (view.size() == 12 || view.at(12) == ' ');
    const int status = wellFormed ? view.sliced(9, 3).toInt() : 0;
    if (status < 100 || status > 599)
        return fail(tr("The server's answer is not HTTP."));
    m_answer.status = status;
    m_answer.headers.clear();
    m_stage = Stage::Headers;
    return true;
}

bool HttpResponseParser::parseHeaders()
{
    QByteArray line;
    if (!takeLine(line))
        return false;
    m_headerBytes += line.size() + 2;
    if (m_headerBytes > kMaxHeaderBytes)
        return fail(tr("The server's answer has too many headers."));
    if (line.isEmpty())
        return beginBody();
    if (line.startsWith(' ') || line.startsWith('\t')) {
        // An obsolete folded continuation of the previous header's value.
        if (m_answer.headers.isEmpty())
            return fail(tr("The server's answer is not HTTP."));
        m_answer.headers.last().second += ' ' + line.trimmed();
        return true;
    }
    const qsizetype colon = line.indexOf(':');
    const QByteArray name = line.left(colon);
    if (colon <= 0 || name.contains(' ') || name.contains('\t'))
        return fail(tr("The server's answer is not HTTP."));
    m_answer.headers.append({ name, line.mid(colon + 1).trimmed() });
    return true;
}

bool HttpResponseParser::beginBody()
{
    const int status = m_answer.status;
    if (status == 101)
        return fail(tr("The server switched to another protocol."));
    if (status >= 100 && status <= 199) {
        // An interim answer such as 100 Continue: the real one follows.
        ++m_interimAnswers;
        m_answer.headers.clear();
        m_answer.status = 0;
        m_stage = Stage::StatusLine;
        return true;
    }
    if (status == 204 || status == 304)
        return complete();

    const QByteArray coding = lastTransferCoding(m_answer);
    if (coding == "chunked") {
        m_stage = Stage::ChunkSize;
        return true;
    }
    if (!coding.isEmpty()) {
        // Any other final coding can only be delimited by the end of the connection.
        m_stage = Stage::BodyToClose;
        return true;
    }
    const std::optional<qint64> length = contentLength(m_answer);
    if (!length) {
        m_stage = Stage::BodyToClose;
        return true;
    }
    if (*length < 0)
        return fail(tr("The server's answer has an invalid length."));
    if (*length == 0)
        return complete();
    m_remaining = *length;
    m_stage = Stage::FixedBody;
    return true;
}

bool HttpResponseParser::parseFixedBody()
{
    takeBodyBytes();
    return m_remaining == 0 ? complete() : false;
}

bool HttpResponseParser::parseChunkSize()
{
    QByteArray line;
    if (!takeLine(line))
        return false;
    // "1a2b" optionally followed by ";name=value" extensions, which mean nothing to us.
    const qsizetype extensions = line.indexOf(';');
    const QByteArray digits = (extensions < 0 ? line : line.left(extensions)).trimmed();
    bool allHex = !digits.isEmpty() && digits.size() <= 15;
    for (const char c : digits)
        allHex = allHex && isHexDigit(c);
    if (!allHex)
        return fail(tr("The server's answer has a malformed chunk."));
    m_remaining = digits.toLongLong(nullptr, 16);
    m_stage = m_remaining == 0 ? Stage::Trailers : Stage::ChunkData;
    return true;
}

bool HttpResponseParser::parseChunkData()
{
    takeBodyBytes();
    if (m_remaining > 0)
        return false;
    m_stage = Stage::ChunkDataEnd;
    return true;
}

bool HttpResponseParser::parseChunkDataEnd()
{
    QByteArray line;
    if (!takeLine(line))
        return false;
    if (!line.isEmpty())
        return fail(tr("The server's answer has a malformed chunk."));
    m_stage = Stage::ChunkSize;
    return true;
}

bool HttpResponseParser::parseTrailers()
{
    QByteArray line;
    if (!takeLine(line))
        return false;
    if (line.isEmpty())
        return complete();
    // Trailer fields carry nothing the program reads; they only count against the header limit.
    m_headerBytes += line.size() + 2;
    if (m_headerBytes > kMaxHeaderBytes)
        return fail(tr("The server's answer has too many headers."));
    return true;
}

void HttpResponseParser::takeBodyBytes()
{
    const qsizetype take = qMin<qint64>(m_remaining, m_buffer.size());
    keepBody(QByteArrayView(m_buffer).first(take));
    m_buffer.remove(0, take);
    m_remaining -= take;
}

void HttpResponseParser::keepBody(QByteArrayView bytes)
{
    const qsizetype room = kMaxKeptBody - m_answer.body.size();
    if (room > 0)
        m_answer.body.append(bytes.first(qMin(room, bytes.size())));
}

void HttpResponseParser::abandon(const QString &reason)
{
    if (m_state == State::Incomplete)
        fail(reason);
}

bool HttpResponseParser::fail(const QString &reason)
{
    m_state = State::Failed;
    // Once the status line and headers are in, the status stands even if the body is cut short:
    // a stored object stays stored whatever happens to the rest of the answer.
    const bool headArrived = m_stage != Stage::StatusLine && m_stage != Stage::Headers;
    if (!headArrived)
        m_answer = HttpAnswer();
    m_answer.errorString = reason;
    m_buffer.clear();
    return false;
}

bool HttpResponseParser::complete()
{
    m_state = State::Complete;
    m_buffer.clear();
    return false;
}

} // namespace ivoreld
