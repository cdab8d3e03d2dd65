#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCoreApplication>
#include <QList>
#include <QPair>
#include <QString>

namespace ivoreld
{

// The answer to one HTTP request. A non-empty errorString says why it is incomplete, in words a
// user may read after "Could not reach ...: "; the status is then 0, unless the status line and
// headers had arrived before the body failed.
struct HttpAnswer {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers; // names as sent, in arrival order
    QByteArray body; // without transfer framing; only the first kMaxKeptBody bytes are kept
    QString errorString;
    // With an errorString: the failure will not go away by sending again (a refused header, an
    // untrusted certificate).
    bool lasting = false;

    // The first value of a header, its name compared without regard to case; empty when absent.
    QByteArray header(QByteArrayView name) const;
};

// Reads one HTTP/1.x answer from a connection's bytes as they arrive, in pieces of any size.
// Interim answers (1xx) are skipped; the body ends after Content-Length bytes, with the last
// chunk of the chunked transfer coding, or with the connection. Only the start of a long body is
// kept: callers read answers for their status and short error documents, and an endless body
// must not grow memory without bound.
class HttpResponseParser
{
    Q_DECLARE_TR_FUNCTIONS(HttpResponseParser)

public:
    enum class State {
        Incomplete, // more bytes are needed
        Complete, // answer() holds the whole answer; later bytes are ignored
        Failed, // unreadable or cut short; answer().errorString says so
    };

    static constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
    static constexpr qsizetype kMaxKeptBody = 1024 * 1024;
    static constexpr int kMaxEmptyLinesBeforeStatus = 8;

    State feed(QByteArrayView bytes);
    // The connection has ended. An answer whose body runs to the end of the connection is now
    // complete; any other unfinished answer fails.
    State finish();

    // The connection failed in some other way: the parse fails with this reason.
    void abandon(const QString &reason);

    State state() const { return m_state; }
    // Interim answers (such as 100 Continue) read so far.
    int interimAnswers() const { return m_interimAnswers; }
    const HttpAnswer &answer() const { return m_answer; }

private:
    enum class Stage { StatusLine, Headers, FixedBody, ChunkSize, ChunkData, ChunkDataEnd, Trailers, BodyToClose };

    // Each consumes what it can from m_buffer; false when it needs more bytes or has failed.
    bool parseStatusLine();
    bool parseHeaders();
    bool parseFixedBody();
    bool parseChunkSize();
    bool parseChunkData();
    bool parseChunkDataEnd();
    bool parseTrailers();
    // Chooses how the body is framed once the headers are in.
    bool beginBody();
    // One line without its line ending, taken off the front of the buffer; false when the
    // buffer holds no complete line yet (or the line is overlong, which fails the parse).
    bool takeLine(QByteArray &line);
    // Moves up to m_remaining bytes of body from the buffer.
    void takeBodyBytes();
    void keepBody(QByteArrayView bytes);
    bool fail(const QString &reason);
    bool complete();

    State m_state = State::Incomplete;
    Stage m_stage = Stage::StatusLine;
    HttpAnswer m_answer;
    QByteArray m_buffer;
    qsizetype m_headerBytes = 0;
    qsizetype m_lineScanned = 0; // bytes of m_buffer known to hold no line feed
    qint64 m_remaining = 0; // body or chunk bytes still to come
    bool m_receivedAny = false;
    int m_interimAnswers = 0;
    int m_emptyLines = 0;
};

} // namespace ivoreld
